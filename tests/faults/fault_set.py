"""The stage of the fault matrix: two versions of one game published by the real Quillet, with
entries of every install kind (archives with each header transform, a JPEG from cjpeg installed
as the game's bitmap, an MP3 from lame installed as WAV), a scriptable server that serves them and
misbehaves on request, a player folder with version 1 installed and settings of the player's
own, and the checks that every fault case makes of what the updater leaves behind.

A case makes the server misbehave for some paths (FaultSet.misbehave), or kills the updater, or
fills its disk, runs the updater towards version 2, looks at what the player saw, checks the
player folder (check_installation), lets the server behave again and runs once more, which must
complete the installation (assert_completes)."""

import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path
from urllib.parse import unquote

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "run"))
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "package"))

import harness
from online_set import (INFO_PATH, SETTINGS, PlayerRuns, info_reply, message_texts, read_list,
                        record_name, scrambled, settings_file, write_list)
from package_tools import make_jpeg, make_mp3

COMPLETE = ["Installation complete"]
UP_TO_DATE = ["All files are up-to-date"]
UNSUCCESSFUL = ["Installation unsuccessful. Please try again"]
QUESTION = "Do you wish to cancel installation?"
CANCELLED = [QUESTION, "Installation cancel", "Installation unsuccessful. Please try again"]


def _text(size, word):
    line = f"{word} of the Varnholt game files 0123456789\r\n".encode()
    return (line * (size // len(line) + 1))[:size]


def _noise(size, seed):
    out = bytearray()
    x = seed
    for _ in range(size // 4):
        x = (x * 1103515245 + 12345) & 0xFFFFFFFF
        out += x.to_bytes(4, "little")
    return bytes(out)


def _peer_fixtures():
    """{version: (JPEG, MP3)} made by cjpeg and lame; version 2's convert to files of some
    hundred kilobytes, far larger than their downloads."""
    out = {}
    with tempfile.TemporaryDirectory() as folder:
        for version, (width, height, seconds) in {"v1": (40, 30, 0.2),
                                                  "v2": (300, 200, 1.5)}.items():
            jpeg, _ = make_jpeg(folder, width, height)
            out[version] = (jpeg, make_mp3(folder, seconds))
    return out


_PEER = _peer_fixtures()
BMP_V1 = b"BM" + bytes(range(52)) + _noise(64, 1)
BMP_V2 = b"BM" + bytes(range(52, 104)) + _noise(96, 2)
TGA_V1 = bytes(range(18)) + _noise(40, 4)
TGA_V2 = bytes(range(18, 36)) + _noise(80, 5)
# The game's own WAV files below "wav...": their "RIFF" becomes "JODO".
VOICE_V1 = b"RIFF" + _noise(400, 6)
VOICE_V2 = b"RIFF" + _noise(800, 7)
# Installed by conversion: the list gives them their kind, the archive's place holds the JPEG or
# the MP3 itself.
KINDS = {"art/splash.bmp": 1, "sound/theme.wav": 2}
V1 = {
    "data/a.txt": _text(500, "alpha"),
    "b.txt": _text(300, "beta"),
    "image/title.bmp": BMP_V1,
    "image/logo.tga": TGA_V1,
    "wav/voice.wav": VOICE_V1,
    "art/splash.bmp": _PEER["v1"][0],
    "sound/theme.wav": _PEER["v1"][1],
    "data/sub/big.txt": _text(2000, "small"),
}
V2 = {
    "data/a.txt": _text(3000, "ALPHA"),
    "b.txt": V1["b.txt"],  # unchanged: not fetched again
    "image/title.bmp": BMP_V2,
    "image/logo.tga": TGA_V2,
    "wav/voice.wav": VOICE_V2,
    "art/splash.bmp": _PEER["v2"][0],
    "sound/theme.wav": _PEER["v2"][1],
    "c.txt": _text(200, "gamma"),
    "data/noise.bin": _noise(600_000, 3),  # its archive is as large as itself
    "data/sub/big.txt": _text(200_000, "big"),  # a small archive of a large file
}
TIMES = {"v1": 1_600_000_000, "v2": 1_700_000_000}
# What the updater may leave in the game folder besides the game's files and the settings.
OWN_FILES = {"update.tmp", "_update.inf", "setfile.lst", "update.log"}
# The suffix of a file being written, before it is renamed over its target.
PART_SUFFIX = "~new"
# The player's own settings, which every rewrite must keep.
PLAYER_SETTINGS = ("*Graphic 3 \r\n*ServerName Nordhall \r\n*Server1 10.1.2.3 \r\n"
                   "*Sound Off \r\n*FullMode On \r\n*Version 1 \r\n")


def installed_form(name, content):
    """An archived file as the updater installs it: bitmaps and targa images get their scrambled
    header, WAV files below a "wav..." folder the tag JODO."""
    lower = name.lower()
    if lower.endswith("bmp"):
        return scrambled(content, 14, b"A8")
    if lower.endswith("tga"):
        return scrambled(content, 18, b"G8")
    if lower.endswith("wav") and lower.startswith("wav"):
        return b"JODO" + content[4:]
    return content


def game_files(folder):
    """{relative posix path: bytes} of the game's files in a player folder."""
    folder = Path(folder)
    return {p.relative_to(folder).as_posix(): p.read_bytes() for p in sorted(folder.rglob("*"))
            if p.is_file() and p.relative_to(folder).as_posix() not in OWN_FILES | {SETTINGS}}


def archive_path(version, name):
    return f"/{version}/updates/files/{name}.upw"


class FaultServer:
    """Serves www; plans[path] is a list of actions for the next requests of that path (a last
    action prefixed with "always:" stays). Actions: close (half the body, then the connection
    closes), stall (half the body, then nothing), silent (nothing at all), 404, no_length,
    damage, truncate:N (the first N bytes, with a length that says so), pad:N (N junk bytes
    behind the file, counted in the length), count:N (a list's FileCount set to N), unfinished (a
list's header as Quillet first writes it: FileCount and ListDone 0), serve:PATH (the file at PATH
below www in its place)."""

    def __init__(self, www):
        self.www = Path(www)
        self.version = "v2"
        self.plans = {}
        self.log = []
        self.lock = threading.Lock()
        self.server = harness.ScriptServer(self.handle)

    def __enter__(self):
        self.server.__enter__()
        return self

    def __exit__(self, *exc):
        return self.server.__exit__(*exc)

    def requests(self, path):
        with self.lock:
            return self.log.count(path)

    def _action(self, path):
        with self.lock:
            self.log.append(path)
            plan = self.plans.get(path)
            if not plan:
                return None
            action = plan[0]
            if action.startswith("always:"):
                return action[len("always:"):]
            plan.pop(0)
            return action

    def handle(self, conn, request):
        line = request.split(b"\r\n", 1)[0].decode("latin-1")
        path = unquote(line.split(" ")[1]) if line.startswith("GET ") else ""
        action = self._action(path)
        if path == "/" + INFO_PATH:
            base = f"http://127.0.0.1/{self.version}/updates"
            body = info_reply(version=int(self.version[1:]), path=base + "/files",
                              info=base + "/setfile.lst", dirinfo=base + "/setdir.lst").encode()
        elif (self.www / path.lstrip("/")).is_file():
            body = (self.www / path.lstrip("/")).read_bytes()
        else:
            conn.send(harness.http_response("<html>404 Not Found</html>", "404 Not Found"))
            return
        name, _, value = (action or "").partition(":")
        if name == "serve":
            body = (self.www / value).read_bytes()
        if name == "silent":
            conn.stall(30)
        elif name in ("close", "stall"):
            conn.send(harness.http_response(body)[:-(len(body) - len(body) // 2)])
            if name == "stall":
                conn.stall(30)
        elif name == "404":
            conn.send(harness.http_response("<html>404 Not Found</html>", "404 Not Found"))
        elif name == "no_length":
            conn.send(harness.http_response(body, content_length=False))
        elif name == "damage":
            damaged = bytearray(body)
            damaged[body[0] + 2 + 3] ^= 0x55  # inside the packed data: its CRC fails
            conn.send(harness.http_response(bytes(damaged)))
        elif name == "truncate":
            conn.send(harness.http_response(body[:int(value)]))
        elif name == "pad":
            conn.send(harness.http_response(body + b"\xa5" * int(value)))
        elif name == "count":
            conn.send(harness.http_response(body[:4] + int(value).to_bytes(4, "little") + body[8:]))
        elif name == "unfinished":
            conn.send(harness.http_response(body[:4] + bytes(8) + body[12:]))
        else:
            conn.send(harness.http_response(body))


class FaultSet(PlayerRuns, harness.TestCase):
    """Class-wide: cls.www with both versions published, cls.server, cls.template (a player
    folder with version 1 installed). Per test: self.player, a copy of the template."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.stage = Path(tempfile.mkdtemp(prefix="varnholt-faults-"))
        cls.www = cls.stage / "www"
        harness.set_config_home(cls.stage / "config")
        for version, files in (("v1", V1), ("v2", V2)):
            game = cls.www / version / "game"
            harness.write_tree(game, files)
            for rel, content in files.items():
                unchanged = V1.get(rel) == content
                harness.set_mtime(game / rel, TIMES["v1" if unchanged else version])
            result = harness.run([harness.program("Quillet")], cwd=game, stdin="")
            assert result.returncode == 0, result.stdout + result.stderr
            cls._convert_kinds(version, files)
        cls.lists = {v: read_list(cls.www / v / "updates" / "setfile.lst")[1] for v in TIMES}
        cls.server = FaultServer(cls.www).__enter__()
        # Version 1 installed over settings of the player's own, then version 2 installed in a
        # copy without any fault: the two states every file and the settings may be in.
        cls.template = cls.stage / "template"
        harness.write_tree(cls.template, {SETTINGS: settings_file(PLAYER_SETTINGS)})
        cls.reference = cls.stage / "reference"
        for folder, version in ((cls.template, "v1"), (cls.reference, "v2")):
            if version == "v2":
                shutil.copytree(cls.template, folder, symlinks=True)
            cls.server.version = version
            started = time.monotonic()
            result = harness.run([harness.program("updater")], cwd=folder)
            cls.run_seconds = time.monotonic() - started
            assert message_texts(result.stderr) == COMPLETE, result.stderr
        cls.forms = {}
        for folder in (cls.template, cls.reference):
            for rel, content in game_files(folder).items():
                cls.forms.setdefault(rel, []).append(content)
        cls.settings_states = [(f / SETTINGS).read_bytes() for f in (cls.template, cls.reference)]
        cls._check_reference()
        harness.set_config_home(None)

    @classmethod
    def _convert_kinds(cls, version, files):
        """Gives the JPEG and the MP3 their kinds in the published list and puts them in their
        archives' places."""
        updates = cls.www / version / "updates"
        header, records = read_list(updates / "setfile.lst")
        for i, record in enumerate(records):
            rel = record_name(record).replace("\\", "/")
            if rel in KINDS:
                records[i] = record[:6] + (KINDS[rel],)
                (updates / "files" / (rel + ".upw")).write_bytes(files[rel])
        write_list(updates / "setfile.lst", header, records)

    @classmethod
    def _check_reference(cls):
        """The reference installation is what the updater must make of version 2: every archive
        with its header transform, the conversions in the game's forms, the player's settings
        kept with the new version."""
        installed = game_files(cls.reference)
        assert set(installed) == set(V2), sorted(installed)
        for rel, content in V2.items():
            if rel not in KINDS:
                assert installed[rel] == installed_form(rel, content), rel
        assert installed["art/splash.bmp"][:2] == b"A8"
        assert len(installed["art/splash.bmp"]) == 54 + 900 * 200
        assert installed["sound/theme.wav"][:4] == b"RIFF"
        for state, version in zip(cls.settings_states, (1, 2)):
            text = state[246:].split(b"\0", 1)[0].decode("latin-1")
            for line in ("*Graphic 3 ", "*ServerName Nordhall ", "*Server1 10.1.2.3 ",
                         "*Sound Off ", "*FullMode On ", f"*Version {version} "):
                assert line + "\r\n" in text, (line, text)

    @classmethod
    def tearDownClass(cls):
        cls.server.__exit__(None, None, None)
        if os.environ.get("VARNHOLT_KEEP_TMP") != "1":
            shutil.rmtree(cls.stage, ignore_errors=True)
        super().tearDownClass()

    def setUp(self):
        super().setUp()
        self.player = self.tmp / "player"
        self.reset_player()

    def reset_player(self):
        """A fresh copy of the version 1 installation, its own registry and a server that
        behaves."""
        self.server.plans = {}
        with self.server.lock:
            self.server.log = []
        shutil.rmtree(self.player, ignore_errors=True)
        shutil.rmtree(self.config, ignore_errors=True)
        self.config.mkdir()
        shutil.copytree(self.template, self.player, symlinks=True)

    def misbehave(self, path, *actions):
        # Not named fail: that is unittest's, which every assertIn and assertIsNone calls.
        self.server.plans[path] = list(actions)

    def heal(self):
        self.server.plans = {}

    def check_installation(self, killed=False):
        """Every file of the game is version 1's or version 2's in full, and no file of version 1
        has gone; the settings are in one of their two states; the kept list never claims a
        version that is not installed (it may be behind what is installed, which costs a
        download again); nothing else is left in the game folder. A run that was killed may
        have left the part file it was writing, which the next write of its target reuses."""
        for rel in game_files(self.template):
            self.assertTrue((self.player / rel).is_file(), f"{rel} of version 1 has gone")
        for path in sorted(self.player.rglob("*")):
            if path.is_dir():
                continue
            rel = path.relative_to(self.player).as_posix()
            if rel in OWN_FILES:
                continue
            if rel == SETTINGS:
                self.assertTrue(path.read_bytes() in self.settings_states,
                                "the settings are in neither of their states")
                continue
            if killed and rel.endswith(PART_SUFFIX):
                target = rel[:-len(PART_SUFFIX)]
                self.assertIn(target, set(self.forms) | OWN_FILES | {SETTINGS},
                              f"{rel} is a part of no file")
                continue
            self.assertIn(rel, self.forms, f"{rel} is no file of the game")
            data = path.read_bytes()
            self.assertTrue(data in self.forms[rel],
                            f"{rel} is corrupt: {len(data)} bytes of neither version")
        kept = self.player / "setfile.lst"
        if not kept.exists():
            return
        data = kept.read_bytes()
        count = int.from_bytes(data[4:8], "little") if len(data) >= 12 else -1
        self.assertEqual(len(data), 12 + 88 * count + 16, "the kept list is torn")
        _, records = read_list(kept)
        for record in records:
            rel = record_name(record).replace("\\", "/")
            versions = [v for v, listed in self.lists.items() if record in listed]
            self.assertTrue(versions, f"the kept list holds a record never served: {rel}")
            self.assertTrue((self.player / rel).is_file(), f"kept but not installed: {rel}")
            allowed = self.forms[rel][-1:] if versions[0] == "v2" else self.forms[rel]
            self.assertTrue((self.player / rel).read_bytes() in allowed,
                            f"kept as {versions[0]} but an older file is installed: {rel}")

    def kept_list_is_version_2(self):
        return (self.player / "setfile.lst").read_bytes() == \
            (self.www / "v2/updates/setfile.lst").read_bytes()

    def assert_completes(self):
        """The next run, with the server behaving, installs version 2 completely (a run killed
        after it had kept the new list leaves nothing to update but the version)."""
        self.heal()
        expected = UP_TO_DATE if self.kept_list_is_version_2() else COMPLETE
        result, boxes = self.update()
        self.assertEqual(boxes, expected, result.stderr)
        self.assert_version_2()

    def assert_version_2(self):
        self.assertEqual(game_files(self.player), game_files(self.reference))
        self.assertEqual((self.player / SETTINGS).read_bytes(), self.settings_states[1])
        self.assertTrue(self.kept_list_is_version_2())
        self.assertEqual(self.registry_version(), "2")
        self.check_installation()


def in_mount_namespace():
    """Re-runs this script in a mount namespace of its own, where a test may mount a small
    tmpfs; returns when that is done or cannot be had (then False)."""
    if os.environ.get("VARNHOLT_FAULTS_MOUNTNS") == "1":
        return True
    if not shutil.which("unshare") or subprocess.run(
            ["unshare", "-m", "true"], stderr=subprocess.DEVNULL).returncode != 0:
        return False
    env = dict(os.environ, VARNHOLT_FAULTS_MOUNTNS="1")
    result = subprocess.run(["unshare", "-m", "--propagation", "private", sys.executable,
                             *sys.argv], env=env)
    sys.exit(result.returncode)

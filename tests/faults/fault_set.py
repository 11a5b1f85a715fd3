"""The stage of the fault matrix: two versions of one game published by the real Quillet, a
scriptable server that serves them and misbehaves on request, a player folder with version 1
installed, and the checks that every fault case makes of what the updater leaves behind.

A case makes the server misbehave for some paths (FaultSet.fail), runs the updater towards
version 2, looks at what the player saw, checks the player folder (check_installation), lets
the server behave again and runs once more, which must complete the installation
(assert_completes)."""

import os
import shutil
import subprocess
import sys
import tempfile
import threading
from pathlib import Path
from urllib.parse import unquote

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "run"))

import harness
from online_set import (INFO_PATH, SETTINGS, PlayerRuns, info_reply, message_texts, read_list,
                        record_name, scrambled)

COMPLETE = ["Installation complete"]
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


BMP_V1 = b"BM" + bytes(range(52)) + _noise(64, 1)
BMP_V2 = b"BM" + bytes(range(52, 104)) + _noise(96, 2)
V1 = {
    "data/a.txt": _text(500, "alpha"),
    "b.txt": _text(300, "beta"),
    "image/title.bmp": BMP_V1,
}
V2 = {
    "data/a.txt": _text(3000, "ALPHA"),
    "b.txt": V1["b.txt"],  # unchanged: not fetched again
    "image/title.bmp": BMP_V2,
    "c.txt": _text(200, "gamma"),
    "data/noise.bin": _noise(600_000, 3),  # its archive is as large as itself
    "data/sub/big.txt": _text(200_000, "big"),  # a small archive of a large file
}
TIMES = {"v1": 1_600_000_000, "v2": 1_700_000_000}
# What the updater may leave in the game folder besides the game's files.
OWN_FILES = {"update.tmp", "_update.inf", "setfile.lst", "update.log", SETTINGS}


def installed_form(name, content):
    """A file as the updater installs it: bitmaps get their scrambled header."""
    return scrambled(content, 14, b"A8") if name.lower().endswith("bmp") else content


def archive_path(version, name):
    return f"/{version}/updates/files/{name}.upw"


class FaultServer:
    """Serves www; plans[path] is a list of actions for the next requests of that path (a last
    action prefixed with "always:" stays). Actions: close (half the body, then the connection
    closes), stall (half the body, then nothing), silent (nothing at all), 404, no_length,
    damage, truncate:N (the first N bytes, with a length that says so), pad:N (N junk bytes
    behind the file, counted in the length), count:N (a list's FileCount set to N), serve:PATH (the
file at PATH below www in its place)."""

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
        cls.lists = {v: read_list(cls.www / v / "updates" / "setfile.lst")[1] for v in TIMES}
        cls.server = FaultServer(cls.www).__enter__()
        cls.template = cls.stage / "template"
        (cls.template / "system").mkdir(parents=True)
        cls.server.version = "v1"
        result = harness.run([harness.program("updater")], cwd=cls.template)
        assert message_texts(result.stderr) == COMPLETE, result.stderr
        cls.server.version = "v2"
        harness.set_config_home(None)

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

    def fail(self, path, *actions):
        self.server.plans[path] = list(actions)

    def heal(self):
        self.server.plans = {}

    def check_installation(self):
        """No file of the game is truncated or corrupt: each is version 1's or version 2's
        as installed. The kept list never claims a version that is not installed (it may be
        behind what is installed, which costs a download again), and nothing else is left in
        the game folder."""
        forms = {}
        for version, files in (("v1", V1), ("v2", V2)):
            for rel, content in files.items():
                forms.setdefault(rel, {})[version] = installed_form(rel, content)
        for path in sorted(self.player.rglob("*")):
            if path.is_dir():
                continue
            rel = path.relative_to(self.player).as_posix()
            if rel in OWN_FILES:
                continue
            self.assertIn(rel, forms, f"{rel} is no file of the game")
            self.assertIn(path.read_bytes(), forms[rel].values(), f"{rel} is corrupt")
        kept = self.player / "setfile.lst"
        if not kept.exists():
            return
        header, records = read_list(kept)
        self.assertEqual(kept.stat().st_size, 12 + 88 * header[1] + 16)
        for record in records:
            rel = record_name(record).replace("\\", "/")
            versions = [v for v, listed in self.lists.items() if record in listed]
            self.assertTrue(versions, f"the kept list holds a record never served: {rel}")
            self.assertTrue((self.player / rel).is_file(), f"kept but not installed: {rel}")
            allowed = [form for v, form in forms[rel].items() if v >= versions[0]]
            self.assertIn((self.player / rel).read_bytes(), allowed,
                          f"kept as {versions[0]} but an older file is installed: {rel}")

    def assert_completes(self):
        """The next run, with the server behaving, installs version 2 completely."""
        self.heal()
        result, boxes = self.update()
        self.assertEqual(boxes, COMPLETE, result.stderr)
        self.assert_version_2()

    def assert_version_2(self):
        for rel, content in V2.items():
            self.assertEqual((self.player / rel).read_bytes(), installed_form(rel, content), rel)
        self.assertEqual((self.player / "setfile.lst").read_bytes(),
                         (self.www / "v2/updates/setfile.lst").read_bytes())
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

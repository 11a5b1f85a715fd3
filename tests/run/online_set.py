"""A published update set for the updater's end-to-end tests: a game folder turned into a set by
the real Quillet and LhA below a served root, the update-information script as a static file, the
player's folder, and readers of what the updater leaves there."""

import os
import re
import signal
import struct
import subprocess
import threading
import time
from pathlib import Path

import harness

INFO_PATH = "Brevik/update/new_update.asp"
REG_ROOT = "HKEY_LOCAL_MACHINE"
REG_KEY = "SOFTWARE\\Ostrane\\Varnholt"
TITLE = "Varnholt installation"
SETTINGS = "system/vhreg.bmp"
RECORD = struct.Struct("<64sIIIIII")  # szFile, FileLen, ArchiveFileLen, time low/high, Checksum, FileKind
UNSUCCESSFUL = "Installation unsuccessful. Please try again"
_LOG_LINE = re.compile(r"(\d\d):(\d\d):(\d\d) (.*)")


def scramble_amounts():
    """The table of header amounts, as the updater is built with it."""
    text = (harness.SOURCE / "updater/image/scramble_header.h").read_text()
    body = re.search(r"kScrambleAmounts\[[^\]]*\]\s*=\s*\{([^}]*)\}", text).group(1)
    return [int(v, 0) for v in re.findall(r"0x[0-9A-Fa-f]+|\d+", body)]


def scrambled(content, count, signature):
    amounts = scramble_amounts()
    head = bytearray(content[:count])
    for i in range(len(head)):
        head[i] = (head[i] + amounts[i]) & 0xFF
    head[0:2] = signature
    return bytes(head) + content[count:]


def info_reply(version=5, path="http://127.0.0.1/updates/files",
               info="http://127.0.0.1/updates/setfile.lst",
               dirinfo="http://127.0.0.1/updates/setdir.lst", omit=()):
    lines = [("UPDATE_VERSION=", str(version)), ("UPDATE_PATH=", path), ("UPDATE_INFO=", info),
             ("UPDATE_DIRINFO=", dirinfo)]
    return "".join(f"{k}{v}\r\n" for k, v in lines if k not in omit)


def settings_file(text):
    """A settings file of the game's layout holding text."""
    raw = text.encode("latin-1")
    return b"BM" + bytes(244) + raw + bytes(1024 - len(raw))


def settings_text(path):
    return Path(path).read_bytes()[246:].split(b"\0", 1)[0].decode("latin-1")


def read_list(path):
    """(SetVersion, FileCount, ListDone), [records as tuples] of a file list."""
    data = Path(path).read_bytes()
    header = struct.unpack_from("<III", data, 0)
    records = [RECORD.unpack_from(data, 12 + i * RECORD.size) for i in range(header[1])]
    return header, records


def write_list(path, header, records):
    data = struct.pack("<III", *header) + b"".join(RECORD.pack(*r) for r in records) + bytes(16)
    Path(path).write_bytes(data)


def message_texts(stderr_text):
    """The texts of the updater's message boxes, in order."""
    return [text for caption, text in harness.message_boxes(stderr_text) if caption == TITLE]


def log_events(path):
    """The lines of a run log without their times; fails unless every line has its time."""
    data = Path(path).read_bytes()
    assert data.endswith(b"\r\n"), data[-40:]
    events = []
    for line in data.decode("latin-1").split("\r\n")[:-1]:
        match = _LOG_LINE.fullmatch(line)
        assert match, f"no time on the log line {line!r}"
        events.append(match.group(4))
    return events


def record_name(record):
    return record[0].split(b"\0", 1)[0].decode("latin-1")


class PlayerRuns:
    """Runs the updater in self.player and reads back the version it recorded."""

    def update(self, stdin=None, timeout=60):
        """Runs the updater in the player folder; returns (result, [message texts])."""
        result = harness.run([harness.program("updater")], cwd=self.player, stdin=stdin,
                             timeout=timeout)
        return result, message_texts(result.stderr)

    def registry_version(self):
        return harness.registry_value(REG_ROOT, REG_KEY, "Version")

    def log(self):
        """The events of the last run's update.log."""
        return log_events(self.player / "update.log")

    def assert_logged(self, *parts):
        """One line of the log holds every part, in this order."""
        pattern = ".*".join(re.escape(part) for part in parts)
        lines = [line for line in self.log() if re.search(pattern, line)]
        self.assertEqual(len(lines), 1, f"{parts} in {self.log()}")


class OnlineSet(PlayerRuns, harness.TestCase):
    """self.root (served), self.game (the operator's folder), self.player (empty player folder)."""

    def setUp(self):
        super().setUp()
        self.root = self.folder("www")
        self.game = self.root / "game"
        self.game.mkdir()
        self.player = self.folder("player")
        self.set_reply(info_reply())

    def set_reply(self, text):
        harness.write_tree(self.root, {INFO_PATH: text})

    def publish(self, files):
        """Writes files into the game folder and runs Quillet there."""
        harness.write_tree(self.game, files)
        result = harness.run([harness.program("Quillet")], cwd=self.game, stdin="")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    @property
    def server_list(self):
        return self.root / "updates" / "setfile.lst"

    def assert_installed(self, rel, content):
        self.assertEqual((self.player / rel).read_bytes(), content, rel)


class Updater:
    """A running updater with its standard input open, for the cancel question."""

    def __init__(self, cwd):
        env = dict(os.environ, XDG_CONFIG_HOME=str(harness.config_home()))
        self.process = subprocess.Popen([str(harness.program("updater"))], cwd=str(cwd),
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, env=env)
        self.lines = []
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        self._drain = threading.Thread(target=self.process.stdout.read, daemon=True)
        self._drain.start()

    def _read(self):
        for line in self.process.stderr:
            self.lines.append(line.decode("latin-1").rstrip("\n"))

    def boxes(self):
        return message_texts("\n".join(self.lines))

    def wait_for_box(self, count, timeout=10):
        deadline = time.monotonic() + timeout
        while len(self.boxes()) < count:
            if time.monotonic() > deadline or self.process.poll() is not None and \
                    not self._reader.is_alive():
                raise AssertionError(f"expected {count} boxes, got {self.boxes()}")
            time.sleep(0.02)

    def interrupt(self):
        self.process.send_signal(signal.SIGINT)

    def answer(self, text):
        self.process.stdin.write(text.encode())
        self.process.stdin.flush()

    def finish(self, timeout=20):
        self.process.stdin.close()
        self.process.wait(timeout)
        self._reader.join(5)
        self._drain.join(5)
        self.process.stdout.close()
        self.process.stderr.close()
        return self.process.returncode


def serve_folder(root, stall_paths=(), stall_seconds=30):
    """A ScriptServer handler serving the files below root; a request for one of stall_paths
    gets its header and the first half of its body, then nothing more for stall_seconds."""
    from urllib.parse import unquote

    def handler(conn, request):
        line = request.split(b"\r\n", 1)[0].decode("latin-1")
        path = unquote(line.split(" ")[1]) if line.startswith("GET ") else ""
        target = Path(root) / path.lstrip("/")
        if not path or not target.is_file():
            conn.send(harness.http_response("not here", status="404 Not Found"))
            return
        body = target.read_bytes()
        if path in stall_paths:
            conn.send(harness.http_response(body)[:-(len(body) - len(body) // 2) or None])
            conn.stall(stall_seconds)
            return
        conn.send(harness.http_response(body))

    return handler

"""The Windows programs under Wine: the platform suite over the win32 backend; Quillet.exe and
LhA.exe against the Linux build, and Quillet's console (colours, cursor, key wait); updater.exe
updating a player folder from a Quillet.exe-made set served by nginx, with its message boxes read
from their windows and answered by key presses, the launcher window closed, the setup dialog's
bars checked on a screenshot, a kind-2 file converted without a sound device, game.exe started by
the second run; the player's cancel during a download; the About box of the hidden main window.

One Wine prefix (WINEPREFIX in a temp folder, initialised once), one Xvfb and one wineserver serve
every test of this script; ctest runs it inside the private network namespace of tests/e2e/netns,
where nginx serves on 127.0.0.1 port 80 and Wine's sockets (made by its wineserver) live too.

Environment: VARNHOLT_WIN_BIN, the folder of the Windows programs (build-win/bin; the test skips
when it does not exist); VARNHOLT_WIN_TEST_BIN, the folder of the Windows test programs (the suite
and the stand-ins; build-win/test-bin); VARNHOLT_WINE_OUTPUT, where the screenshot is kept.
"""

import os
import random
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import wave
from pathlib import Path

import harness

sys.path.insert(0, str(harness.SOURCE / "tests" / "maker"))
sys.path.insert(0, str(harness.SOURCE / "updater" / "ui"))
import make_artwork  # noqa: E402
from quillet_files import lhasa_test, member_name, read_setdir, read_setfile  # noqa: E402

WIN_BIN = Path(os.environ.get("VARNHOLT_WIN_BIN", harness.SOURCE / "build-win" / "bin"))
WIN_TEST_BIN = Path(os.environ.get("VARNHOLT_WIN_TEST_BIN", WIN_BIN.parent / "test-bin"))
OUTPUT = Path(os.environ.get("VARNHOLT_WINE_OUTPUT", Path.cwd() / "wine-output"))
KEY = r"HKLM\SOFTWARE\Ostrane\Varnholt"
TITLE = "Varnholt installation"


class Wine:
    """A Wine session: its own prefix, an Xvfb display and a persistent wineserver."""

    def __init__(self):
        self.tmp = Path(tempfile.mkdtemp(prefix="varnholt-wine-"))
        self.env = dict(os.environ)
        self.env.update({"WINEPREFIX": str(self.tmp / "prefix"), "WINEDEBUG": "-all",
                         "WINEDLLOVERRIDES": "mscoree,mshtml=", "WINEARCH": "win64",
                         "HOME": str(self.tmp)})
        self.xvfb = None
        try:
            self._start_display()
            # One wineserver for the whole session, so that each program starts quickly.
            (self.tmp / "prefix").mkdir()
            self.call(["wineserver", "-p"], timeout=30)
            self.call(["wineboot", "-i"], timeout=300)
            # Wine draws the frames itself (there is no window manager), so the screenshot shows
            # the dialog as Windows would.
            self.wine(["reg", "add", r"HKCU\Software\Wine\X11 Driver", "/v", "Decorated",
                       "/t", "REG_SZ", "/d", "N", "/f"], cwd=self.tmp, check=True)
            # No sound driver: there is no wave-out device, whatever the machine has.
            self.wine(["reg", "add", r"HKCU\Software\Wine\Drivers", "/v", "Audio", "/t",
                       "REG_SZ", "/d", "", "/f"], cwd=self.tmp, check=True)
        except BaseException:
            self.close()
            raise

    def _start_display(self):
        read, write = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
             "-nolisten", "unix"],
            pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as pipe:
            display = pipe.readline().strip()
        if not display:
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + display
        self.env["DISPLAY"] = self.display

    def call(self, args, cwd=None, timeout=120, check=True):
        # Output goes through files: Wine's helper processes (explorer, winedevice) inherit the
        # handles and outlive the program, so pipes would not end with it.
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            result = subprocess.run([str(a) for a in args], cwd=str(cwd or self.tmp),
                                    env=self.env, stdin=subprocess.DEVNULL, stdout=out,
                                    stderr=err, timeout=timeout)
            out.seek(0)
            err.seek(0)
            result.stdout = out.read().decode("latin-1")
            result.stderr = err.read().decode("latin-1")
        if check and result.returncode != 0:
            raise AssertionError(f"{args} failed ({result.returncode}):\n{result.stdout}\n{result.stderr}")
        return result

    def wine(self, args, cwd, timeout=120, check=False):
        return self.call(["wine", *args], cwd=cwd, timeout=timeout, check=check)

    def start(self, args, cwd):
        return subprocess.Popen(["wine", *[str(a) for a in args]], cwd=str(cwd), env=self.env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)

    def watch(self, command, timeout_ms):
        """vhwatch's lines, or None when it timed out."""
        result = self.wine([WIN_TEST_BIN / "vhwatch.exe", command, str(timeout_ms)], cwd=self.tmp,
                           timeout=timeout_ms / 1000 + 30)
        return result.stdout.splitlines() if result.returncode == 0 else None

    def press(self, x_window, key):
        """Focuses an X window and presses a key there, as the player would."""
        self.call(["xdotool", "windowfocus", "--sync", x_window])
        self.call(["xdotool", "key", key])

    def screenshot(self, path):
        path.parent.mkdir(parents=True, exist_ok=True)
        self.call(["import", "-display", self.display, "-window", "root", str(path)])

    def reg_query(self, key, name):
        result = self.wine(["reg", "query", key, "/v", name], cwd=self.tmp)
        match = re.search(r"^\s*" + re.escape(name) + r"\s+REG_SZ\s+(.*?)\s*$", result.stdout, re.M)
        return match.group(1) if result.returncode == 0 and match else None

    def close(self):
        if "WINEPREFIX" in self.env and (self.tmp / "prefix").exists():
            subprocess.run(["wineserver", "-k"], env=self.env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=30)
        if self.xvfb is not None and self.xvfb.poll() is None:
            self.xvfb.send_signal(signal.SIGTERM)
            self.xvfb.wait(10)
        if os.environ.get("VARNHOLT_KEEP_TMP") == "1":
            print(f"kept {self.tmp}", file=sys.stderr)
        else:
            shutil.rmtree(self.tmp, ignore_errors=True)


WINE = None


def setUpModule():
    global WINE
    if not (WIN_BIN / "Quillet.exe").exists():
        raise unittest.SkipTest(f"no Windows build in {WIN_BIN}: the Wine tests do not run")
    WINE = Wine()


def tearDownModule():
    if WINE is not None:
        WINE.close()


def pixels(png, x, y, width, height):
    """The (r, g, b) pixels of a region of a PNG, rows from the top."""
    raw = subprocess.run(["/usr/bin/convert", str(png), "-crop", f"{width}x{height}+{x}+{y}",
                          "+repage", "-depth", "8", "rgb:-"], stdout=subprocess.PIPE,
                         check=True).stdout
    return [[tuple(raw[(r * width + c) * 3:(r * width + c) * 3 + 3]) for c in range(width)]
            for r in range(height)]


def game_tree(root, files):
    harness.write_tree(root, files)
    # Whole seconds apart, so that the list's times are plain to compare.
    for i, path in enumerate(sorted(files)):
        harness.set_mtime(root / path, 1600000000 + 3600 * i)
    return root


class PlatformSuite(unittest.TestCase):
    def test_platform_suite_over_the_win32_backend(self):
        suite = WIN_TEST_BIN / "platform_test.exe"
        self.assertTrue(suite.exists(), f"{suite} was not built (Debian package googletest)")
        # The suite's registry test starts from a key that does not exist.
        WINE.wine(["reg", "delete", KEY, "/f"], cwd=WINE.tmp)
        result = WINE.wine([suite], cwd=WIN_TEST_BIN, timeout=300)
        self.assertEqual(result.returncode, 0, result.stdout[-6000:] + result.stderr[-2000:])
        self.assertIn("[  PASSED  ]", result.stdout)
        # The prefix has no sound device, which the updater's audio conversion must live with.
        self.assertIn("no sound device under this Wine", result.stdout)


class MakerUnderWine(unittest.TestCase):
    FILES = {
        "readme.txt": "Varnholt\r\n" * 50,
        "data/maps/north.map": bytes(range(256)) * 64,
        "data/table.bin": bytes((i * 7919) & 0xFF for i in range(20000)),
        "sound/empty.wav": b"",
        "Mixed Case.TXT": "a name with a blank",
    }

    def test_quillet_and_lha_make_the_linux_set(self):
        tmp = Path(tempfile.mkdtemp(prefix="varnholt-wine-maker-", dir=WINE.tmp))
        linux, windows = tmp / "linux", tmp / "windows"
        game_tree(linux / "game", self.FILES)
        shutil.copytree(linux / "game", windows / "game", copy_function=shutil.copy2)

        # Both outputs redirected, kept as bytes: the first run, a rebuild, and a brief run that
        # finds an archive missing, whose error report ends in "\r\n" (to which the Windows
        # runtime must add no "\r").
        env = dict(os.environ, XDG_CONFIG_HOME=str(harness.config_home()))

        def compare_redirected(run, switches=()):
            native = subprocess.run([str(harness.program("Quillet")), *switches],
                                    cwd=linux / "game", stdin=subprocess.DEVNULL,
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
            self.assertEqual(native.returncode, 0, native.stdout + native.stderr)
            result = WINE.wine([WIN_BIN / "Quillet.exe", *switches], cwd=windows / "game",
                               timeout=120)
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
            self.assertIn("Operation complete.\n", result.stdout)
            # A report that names the current folder names it as each system does.
            expected = native.stdout.replace(str(linux / "game").encode(),
                                             windows_path(windows / "game").encode())
            self.assertEqual(result.stdout.encode("latin-1"), expected, run)
            return native.stdout

        for run in ("first", "rebuild"):
            compare_redirected(run)

        def records(side):
            header, entries, trailer = read_setfile(side / "updates" / "setfile.lst")
            return header, trailer, {e["szFile"]: (e["FileLen"], e["LastWriteTime"], e["FileKind"])
                                     for e in entries}

        lin_header, lin_trailer, lin = records(linux)
        win_header, win_trailer, win = records(windows)
        self.assertEqual(win_header, lin_header)
        self.assertEqual(win_trailer, lin_trailer)
        self.assertEqual(win, lin)
        self.assertEqual(len(win), len(self.FILES))
        # Folder order follows each system's enumeration; the folders are the same.
        self.assertEqual(sorted(read_setdir(windows / "updates" / "setdir.lst")),
                         sorted(read_setdir(linux / "updates" / "setdir.lst")))

        # A rebuild over the existing set reports nothing, and SetTool.exe finds the set clean,
        # as the Linux SetTool does.
        again = WINE.wine([WIN_BIN / "Quillet.exe"], cwd=windows / "game", timeout=120)
        self.assertEqual(again.returncode, 0, again.stdout + again.stderr)
        self.assertNotIn("Error", again.stdout)
        for side in (linux, windows):
            checked = WINE.wine([WIN_BIN / "SetTool.exe", "check", "updates"], cwd=side,
                                timeout=120)
            self.assertEqual((checked.returncode, checked.stdout.strip()),
                             (0, "updates: clean, 5 files, 3 folders"), checked.stderr)
        native_check = harness.run([harness.program("SetTool"), "check", "updates"], cwd=windows)
        self.assertEqual(native_check.returncode, 0, native_check.stdout)

        _, entries, _ = read_setfile(windows / "updates" / "setfile.lst")
        for entry in entries:
            with self.subTest(name=entry["szFile"]):
                archive = windows / "updates" / "files" / (entry["szFile"].replace("\\", "/") + ".upw")
                ok, output = lhasa_test(archive)
                self.assertTrue(ok, output)
                self.assertEqual(member_name(archive), entry["szFile"])
                content = subprocess.run(["lhasa", "-pq", str(archive)], stdout=subprocess.PIPE,
                                         check=True).stdout
                original = self.FILES[entry["szFile"].replace("\\", "/")]
                self.assertEqual(content, original if isinstance(original, bytes)
                                 else original.encode("latin-1"))

        for side in (linux, windows):
            (side / "updates" / "files" / "readme.txt.upw").unlink()
        self.assertIn(b"Invalid Checksum returned for readme.txt\r\n",
                      compare_redirected("brief, an archive missing", ["-b"]))


    def test_console_colours_cursor_and_key_wait(self):
        game = game_tree(Path(tempfile.mkdtemp(prefix="varnholt-wine-console-", dir=WINE.tmp)) / "game",
                         {"b.txt": "x", "data/a.txt": "hi"})
        WINE.wine([WIN_BIN / "Quillet.exe"], cwd=game, timeout=120)
        # A brief run that finds an archive missing: two errors, two key waits.
        (game.parent / "updates" / "files" / "data" / "a.txt.upw").unlink()
        screen = game.parent / "screen.txt"
        WINE.wine([WIN_TEST_BIN / "vhconsole.exe", windows_path(screen), "   ",
                   f'"{windows_path(WIN_BIN / "Quillet.exe")}" -b'], cwd=game, timeout=120)
        lines = screen.read_text("latin-1").splitlines()
        self.assertEqual(lines[:2], ["exit 0", "keys 1"], "two key presses were consumed")
        rows = dict(line.split("\t", 1) for line in lines[2:] if "\t" in line)
        banner = "Quillet -- Varnholt Update file set creator v0.60"
        self.assertEqual(rows.get(banner), "2" * 44 + "B" * 5, rows)
        self.assertEqual(rows.get("Creating setfile.lst version 14337"), "7" * 34)
        error = "Invalid Checksum returned for a.txt"
        self.assertEqual(rows.get(error), "C" * len(error), rows)
        self.assertEqual(rows.get(" 2 files added."), "EE" + "7" * 13)
        self.assertEqual(rows.get("Operation complete."), "A" * 19)
        # Each "Count" line is written over by the next output.
        self.assertFalse([row for row in rows if row.startswith("Count")], rows)


def windows_path(path):
    """The path of a host file as Wine's Z: drive shows it."""
    return "Z:" + str(path).replace("/", "\\")


def make_mp3(path):
    """One second of a stereo tone as an MPEG-1 Layer III file, made by lame."""
    source = path.with_suffix(".source.wav")
    with wave.open(str(source), "wb") as out:
        out.setnchannels(2)
        out.setsampwidth(2)
        out.setframerate(44100)
        frames = bytearray()
        for i in range(44100):
            left = int(8000 * ((i // 50) % 2 * 2 - 1))
            right = int(6000 * ((i // 73) % 2 * 2 - 1))
            frames += struct.pack("<hh", left, right)
        out.writeframes(bytes(frames))
    subprocess.run(["lame", "--quiet", "-b", "128", str(source), str(path)], check=True)
    source.unlink()


class UpdaterUnderWine(unittest.TestCase):
    FILES = {
        "readme.txt": "Varnholt\r\n" * 40,
        "data/big.bin": random.Random(7).randbytes(900000),
        "data/small.bin": b"small",
        "system/options.ini": "[video]\r\nwidth=800\r\n",
        "music/notes.txt": "the theme is converted from MP3",
    }

    @classmethod
    def setUpClass(cls):
        if not (WIN_BIN / "updater.exe").exists():
            raise AssertionError(f"{WIN_BIN / 'updater.exe'} was not built")

    def setUp(self):
        self.tmp = Path(tempfile.mkdtemp(prefix="varnholt-wine-updater-", dir=WINE.tmp))
        self.web = self.tmp / "web"
        self.player = self.tmp / "player"
        self.player.mkdir()
        (self.player / "system").mkdir()  # the settings file's folder, as a game install has it
        self.dialog_behind_box = {}  # box text: whether the setup dialog was there with it

    def publish(self):
        """A set made by Quillet.exe, published with the update-information script's reply, and
        a kind-2 entry (an MP3 that the updater converts to WAV) added as an operator would."""
        game = game_tree(self.web / "game", self.FILES)
        result = WINE.wine([WIN_BIN / "Quillet.exe"], cwd=game, timeout=120)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        updates = self.web / "updates"
        make_mp3(updates / "files" / "music" / "theme.wav.upw")
        setfile = bytearray((updates / "setfile.lst").read_bytes())
        count = struct.unpack_from("<I", setfile, 4)[0]
        record = struct.pack("<64sIIIIII", b"music\\theme.wav", 0, 0, 0x12345678, 0x01D6A000, 0, 2)
        at = 12 + 88 * count
        setfile[at:at] = record
        struct.pack_into("<I", setfile, 4, count + 1)
        (updates / "setfile.lst").write_bytes(bytes(setfile))
        script = self.web / "Brevik" / "update" / "new_update.asp"
        script.parent.mkdir(parents=True)
        script.write_text("UPDATE_VERSION=7\r\n"
                          "UPDATE_PATH=http://127.0.0.1/updates/files\r\n"
                          "UPDATE_INFO=http://127.0.0.1/updates/setfile.lst\r\n"
                          "UPDATE_DIRINFO=http://127.0.0.1/updates/setdir.lst\r\n")
        shutil.copy2(WIN_BIN / "updater.exe", self.player / "updater.exe")
        shutil.copy2(WIN_TEST_BIN / "vhgame.exe", self.player / "game.exe")
        return updates

    def start_launcher(self):
        record = self.tmp / "launcher.txt"
        record.unlink(missing_ok=True)
        launcher = WINE.start([WIN_TEST_BIN / "vhlauncher.exe", record], cwd=self.tmp)
        deadline = time.monotonic() + 30
        while not (record.exists() and "ready" in record.read_text()):
            self.assertIsNone(launcher.poll(), "the launcher stand-in ended early")
            self.assertLess(time.monotonic(), deadline, "the launcher stand-in did not start")
            time.sleep(0.1)
        return launcher, record

    QUESTION = "Do you wish to cancel installation?"
    # The big archive comes slowly, so that the dialog is seen during its download.
    SLOW = "location /updates/files/data/ { limit_rate 150k; }"

    def answer_boxes(self, updater, on_dialog=None, question_key="n"):
        """Reads every message box of a run from its window and answers it with a key press
        (question_key for the cancel question, Enter for the rest), until the updater ends;
        returns [(caption, text), ...]."""
        boxes = []
        while updater.poll() is None:
            if on_dialog is not None and on_dialog():
                on_dialog = None
            lines = WINE.watch("box", 1000)
            if lines is None:
                continue
            caption, text, x_window = lines[0].split("\t")
            boxes.append((caption, text))
            self.dialog_behind_box[text] = WINE.watch("dialog", 0) is not None
            WINE.press(x_window, question_key if text == self.QUESTION else "Return")
            self.assertIsNotNone(WINE.watch("gone", 10000), f"the box {text!r} stayed open")
            self.assertLess(len(boxes), 10, boxes)
        return boxes

    @staticmethod
    def downloading_big_file():
        """The setup dialog's lines from vhwatch once a tenth of data\\big.bin has come, else
        None."""
        lines = WINE.watch("dialog", 100)
        if lines is None:
            return None
        texts = dict(line.split("\t", 1) for line in lines[1:])
        if texts.get("1002") != r"Installing : data\big.bin":
            return None
        return lines if int(texts.get("1001", "0 %").split()[0]) >= 10 else None

    def test_about_box_and_an_error_reply(self):
        # The resources behind the hidden main window (its class and title strings, the About
        # dialog with the icon) while the query waits, then the script's error code -200.
        release = threading.Event()

        def script(conn, request):
            release.wait(60)
            conn.send(harness.http_response("UPDATE_VERSION=-200\r\nUPDATE_PATH=x\r\n"
                                            "UPDATE_INFO=x\r\nUPDATE_DIRINFO=x\r\n"))

        shutil.copy2(WIN_BIN / "updater.exe", self.player / "updater.exe")
        with harness.ScriptServer(script) as server:
            updater = WINE.start([self.player / "updater.exe"], cwd=self.player)
            self.assertIsNotNone(WINE.watch("about", 30000), "no hidden main window CORVANE")

            def reply_after_about():
                if "Corvane Version 1.0" not in self.dialog_behind_box:
                    return False
                release.set()
                return True

            boxes = self.answer_boxes(updater, reply_after_about)
            updater.wait(30)
        self.assertEqual(boxes, [("About", "Corvane Version 1.0"), (TITLE, "Update Info [1] Error")])
        self.assertEqual(len(server.requests), 1)
        self.assertTrue(server.requests[0].startswith(b"GET /Brevik/update/new_update.asp HTTP/1.0\r\n"))

    def test_cancel_during_a_download(self):
        self.publish()
        WINE.wine(["reg", "delete", KEY, "/f"], cwd=WINE.tmp)
        with harness.Nginx(self.web, extra_conf=self.SLOW):
            updater = WINE.start([self.player / "updater.exe"], cwd=self.player)

            def close_dialog():
                lines = self.downloading_big_file()
                if lines is not None:
                    WINE.press(lines[0].split("\t")[5], "alt+F4")
                return lines is not None

            boxes = self.answer_boxes(updater, close_dialog, question_key="y")
            updater.wait(30)
        self.assertEqual(boxes, [(TITLE, self.QUESTION), (TITLE, "Installation cancel"),
                                 (TITLE, "Installation unsuccessful. Please try again")])
        self.assertEqual(self.dialog_behind_box, {self.QUESTION: True, "Installation cancel": False,
                                                  "Installation unsuccessful. Please try again": False})
        self.assertIsNone(WINE.reg_query(KEY, "Version"))
        self.assertFalse((self.player / "setfile.lst").exists())
        self.assertTrue((self.player / "_update.inf").exists())

    def assert_bars_intact(self, shot, x, y):
        """Each bar on the screenshot is the bar bitmap's strip from its left end to some width
        and the face colour beyond (no text pixels inside the bar's rectangle, no part erased);
        the artwork's bottom rows are whole."""
        face = pixels(shot, x + 7, y + 184, 1, 1)[0][0]
        self.assertNotIn(face, make_artwork.BAR_PALETTE)
        for bar_y in (185, 219):
            got = pixels(shot, x + 8, y + bar_y, 298, 10)
            drawn = 0
            while drawn < 298 and all(got[r][drawn] == make_artwork.bar_pixel(drawn, r)
                                      for r in range(10)):
                drawn += 1
            self.assertGreaterEqual(drawn, 8, f"bar at y {bar_y} (screenshot {shot})")
            rest = {got[r][c] for r in range(10) for c in range(drawn, 298)}
            self.assertLessEqual(rest, {face}, f"bar at y {bar_y}: {drawn} pixels drawn, then "
                                               f"other pixels than the face (screenshot {shot})")
        rows = range(make_artwork.ARTWORK_SIZE[1] - 12, make_artwork.ARTWORK_SIZE[1])
        got = pixels(shot, x, y + rows[0], 310, len(rows))
        want = [[make_artwork.artwork_pixel(c, r) for c in range(310)] for r in rows]
        self.assertEqual(got, want, f"the artwork's bottom rows (screenshot {shot})")

    def test_update_then_up_to_date_starts_the_game(self):
        updates = self.publish()
        with harness.Nginx(self.web, extra_conf=self.SLOW) as web:
            launcher, launcher_record = self.start_launcher()
            updater = WINE.start([self.player / "updater.exe"], cwd=self.player)
            seen = {}

            def look_at_dialog():
                lines = self.downloading_big_file()
                if lines is None:
                    return False
                texts = dict(line.split("\t", 1) for line in lines[1:])
                shot = OUTPUT / "setup_dialog.png"
                WINE.screenshot(shot)
                # The texts have changed by now; a whole repaint must leave the bars drawn.
                layout = WINE.watch("layout", 0)
                self.assertIsNotNone(WINE.watch("repaint", 0))
                time.sleep(0.5)
                repainted = OUTPUT / "setup_dialog_repainted.png"
                WINE.screenshot(repainted)
                seen.update(header=lines[0].split("\t"), texts=texts, shots=(shot, repainted),
                            layout=layout)
                # The player closes the dialog, and answers No to the question.
                WINE.press(seen["header"][5], "alt+F4")
                return True

            boxes = self.answer_boxes(updater, look_at_dialog)
            updater.wait(30)
            requests = web.requests()
            launcher.wait(30)
        self.assertEqual(boxes, [(TITLE, "Do you wish to cancel installation?"),
                                 (TITLE, "Installation complete")])
        self.assertIn("destroyed", launcher_record.read_text(), "the launcher window was not closed")
        self.assertIn("/Brevik/update/new_update.asp", requests)
        self.assertIn("/updates/files/music/theme%2Ewav%2Eupw", requests)

        # The dialog during the download of data\big.bin: caption, client area, both bars drawn
        # from the bar bitmap where they belong.
        self.assertTrue(seen, "the setup dialog was not seen during the download")
        caption, x, y, width, height, _ = seen["header"]
        self.assertEqual(caption, "Varnholt English installation")
        self.assertRegex(seen["texts"]["1003"], r"^\[[0-5]/6\]$")
        self.assertRegex(seen["texts"]["1006"], r"^[0-9]+ %$")
        self.assertEqual((int(width), int(height)), (310, 245))
        x, y = int(x), int(y)
        for shot in seen["shots"]:
            self.assert_bars_intact(shot, x, y)
        # No control's rectangle reaches into a bar or over the artwork.
        for line in seen["layout"][1:]:
            control, left, top, right, bottom, visible, _ = line.split("\t", 6)
            if visible == "0" or (top, left) == ("0", "0"):  # the hidden frames; the artwork
                continue
            for bar_y in (185, 219):
                self.assertTrue(int(bottom) <= bar_y or int(top) >= bar_y + 10, line)
            self.assertGreaterEqual(int(top), make_artwork.ARTWORK_SIZE[1], line)

        # The installed files, the registry, the settings file and the kept list.
        for name, content in self.FILES.items():
            data = content if isinstance(content, bytes) else content.encode("latin-1")
            self.assertEqual((self.player / name).read_bytes(), data, name)
        with wave.open(str(self.player / "music" / "theme.wav")) as converted:
            self.assertEqual((converted.getframerate(), converted.getsampwidth(),
                              converted.getnchannels()), (22050, 2, 2))
            self.assertGreater(converted.getnframes(), 20000)
        self.assertEqual(WINE.reg_query(KEY, "Version"), "7")
        settings = (self.player / "system" / "vhreg.bmp").read_bytes()
        self.assertEqual(len(settings), 1270)
        self.assertIn(b"*Version 7 \r\n", settings[246:])
        self.assertEqual((self.player / "setfile.lst").read_bytes(),
                         (updates / "setfile.lst").read_bytes())
        self.assertFalse((self.player / "_update.inf").exists())
        self.assertFalse((self.player / "game-started.txt").exists())

        # Second run: nothing to update, so the game is started after the box.
        with harness.Nginx(self.web):
            launcher, launcher_record = self.start_launcher()
            updater = WINE.start([self.player / "updater.exe"], cwd=self.player)
            boxes = self.answer_boxes(updater)
            updater.wait(30)
            launcher.wait(30)
        self.assertEqual(boxes, [(TITLE, "All files are up-to-date")])
        self.assertIn("destroyed", launcher_record.read_text())
        deadline = time.monotonic() + 20
        started = self.player / "game-started.txt"
        while not started.exists() and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertTrue(started.exists(), "game.exe was not started")
        folder, command_line = started.read_text().splitlines()[0].split("\t")
        self.assertTrue(folder.lower().endswith("\\player"), folder)
        self.assertIn("game.exe", command_line.lower())
        self.assertEqual(WINE.reg_query(KEY, "Version"), "7")


if __name__ == "__main__":
    harness.main()

"""The updater's local package mode: a game.bin in the game folder is installed instead of going
online. Every test runs the real updater in a temp game folder; no web server runs, so any
online attempt would show its own message."""

import os
import pty
import re
import signal
import struct
import subprocess
import threading
import time

import harness
from package_tools import (ASK_CANCEL, CANCELLED, CAPTION, COMPLETE, UNSUCCESSFUL, build, make_jpeg,
                           make_mp3, packer, parse, scrambled, unscrambled_bitmap, wav_format)

REGISTRY_KEY = r"SOFTWARE\Ostrane\Varnholt"


def updater(cwd, stdin=None):
    return harness.run([harness.program("updater")], cwd, stdin=stdin)


def updater_env():
    return dict(os.environ, XDG_CONFIG_HOME=str(harness.config_home()))


def files_below(root):
    return sorted(str(p.relative_to(root)) for p in root.rglob("*"))


class PackageTest(harness.TestCase):
    def make_package(self, tree, folders=(), args=()):
        """A game folder holding a Packer-made game.bin of tree (and empty folders)."""
        src = harness.write_tree(self.folder("src"), tree)
        for folder in folders:
            (src / folder).mkdir(parents=True, exist_ok=True)
        game = self.folder("game")
        result = packer(list(args) + ["-q", src, game / "game.bin"], self.tmp)
        self.assertEqual(result.returncode, 0, result.stderr)
        return game

    def assert_no_online_traces(self, game):
        for name in ("update.tmp", "_update.inf", "setfile.lst", "temp.mp3"):
            self.assertFalse((game / name).exists(), name)
        self.assertIsNone(harness.registry_value("HKEY_LOCAL_MACHINE", REGISTRY_KEY, "Version"))


class CompleteInstallTest(PackageTest):
    def test_empty_package_completes_at_once_and_wins_over_the_online_mode(self):
        game = self.make_package({})
        result = updater(game)
        # Only the package's own message: no "File not find update info" from an online run.
        self.assertEqual(harness.message_boxes(result.stderr), [COMPLETE])
        self.assertEqual(files_below(game), [], "the package is deleted")
        self.assert_no_online_traces(game)

    def test_folders_and_plain_files_with_their_header_transforms(self):
        bmp = b"BM" + bytes(range(2, 60))
        tga = bytes(range(100, 140))
        wav = b"RIFF" + bytes(range(40))
        tree = {
            "Data/Maps/Deep/level.txt": b"three deep",
            "readme.txt": b"BM plain text\r\n",
            "img/SPLASH.BMP": bmp,
            "img/tiny.bmp": b"BM\x01",
            "img/logo.tga": tga,
            "img/picturebmp": bmp,  # no dot: not a bitmap here
            "img/a.bmp.txt": bmp,
            "wavs/hit.wav": wav,
            "Wave/loud.WAV": wav,
            "sfx/hit.wav": wav,
            "empty.dat": b"",
        }
        game = self.make_package(tree, folders=["unused/leaf"])
        result = updater(game)
        self.assertEqual(harness.message_boxes(result.stderr), [COMPLETE])
        expected = dict(tree)
        expected.update({
            "img/SPLASH.BMP": scrambled(bmp, 14, b"A8"),
            "img/tiny.bmp": scrambled(b"BM\x01", 14, b"A8"),
            "img/logo.tga": scrambled(tga, 18, b"G8"),
            "wavs/hit.wav": b"JODO" + wav[4:],
            "Wave/loud.WAV": b"JODO" + wav[4:],
        })
        for name, content in expected.items():
            with self.subTest(name):
                self.assertEqual((game / name).read_bytes(), content)
        self.assertTrue((game / "unused" / "leaf").is_dir())
        self.assertEqual(len([p for p in game.rglob("*") if p.is_file()]), len(tree),
                         "no part file or package is left")
        self.assert_no_online_traces(game)

    def test_jpeg_becomes_a_bitmap_and_mpeg_audio_a_wav_file(self):
        jpeg, picture = make_jpeg(self.tmp)
        mp3 = make_mp3(self.tmp)
        game = self.make_package({"art/ramp.jpg": jpeg, "music/tone.mp3": mp3, "b.txt": b"b"})
        result = updater(game)
        self.assertEqual(harness.message_boxes(result.stderr), [COMPLETE])

        width, height, rows = unscrambled_bitmap((game / "art" / "ramp.jpg").read_bytes())
        self.assertEqual((width, height), (37, 23))
        worst = max(abs(a - b) for row, ref in zip(rows, picture)
                    for pixel, ref_pixel in zip(row, ref) for a, b in zip(pixel, ref_pixel))
        self.assertLessEqual(worst, 4, "the picture djpeg decodes")

        channels, rate, bits, length = wav_format((game / "music" / "tone.mp3").read_bytes())
        self.assertEqual((channels, rate, bits), (2, 22050, 16))
        self.assertTrue(0.45 <= length / (22050 * 4) <= 0.65, length)
        self.assertEqual((game / "b.txt").read_bytes(), b"b")
        self.assertFalse((game / "game.bin").exists())
        self.assert_no_online_traces(game)  # temp.mp3 is gone

    def test_hostile_names_are_passed_over(self):
        game = self.folder("outer/game")
        long_name = b"A" * 64  # no zero within the field
        # Absolute names point into this test's own folder, in both separators.
        absolute = str(self.tmp / "absolute.txt")
        hostile = ["..\\escape.txt", absolute, absolute.replace("/", "\\"), "C:\\drive.txt",
                   "C:drive.txt", "sub\\..\\..\\up.txt", "sub\\...\\dots.txt", "", long_name]
        package = build(
            folders=["..\\outdir", str(self.tmp / "absdir").replace("/", "\\"), "C:dir", "good",
                     "good\\..\\..\\updir", long_name],
            entries=[(name, 0, b"bad") for name in hostile] +
                    [("..\\tune.mp3", 2, b"bad"), ("good\\ok.txt", 0, b"fine")])
        (game / "game.bin").write_bytes(package)
        result = updater(game)
        self.assertEqual(harness.message_boxes(result.stderr), [UNSUCCESSFUL])
        self.assertEqual(files_below(self.tmp / "outer"),
                         ["game", os.path.join("game", "game.bin.bad"), os.path.join("game", "good"),
                          os.path.join("game", "good", "ok.txt")])
        self.assertEqual(sorted(p.name for p in self.tmp.iterdir()), ["config", "outer"])


class DamagedPackageTest(PackageTest):
    def test_entries_that_cannot_be_installed_make_the_package_bad(self):
        game = self.folder("game")
        harness.write_tree(game, {"locked.txt": b"old", "game.bin.bad": b"an older bad package"})
        os.chmod(game / "locked.txt", 0o444)
        package = build([], [("a.txt", 0, b"a"), ("no.bmp", 1, b"not a jpeg"),
                             ("no.wav", 2, b"no audio"), ("locked.txt", 0, b"new"),
                             ("z.txt", 0, b"z")])
        (game / "game.bin").write_bytes(package)
        result = updater(game)
        self.assertEqual(harness.message_boxes(result.stderr), [UNSUCCESSFUL])
        self.assertEqual((game / "a.txt").read_bytes(), b"a")
        self.assertEqual((game / "z.txt").read_bytes(), b"z", "the install went on")
        self.assertEqual((game / "locked.txt").read_bytes(), b"old")
        self.assertEqual((game / "game.bin.bad").read_bytes(), package)
        self.assertEqual(sorted(p.name for p in game.iterdir()),
                         ["a.txt", "game.bin.bad", "locked.txt", "z.txt"])
        # The next start goes online (no server here) instead of failing offline again.
        result = updater(game)
        self.assertEqual(harness.message_boxes(result.stderr),
                         [(CAPTION, "File not find update info")])

    def test_damage_stops_the_install_and_makes_the_package_bad(self):
        tree = {"a.txt": b"a" * 100, "b.txt": b"b" * 100, "c.txt": b"c" * 100}
        sound = (self.make_package(tree, folders=["sub"]) / "game.bin").read_bytes()
        _, entries = parse(sound)
        b_start = entries[1]["start"]
        unlimited = bytearray(sound)
        struct.pack_into("<I", unlimited, b_start + 64, 0xFFFFFFFF)
        more_entries = bytearray(sound)
        struct.pack_into("<I", more_entries, 20, 4)
        many_folders = bytearray(sound)
        struct.pack_into("<I", many_folders, 16, 1001)
        cases = {
            # damaged package: (written files, folder "sub" created)
            "cut in a content": (sound[:b_start + 76 + 50], ["a.txt"], True),
            "cut in an entry": (sound[:b_start + 40], ["a.txt"], True),
            "entry count past the end": (bytes(more_entries), ["a.txt", "b.txt", "c.txt"], True),
            "length beyond the package": (bytes(unlimited), ["a.txt"], True),
            "more than 1000 folders": (bytes(many_folders), [], False),
            "cut in the folder names": (sound[:32 + 10], [], False),
            "cut in the header": (sound[:20], [], False),
        }
        for label, (package, written, folder) in cases.items():
            with self.subTest(label):
                game = self.folder(label.replace(" ", "_"))
                (game / "game.bin").write_bytes(package)
                result = updater(game)
                self.assertEqual(harness.message_boxes(result.stderr), [UNSUCCESSFUL])
                self.assertEqual((game / "game.bin.bad").read_bytes(), package)
                for name in written:
                    self.assertEqual((game / name).read_bytes(), tree[name])
                self.assertEqual((game / "sub").is_dir(), folder)
                self.assertEqual(sorted(p.name for p in game.iterdir()),
                                 sorted(written + ["game.bin.bad"] + (["sub"] if folder else [])),
                                 "no part file of the damaged entry")


class DialogTest(PackageTest):
    def test_cancel_answered_yes_stops_before_the_next_entry(self):
        names = [f"f{i}.txt" for i in range(1, 7)]
        src = self.make_package({name: name.encode() * 10 for name in names})
        package = (src / "game.bin").read_bytes()
        _, entries = parse(package)
        game = self.folder("cancelled")
        # A pipe as the package: the updater reads entry 4 only once the cancel request is on
        # its way, so the cancel falls on entry 4 on every run.
        fifo = game / "game.bin"
        os.mkfifo(fifo)
        answer = self.tmp / "answer"
        answer.write_bytes(b"y\n")  # read by the question box when it is asked
        with open(answer, "rb") as stdin:
            proc = subprocess.Popen([harness.program("updater")], cwd=game, env=updater_env(),
                                    stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        writer = os.open(fifo, os.O_RDWR)  # holds the pipe open for every reader
        try:
            os.write(writer, package[:entries[3]["start"]])
            deadline = time.monotonic() + 30
            while not (game / "f3.txt").exists():
                self.assertIsNone(proc.poll(), "the updater ended early")
                self.assertLess(time.monotonic(), deadline, "entry 3 was never written")
                time.sleep(0.005)
            proc.send_signal(signal.SIGINT)
            os.write(writer, package[entries[3]["start"]:])
            _, stderr = proc.communicate(timeout=30)
        finally:
            os.close(writer)
            if proc.poll() is None:
                proc.kill()
        self.assertEqual(harness.message_boxes(stderr.decode("latin-1")), [ASK_CANCEL, CANCELLED])
        for name in names[:3]:
            self.assertEqual((game / name).read_bytes(), name.encode() * 10)
        self.assertEqual(sorted(p.name for p in game.iterdir()),
                         ["f1.txt", "f2.txt", "f3.txt", "game.bin"], "the package stays")

    def test_texts_show_each_entry_and_the_overall_percentage(self):
        names = ["one.txt", "sub\\two.txt", "three.txt", "four.txt"]
        game = self.folder("game")
        (game / "game.bin").write_bytes(build(["sub"], [(n, 0, b"x") for n in names]))
        # The dialog is drawn as a panel when standard error is a terminal; each entry's pump
        # draws its texts.
        master, slave = pty.openpty()
        proc = subprocess.Popen([harness.program("updater")], cwd=game, env=updater_env(),
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=slave)
        os.close(slave)
        chunks = []

        def drain():
            while True:
                try:
                    data = os.read(master, 4096)
                except OSError:
                    return
                if not data:
                    return
                chunks.append(data)

        reader = threading.Thread(target=drain)
        reader.start()
        proc.wait(timeout=30)
        reader.join(timeout=10)
        os.close(master)
        screen = b"".join(chunks).decode("latin-1")
        shown = re.findall(r"Installing : (\S+) +(\d+) %", screen)
        counters = re.findall(r"\[(\d+)/(\d+)\]", screen)
        for i, name in enumerate(names):
            self.assertIn((name, str(i * 100 // 4)), shown)
            self.assertIn((str(i), "4"), counters)
        self.assertEqual(set(re.findall(r"Total install : +(\d+) %", screen)), {"0"})
        self.assertIn("Installation complete", screen)


if __name__ == "__main__":
    harness.main()

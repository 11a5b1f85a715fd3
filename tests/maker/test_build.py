"""Quillet's build run end to end with the real LhA: the bytes of setfile.lst and setdir.lst, the
archives and their sums, the walk order, the entries left out, repeated and brief runs."""

import os
import shutil
import struct
import subprocess
import time
import unittest
from pathlib import Path

import harness
from quillet_files import (archive_checksum, filetime, lhasa_test, member_name, read_setdir,
                           read_setfile, run, slot, win)


class BuildRun(harness.TestCase):
    def setUp(self):
        super().setUp()
        self.game = self.folder("game")
        self.updates = self.tmp / "updates"
        self.root = os.path.realpath(self.game)

    def quillet(self, *args, stdin=b""):
        result = run([harness.program("Quillet"), *args], cwd=self.game, stdin=stdin)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        return result

    def errors(self, result):
        """The texts of the error reports, in order."""
        return [line[:-1] for line in result.stdout.split("\n") if line.endswith("\r")]

    def check_set(self, paths):
        """setfile.lst lists exactly these files (posix paths, in order), each with its size,
        time and the sum of an archive that lhasa accepts and that holds the file under its
        name. Returns the records."""
        header, records, trailer = read_setfile(self.updates / "setfile.lst")
        self.assertEqual(header, (14337, len(paths), 1))
        self.assertEqual(trailer, bytes(16))
        self.assertEqual([r["szFile"] for r in records], [win(p) for p in paths])
        for path, record in zip(paths, records):
            with self.subTest(path=path):
                self.assertEqual(record["raw"], slot(win(path)))
                self.assertEqual(record["FileLen"], os.path.getsize(self.game / path))
                self.assertEqual(record["LastWriteTime"], filetime(self.game / path))
                self.assertEqual((record["ArchiveFileLen"], record["FileKind"]), (0, 0))
                archive = self.updates / "files" / (path + ".upw")
                self.assertEqual(record["Checksum"], archive_checksum(archive.read_bytes()))
                ok, output = lhasa_test(archive)
                self.assertTrue(ok, output)
                self.assertEqual(member_name(archive), win(path))
        return records

    def test_empty_root(self):
        result = self.quillet()
        self.assertEqual((self.updates / "setfile.lst").read_bytes(),
                         struct.pack("<III", 14337, 0, 1) + bytes(16))
        self.assertEqual((self.updates / "setdir.lst").read_bytes(), bytes(64))  # one empty slot
        self.assertTrue((self.updates / "files").is_dir())
        self.assertIn(" 0 files added.\n", result.stdout)
        self.assertEqual(self.errors(result), [])

    def test_root_file_and_subfolder(self):
        harness.write_tree(self.game, {"a.txt": "first file\n", "data/b.txt": "second\n" * 300})
        result = self.quillet()
        self.check_set(["a.txt", "data/b.txt"])
        self.assertEqual(read_setdir(self.updates / "setdir.lst"), [slot("data")])
        self.assertEqual(sorted(p.name for p in (self.updates / "files").rglob("*")),
                         ["a.txt.upw", "b.txt.upw", "data"])
        self.assertEqual(self.errors(result), [])
        self.assertIn(" 2 files added.\nOperation complete.\n", result.stdout)

    def test_subfolders_last_enumerated_first_depth_first(self):
        # The posix backend enumerates sorted by name: alpha, beta, gamma.
        harness.write_tree(self.game, {
            "root.bin": bytes(range(256)) * 40,
            "alpha/a.txt": "a", "alpha/inner/deep.txt": "d", "alpha/zeta.txt": "z",
            "beta/b.txt": "b", "gamma/g.txt": "g",
        })
        result = self.quillet("-v")
        self.check_set(["root.bin", "gamma/g.txt", "beta/b.txt", "alpha/a.txt", "alpha/zeta.txt",
                        "alpha/inner/deep.txt"])
        self.assertEqual(read_setdir(self.updates / "setdir.lst"),
                         [slot("gamma"), slot("beta"), slot("alpha"), slot("alpha\\inner")])
        processed = [line for line in result.stdout.split("\n") if line.endswith(" processed.")]
        self.assertEqual([line[len(self.root) + 1:-len(" processed.")] for line in processed],
                         ["", "gamma", "beta", "alpha", "alpha\\inner"])

    def test_entries_left_out(self):
        harness.write_tree(self.game, {
            "a.txt": "listed", "readonly.txt": "listed, too", ".hidden": "not listed",
            ".hiddenfolder/x.txt": "not walked", "readonlyfolder/x.txt": "not walked",
            "plain/y.txt": "walked", "back\\slash.txt": "no Windows name",
        })
        os.chmod(self.game / "readonly.txt", 0o444)
        os.chmod(self.game / "readonlyfolder", 0o555)
        os.mkfifo(self.game / "pipe")  # a system entry
        os.symlink(".", self.game / "loop")  # a folder link back into the tree: not followed
        os.symlink("a.txt", self.game / "alias.txt")  # a file link is a file
        result = self.quillet()
        self.check_set(["a.txt", "alias.txt", "readonly.txt", "plain/y.txt"])
        self.assertEqual(read_setdir(self.updates / "setdir.lst"), [slot("plain")])
        self.assertEqual(self.errors(result),
                         ["Unsupported name, left out: " + self.root + "\\back\\slash.txt"])

    def test_rebuild_gives_the_lists_of_a_fresh_build(self):
        harness.write_tree(self.game, {"a.txt": "a", "data/b.txt": "b", "data/sub/c.txt": "c"})
        self.quillet()
        first = self.check_set(["a.txt", "data/b.txt", "data/sub/c.txt"])

        # Existing archive folders are no error (no report, no key); a nested folder new in this
        # run takes its place in walk order, never the first slot.
        harness.write_tree(self.game, {"data/new/d.txt": "d", "extra/e.txt": "e"})
        result = self.quillet("-V", stdin=b"")
        self.assertEqual(self.errors(result), [])
        self.assertIn(self.root + "\\..\\updates\\files\\data\\new created.\n", result.stdout)
        self.assertNotIn("data\\sub created.", result.stdout)
        self.assertEqual(read_setdir(self.updates / "setdir.lst"), [
            slot("extra"), slot("data"), slot("data\\sub"), slot("data\\new")])
        again = self.check_set(["a.txt", "extra/e.txt", "data/b.txt", "data/sub/c.txt",
                                "data/new/d.txt"])
        strip = lambda records: [(r["szFile"], r["FileLen"], r["LastWriteTime"]) for r in records]
        self.assertEqual(strip([again[0], again[2], again[3]]), strip(first))
        self.assertEqual(sorted(p.name for p in self.updates.iterdir()),
                         ["files", "setdir.lst", "setfile.lst"])  # no list left half-written

        # Fewer folders than before: the list shrinks with them.
        shutil.rmtree(self.game / "data")
        shutil.rmtree(self.game / "extra")
        self.quillet()
        self.assertEqual((self.updates / "setdir.lst").read_bytes(), bytes(64))

    def test_rebuild_with_a_failing_archiver(self):
        harness.write_tree(self.game, {"a.txt": "a", "data/b.txt": "b"})
        self.quillet()
        published = (self.updates / "setfile.lst").read_bytes()
        # An archiver that writes nothing, and copies the list a web server would serve meanwhile.
        bin_folder = self.folder("bin")
        shutil.copy2(harness.program("Quillet"), bin_folder / "Quillet")
        (bin_folder / "LhA").write_text(
            "#!/bin/sh\ncat ../updates/setfile.lst >> %s\nexit 1\n" % (self.tmp / "served"))
        (bin_folder / "LhA").chmod(0o755)
        result = run([bin_folder / "Quillet"], cwd=self.game)
        self.assertEqual((self.tmp / "served").read_bytes(), published * 2)
        # The old archives are gone, so no stale content is listed as current.
        self.assertEqual(self.errors(result), [
            self.root + "\\..\\updates\\files\\a.txt.upw not found!",
            "Invalid Checksum returned for a.txt",
            self.root + "\\..\\updates\\files\\data\\b.txt.upw not found!",
            "Invalid Checksum returned for b.txt",
        ])
        _, records, _ = read_setfile(self.updates / "setfile.lst")
        self.assertEqual([r["Checksum"] for r in records], [0xFFFFFFFF] * 2)
        self.assertFalse((self.updates / "files" / "a.txt.upw").exists())

    def test_brief_run_takes_earlier_archives(self):
        harness.write_tree(self.game, {"a.txt": "a" * 1000, "data/b.txt": "b", "data/c.txt": "c"})
        self.quillet()
        files = self.updates / "files"
        (files / "data" / "b.txt.upw").unlink()
        (files / "a.txt.bak").write_bytes(b"old")
        # The first byte counts the bytes summed: 127 covers 128; a short archive ends early.
        (files / "data" / "c.txt.upw").write_bytes(bytes([0x7F]) + bytes([1]) * 200)
        before = os.stat(files / "a.txt.upw").st_mtime_ns
        time.sleep(0.01)

        result = self.quillet("-b", "-V", stdin=b"xy")
        shown = self.root + "\\..\\updates\\files\\data\\b.txt.upw"
        self.assertEqual(self.errors(result), [shown + " not found!",
                                               "Invalid Checksum returned for b.txt"])
        header, records, _ = read_setfile(self.updates / "setfile.lst")
        self.assertEqual([(r["szFile"], r["Checksum"]) for r in records], [
            ("a.txt", archive_checksum((files / "a.txt.upw").read_bytes())),
            ("data\\b.txt", 0xFFFFFFFF), ("data\\c.txt", 128)])
        self.assertEqual(os.stat(files / "a.txt.upw").st_mtime_ns, before)  # not archived again
        self.assertTrue((files / "a.txt.bak").exists())
        self.assertEqual(read_setdir(self.updates / "setdir.lst"), [slot("data")])

        (files / "data" / "c.txt.upw").write_bytes(bytes([20, 3, 4]))
        self.quillet("-b")
        _, records, _ = read_setfile(self.updates / "setfile.lst")
        self.assertEqual(records[2]["Checksum"], 7)

    def test_backups_removed_after_archiving(self):
        harness.write_tree(self.game, {"map.bin": "m", "data/b.txt": "b"})
        self.quillet()
        files = self.updates / "files"
        for name in ("map.bin.bak", "data/b.txt.bak", "other.bak", "map.bak"):
            (files / name).write_bytes(b"backup")
        self.quillet(stdin=b"k")
        self.assertEqual(sorted(str(p.relative_to(files)) for p in files.rglob("*.bak")),
                         ["map.bak", "other.bak"])
        self.check_set(["map.bin", "data/b.txt"])

    def test_paths_too_long_for_their_fields(self):
        folder = "f" * 64
        name63 = "n" * 59 + ".txt"
        harness.write_tree(self.game, {name63: "fits", folder + "/x.txt": "cut"})
        result = self.quillet()
        self.assertEqual(self.errors(result), [
            "Folder path longer than 63 characters, left out of setdir.lst: " + folder,
            "File path longer than 63 characters, cut in setfile.lst: " + folder + "\\x.txt",
        ])
        self.assertEqual((self.updates / "setdir.lst").read_bytes(), bytes(64))
        _, records, _ = read_setfile(self.updates / "setfile.lst")
        self.assertEqual([r["raw"] for r in records], [slot(name63), slot(folder[:63])])
        self.assertEqual(records[1]["raw"][63], 0)
        archive = self.updates / "files" / folder / "x.txt.upw"
        self.assertEqual(records[1]["Checksum"], archive_checksum(archive.read_bytes()))
        self.assertTrue(lhasa_test(archive)[0])

    def test_archiver_that_cannot_start(self):
        harness.write_tree(self.game, {"a.txt": "a"})
        bin_folder = self.folder("bin")
        shutil.copy2(harness.program("Quillet"), bin_folder / "Quillet")
        (bin_folder / "LhA").write_bytes(b"\0\1 no program")
        (bin_folder / "LhA").chmod(0o755)
        result = run([bin_folder / "Quillet"], cwd=self.game)
        self.assertEqual(result.returncode, 0)
        self.assertEqual(self.errors(result), [
            "Error compressing a.txt!",
            self.root + "\\..\\updates\\files\\a.txt.upw not found!",
            "Invalid Checksum returned for a.txt",
        ])
        _, records, _ = read_setfile(self.updates / "setfile.lst")
        self.assertEqual([(r["szFile"], r["FileLen"], r["Checksum"]) for r in records],
                         [("a.txt", 1, 0xFFFFFFFF)])

    def test_error_report_waits_for_a_key(self):
        harness.write_tree(self.game, {"a.txt": "a"})
        process = subprocess.Popen([str(harness.program("Quillet")), "-b"], cwd=self.game,
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        try:
            line = process.stdout.readline()
            while b"not found!" not in line:
                self.assertNotEqual(line, b"")
                line = process.stdout.readline()
            time.sleep(0.3)
            self.assertIsNone(process.poll())  # held until a key comes
            process.stdin.write(b"k")
            process.stdin.flush()
            self.assertIn(b"Invalid Checksum returned for a.txt", process.stdout.readline())
            time.sleep(0.3)
            self.assertIsNone(process.poll())
            process.stdin.close()  # the end of input lets the run go on
            rest = process.stdout.read()
            self.assertEqual(process.wait(10), 0)
            self.assertIn(b"Operation complete.", rest)
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
            process.stdout.close()


if __name__ == "__main__":
    harness.main()

"""Quillet's limit of 20013 listed files, with 20014 files in one folder and more folders after
it. Running LhA 20014 times would take longer than the test budget, so the archives are made
beforehand and the run is a brief one: each file's sum comes from the archive already in place."""

import os

import harness
from quillet_files import read_setdir, read_setfile, run, slot

FILES = 20014
LIMIT = 20013


class Limit(harness.TestCase):
    def test_20014_files_in_one_folder(self):
        game = self.folder("game")
        big = game / "big"
        archives = self.tmp / "updates" / "files" / "big"
        big.mkdir()
        archives.mkdir(parents=True)
        for i in range(FILES):
            name = "f%05d" % i
            (big / name).write_bytes(b"x" * (i % 7))
            (archives / (name + ".upw")).write_bytes(bytes([1, i & 0x7F, 1]))
        harness.write_tree(game, {"after/deep/x.txt": "x", "after/deep/y.txt": "y"})
        result = run([harness.program("Quillet"), "-b", "-v"], cwd=game, timeout=120)
        self.assertEqual(result.returncode, 0, result.stderr)
        errors = [line[:-1] for line in result.stdout.split("\n") if line.endswith("\r")]
        root = os.path.realpath(game)
        self.assertEqual(errors, [
            "Maximum update files exceeded!",  # the 20014th file of big
            # the first file of after\deep: no archive was made for it, and it meets the limit
            root + "\\..\\updates\\files\\after\\deep\\x.txt.upw not found!",
            "Invalid Checksum returned for x.txt",
            "Maximum update files exceeded!",
            "2 files exceed the maximum and could not be added.",
        ])
        # The file that meets the limit still has its sum computed; its folder's walk ends there.
        self.assertIn("f20013 Chk:2E\nCount  20013\nMaximum update files exceeded!\r\n",
                      result.stdout)
        self.assertNotIn("big processed.", result.stdout)
        self.assertIn(root + "\\after processed.\n", result.stdout)
        self.assertNotIn("deep processed.", result.stdout)
        self.assertIn(" 20013 files added.\n", result.stdout)

        header, records, trailer = read_setfile(self.tmp / "updates" / "setfile.lst")
        self.assertEqual(header, (14337, LIMIT, 1))
        self.assertEqual(trailer, bytes(16))
        self.assertEqual(os.path.getsize(self.tmp / "updates" / "setfile.lst"), 12 + 88 * LIMIT + 16)
        for i in (0, 1, 4711, LIMIT - 1):
            self.assertEqual((records[i]["szFile"], records[i]["FileLen"], records[i]["Checksum"]),
                             ("big\\f%05d" % i, i % 7, (i & 0x7F) + 1))
        # The folders after the limit still begin normally.
        self.assertEqual(read_setdir(self.tmp / "updates" / "setdir.lst"),
                         [slot("big"), slot("after"), slot("after\\deep")])


if __name__ == "__main__":
    harness.main()

"""LhA x, l and t, run as a user would, on archives made by jlha."""
import os
import struct
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness  # noqa: E402
import make_fixtures  # noqa: E402

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures")
LHA = harness.program("LhA")


def crc16(data):
    crc = 0
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


def stored_member(name, data):
    """A level-1 -lh0- member without extended headers."""
    raw = name.encode("latin-1")
    header = (b"-lh0-" + struct.pack("<IIIBBB", len(data), len(data), 0x5D209609, 0x20, 1, len(raw))
              + raw + struct.pack("<HBH", crc16(data), ord("M"), 0))
    return bytes([len(header), sum(header) & 0xFF]) + header + data


def jlha(folder, files, command="a1o5"):
    subprocess.run(["jlha", command, "out.lzh"] + files, cwd=folder, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return folder / "out.lzh"


class LhaReadTest(harness.TestCase):
    def test_every_jlha_fixture_tests_clean(self):
        for name in sorted(os.listdir(FIXTURES)):
            with self.subTest(name):
                result = harness.run([LHA, "t", os.path.join(FIXTURES, name)], self.tmp)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertTrue(result.stdout.strip().endswith("OK"), result.stdout)
                self.assertEqual(result.stderr, "")

    def test_extract_list_and_test_every_member(self):
        source = self.folder("source")
        contents = {
            "text.txt": make_fixtures.text(150000),
            "noise.bin": make_fixtures.noise(40000, 5),  # stored by jlha
            "empty.dat": b"",
            "mixed.bin": make_fixtures.text(30000) + make_fixtures.noise(9000, 8) * 3,
            "sub/deep/inner.txt": make_fixtures.text(9000),
        }
        harness.write_tree(source, contents)
        archive = jlha(source, list(contents))

        listing = harness.run([LHA, "l", archive], self.tmp)
        self.assertEqual(listing.returncode, 0, listing.stderr)
        for path, data in contents.items():
            line = next(l for l in listing.stdout.splitlines() if l.endswith(" " + os.path.basename(path)))
            self.assertEqual(int(line.split()[2]), len(data), line)
        self.assertIn("5 members", listing.stdout)

        tested = harness.run([LHA, "t", archive], self.tmp)
        self.assertEqual(tested.returncode, 0, tested.stderr)
        self.assertEqual(tested.stdout.count(" OK\n"), 5)

        out = self.folder("out")
        extracted = harness.run([LHA, "x", archive], out)
        self.assertEqual(extracted.returncode, 0, extracted.stderr)
        # The folders of a path stand in an extended header, which the reader skips: the bare
        # name lands in the current folder.
        self.assertEqual(sorted(os.listdir(out)), sorted(os.path.basename(p) for p in contents))
        for path, data in contents.items():
            self.assertEqual((out / os.path.basename(path)).read_bytes(), data, path)

    def test_damage_in_a_later_member(self):
        source = self.folder("source")
        first, second = make_fixtures.text(5000), make_fixtures.noise(3000, 9)
        harness.write_tree(source, {"first.txt": first, "second.bin": second})
        archive = bytearray(jlha(source, ["first.txt", "second.bin"]).read_bytes())
        archive[-10] ^= 0x40  # a stored byte of the second member
        damaged = self.tmp / "damaged.lzh"
        damaged.write_bytes(bytes(archive))

        tested = harness.run([LHA, "t", damaged], self.tmp)
        self.assertEqual(tested.returncode, 1)
        self.assertEqual(tested.stdout, "Testing first.txt OK\nTesting second.bin failed\n")
        self.assertEqual(tested.stderr, "CRC error\n")

        out = self.folder("out")
        (out / "second.bin").write_bytes(b"old")
        extracted = harness.run([LHA, "x", damaged], out)
        self.assertEqual(extracted.returncode, 1)
        self.assertEqual((out / "first.txt").read_bytes(), first)
        self.assertEqual((out / "second.bin").read_bytes(), b"old")
        self.assertEqual(sorted(os.listdir(out)), ["first.txt", "second.bin"])

    def test_hostile_member_is_skipped_and_fails_the_run(self):
        archive = self.tmp / "hostile.lzh"
        archive.write_bytes(stored_member("good.txt", b"good\n") +
                            stored_member("..\\evil.txt", b"evil\n") +
                            stored_member("/tmp/evil.txt", b"evil\n") +
                            stored_member("after.txt", b"after\n") + b"\0")
        out = self.folder("game")
        result = harness.run([LHA, "x", archive], out)
        self.assertEqual(result.returncode, 1)
        self.assertIn("Can't open ..\\evil.txt\nNot extracted\n", result.stderr)
        self.assertEqual(sorted(os.listdir(out)), ["after.txt", "good.txt"])
        self.assertFalse((self.tmp / "evil.txt").exists())

    def test_archive_errors(self):
        cut = self.tmp / "cut.lzh"
        cut.write_bytes(open(os.path.join(FIXTURES, "two.lzh"), "rb").read()[:-50])
        for args, status, err in [
            (["t", cut], 1, "\nCan't read\n"),
            (["l", self.tmp / "missing.lzh"], 1, "LhA: can't open"),
            (["x"], 2, "LhA: usage: LhA x archive"),
            (["t", "-q", cut], 2, "LhA: usage: LhA t archive"),
        ]:
            with self.subTest(args):
                result = harness.run([LHA] + args, self.tmp)
                self.assertEqual(result.returncode, status)
                self.assertIn(err, result.stderr)


if __name__ == "__main__":
    harness.main()

"""LhA a, run as Quillet and as an operator would: the archives it writes are checked field by
field, tested and extracted by lhasa, 7-Zip and our own LhA t and x; and its command-line errors."""
import os
import random
import struct
import subprocess
import time

import harness

LHA = harness.program("LhA")


def _crc_table():
    table = []
    for i in range(256):
        crc = i
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
        table.append(crc)
    return table


CRC_TABLE = _crc_table()


def crc16(data):
    crc = 0
    for byte in data:
        crc = CRC_TABLE[(crc ^ byte) & 0xFF] ^ (crc >> 8)
    return crc


def text(size, seed):
    rng = random.Random(seed)
    words = ("the archive member header update of Varnholt window and block code length a "
             "position Quillet file is written to set 0123456789").split()
    out = bytearray()
    while len(out) < size:
        out += rng.choice(words).encode() + rng.choice((b" ", b" ", b" ", b",\n"))
    return bytes(out[:size])


def noise(size, seed):
    return random.Random(seed).randbytes(size)


def runs(size):
    out = bytearray()
    rng = random.Random(3)
    while len(out) < size:
        out += bytes([rng.randrange(256)]) * rng.randrange(100, 20000) + b"xyz" * 300
    return bytes(out[:size])


# The inputs every archive is made of and checked with.
TABLE = {
    "empty.bin": b"",
    "one.bin": b"A",
    "size8192.bin": noise(8192, 1),
    "size8193.txt": text(8193, 2),
    "text.txt": text(300000, 3),
    "random.bin": noise(100000, 4),
    "runs.bin": runs(200000),
    # Every byte once: all literal codes 8 bits long, so the code-length code has one symbol.
    "bytes256.bin": bytes(random.Random(8).sample(range(256), 256)),
    "mixed.bin": (text(400000, 5) + noise(200000, 6) + runs(200000) + noise(8192, 7) * 24)[:1 << 20],
}


def dos_time(seconds):
    t = time.localtime(seconds)
    return ((t.tm_year - 1980) << 25 | t.tm_mon << 21 | t.tm_mday << 16 | t.tm_hour << 11
            | t.tm_min << 5 | t.tm_sec // 2)


def members(archive):
    """(name, header fields, packed data) of every member, checking the layout as it goes."""
    data = archive.read_bytes()
    out = []
    at = 0
    while data[at] != 0:
        size, total = data[at], data[at + 1]
        header = data[at + 2:at + 2 + size]
        assert sum(header) & 0xFF == total, "header sum"
        packed, unpacked, stamp, attribute, level, name_length = struct.unpack_from("<IIIBBB", header, 5)
        name = header[20:20 + name_length].decode("latin-1")
        assert size == 25 + name_length, "header size"
        crc, os_id, extended = struct.unpack_from("<HBH", header, size - 5)
        fields = dict(method=header[:5], unpacked=unpacked, time=stamp, attribute=attribute,
                      level=level, crc=crc, os=os_id, extended=extended)
        start = at + 2 + size
        out.append((name, fields, data[start:start + packed]))
        at = start + packed
    assert at == len(data) - 1, "end-of-archive mark is the last byte"
    return out


class LhaArchiverTest(harness.TestCase):
    def setUp(self):
        super().setUp()
        self.game = self.folder("game")
        harness.write_tree(self.game, {"data/" + name: content for name, content in TABLE.items()})
        self.files = self.tmp / "updates" / "files" / "data"
        self.files.mkdir(parents=True)

    def lha(self, *args, cwd=None):
        return harness.run([LHA] + list(args), cwd or self.game)

    def quillet_archive(self, name, switches="-q2"):
        """The archive of data\\<name> as Quillet has it made; returns its path."""
        result = self.lha("a", "-o5", switches, "-0", "..\\updates\\files\\data\\%s.upw" % name,
                          "data\\" + name)
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, "", ""))
        return self.files / (name + ".upw")

    def assert_extracts(self, archive, expected):
        """lhasa -t, lhasa, 7-Zip, LhA t and LhA x all find exactly the expected files."""
        tested = subprocess.run(["lhasa", "-t", archive], capture_output=True, text=True)
        self.assertEqual(tested.returncode, 0, tested.stdout + tested.stderr)
        self.assertEqual(harness.run([LHA, "t", archive], self.tmp).returncode, 0)
        for tool in (["lhasa", "-x"], ["7zz", "x", "-y"], [LHA, "x"]):
            out = self.tmp / ("out-" + os.path.basename(tool[0]))
            (out / "data").mkdir(parents=True)  # LhA x makes no folders
            done = subprocess.run(tool + [archive], cwd=out, capture_output=True, text=True)
            self.assertEqual(done.returncode, 0, (tool, done.stdout, done.stderr))
            for name, content in expected.items():
                self.assertEqual((out / "data" / name).read_bytes(), content, (tool, name))
            subprocess.run(["rm", "-rf", out], check=True)

    def test_each_input_as_a_quillet_archive(self):
        for name, content in TABLE.items():
            with self.subTest(name):
                source = self.game / "data" / name
                harness.set_mtime(source, 1600000001)
                archive = self.quillet_archive(name)
                [(stored, fields, packed)] = members(archive)
                self.assertEqual(stored, "data\\" + name)
                self.assertEqual(fields, dict(method=b"-lh5-", unpacked=len(content),
                                              time=dos_time(1600000001), attribute=0x20, level=1,
                                              crc=crc16(content), os=ord("M"), extended=0))
                if len(content) > 1000:
                    self.assertLess(len(packed), len(content) * (1.01 if "random" in name or
                                                                 "8192" in name else 0.6))
                self.assert_extracts(archive, {name: content})

    def test_many_members_fast_and_priced_alike_readable(self):
        names = list(TABLE)
        for switches in ([], ["-f"]):
            with self.subTest(switches):
                archive = self.tmp / "all.lzh"
                result = self.lha("a", "-q2", *switches, archive, *["data\\" + n for n in names])
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual([m[0] for m in members(archive)], ["data\\" + n for n in names])
                self.assert_extracts(archive, TABLE)

    def test_members_do_not_depend_on_their_neighbours(self):
        # Members of a larger archive are made on worker threads, a single one on the main one.
        together = self.tmp / "all.lzh"
        self.lha("a", "-q2", together, *["data\\" + n for n in TABLE])
        for name, fields, packed in members(together):
            single = self.quillet_archive(name[5:])
            self.assertEqual(members(single)[0][2], packed, name)

    def test_large_member_in_chunks_same_on_any_thread_count(self):
        # Three chunks of 1 MiB and a short one, their boundaries in text, noise and runs.
        content = (text(1 << 20, 11) + noise(500000, 12) + runs(1 << 20) + text(900000, 13))
        harness.write_tree(self.game, {"data/large.bin": content})
        archives = []
        for switches in (["-j1"], ["-j3"], []):
            with self.subTest(switches):
                archive = self.tmp / ("large%d.lzh" % len(archives))
                result = self.lha("a", "-q2", *switches, archive, "data\\large.bin")
                self.assertEqual(result.returncode, 0, result.stderr)
                archives.append(archive.read_bytes())
        self.assertEqual(archives[1], archives[0])
        self.assertEqual(archives[2], archives[0])
        self.assert_extracts(self.tmp / "large0.lzh", {"large.bin": content})

    def test_names_as_given_and_attributes(self):
        harness.write_tree(self.game, {"a.txt": b"abc" * 100, "ro.txt": b"read only\n"})
        os.chmod(self.game / "ro.txt", 0o444)
        archive = self.tmp / "names.lzh"
        result = self.lha("a", "-q2", archive, "a.txt", "data/one.bin", "ro.txt")
        self.assertEqual(result.returncode, 0, result.stderr)
        stored = [(name, fields["attribute"]) for name, fields, _ in members(archive)]
        self.assertEqual(stored, [("a.txt", 0x20), ("data/one.bin", 0x20), ("ro.txt", 0x21)])

    def test_replaces_an_existing_archive_whole(self):
        archive = self.files / "text.txt.upw"
        archive.write_bytes(b"old archive" * 100000)
        self.quillet_archive("text.txt")
        self.assertEqual([m[0] for m in members(archive)], ["data\\text.txt"])
        self.assertEqual(sorted(os.listdir(self.files)), ["text.txt.upw"])

    def test_verbosity(self):
        archive = self.tmp / "v.lzh"
        two = ["data\\one.bin", "data\\text.txt"]
        lines = {}
        for switch in ("-q0", "-q1", None, "-q2"):
            result = self.lha(*(["a", switch] if switch else ["a"]), archive, *two)
            self.assertEqual(result.returncode, 0, result.stderr)
            lines[switch] = result.stdout.splitlines()
        self.assertEqual(lines["-q2"], [])
        self.assertEqual(lines[None], lines["-q1"])
        self.assertEqual([line.split()[0] for line in lines["-q1"]], two)
        self.assertEqual(lines["-q0"][:2], lines["-q1"])
        self.assertIn("2 files", lines["-q0"][2])

    def test_failures_leave_the_old_archive_and_no_temporary(self):
        old = b"the archive before"
        cases = [
            ("missing input", ["data\\text.txt", "data\\missing.bin"],
             "can't open data\\missing.bin"),
            ("missing single input", ["data\\missing.bin"], "can't open data\\missing.bin"),
            ("unsafe name", ["..\\game\\data\\one.bin"], "inside the current folder"),
            ("absolute name", [str(self.game / "data" / "one.bin")], "inside the current folder"),
            ("drive name", ["c:one.bin"], "inside the current folder"),
            ("name too long", ["x" * 231], "1 to 230 characters"),
        ]
        for label, files, message in cases:
            with self.subTest(label):
                archive = self.tmp / "keep.lzh"
                archive.write_bytes(old)
                result = self.lha("a", "-q2", archive, *files)
                self.assertEqual(result.returncode, 1)
                self.assertIn(message, result.stderr)
                self.assertEqual(archive.read_bytes(), old)
                self.assertEqual(sorted(os.listdir(self.tmp)), ["config", "game", "keep.lzh", "updates"])

        archive = self.tmp / "readonly.lzh"
        archive.write_bytes(old)
        os.chmod(archive, 0o444)
        result = self.lha("a", "-q2", archive, "data\\one.bin")
        self.assertEqual(result.returncode, 1)
        self.assertIn("can't replace", result.stderr)
        self.assertEqual(archive.read_bytes(), old)
        self.assertFalse(os.path.exists(str(archive) + ".lhatmp"))

        result = self.lha("a", "-q2", "..\\nowhere\\x.lzh", "data\\one.bin")
        self.assertEqual(result.returncode, 1)
        self.assertIn("can't create ..\\nowhere\\x.lzh", result.stderr)

    def test_command_line_that_is_not_understood(self):
        usage = self.lha()
        self.assertEqual(usage.returncode, 2)
        for switch in ("-q0", "-q1", "-q2", "-o5", "-0", "-f", "-j<n>", "--", "LhA a", "LhA x", "LhA l",
                       "LhA t"):
            self.assertIn(switch, usage.stdout)
        self.assertEqual(self.lha("--help").returncode, 0)
        for args in (["a"], ["a", "x.lzh"], ["a", "-z", "x.lzh", "data\\one.bin"], ["q", "x.lzh"],
                     ["add", "x.lzh"], ["a", "-j0", "x.lzh", "data\\one.bin"],
                     ["a", "-j65", "x.lzh", "data\\one.bin"], ["a", "-j", "x.lzh", "data\\one.bin"]):
            with self.subTest(args):
                result = self.lha(*args)
                self.assertEqual(result.returncode, 2)
                self.assertTrue(result.stderr.startswith("LhA: "), result.stderr)
        self.assertFalse((self.game / "x.lzh").exists())

    def test_names_after_the_end_of_the_switches(self):
        harness.write_tree(self.game, {"-dash.txt": b"dash"})
        result = self.lha("a", "-q2", "--", "d.lzh", "-dash.txt")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(members(self.game / "d.lzh")[0][0], "-dash.txt")


if __name__ == "__main__":
    harness.main()

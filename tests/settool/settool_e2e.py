"""SetTool end to end: show, check against sets with one defect each (a Quillet-made set, changed
the way operators and servers break them), check --url against nginx, and info."""

import os
import shutil
import struct
import subprocess
import sys

import harness

sys.path.insert(0, str(harness.SOURCE / "tests" / "maker"))
from quillet_files import archive_checksum  # noqa: E402

HEADER = struct.Struct("<III")
RECORD = struct.Struct("<64sIIIIII")  # szFile, FileLen, ArchiveFileLen, time low/high, Checksum, FileKind
GAME = {"a.txt": b"hello\n", "data/b.bin": bytes(range(256)) * 80, "data/sub/c.txt": b"c\n"}
ARCHIVES = ["/updates/files/a%2Etxt%2Eupw", "/updates/files/data/b%2Ebin%2Eupw",
            "/updates/files/data/sub/c%2Etxt%2Eupw"]
REPLY_PATH = "Brevik/update/new_update.asp"
URL = "http://127.0.0.1/" + REPLY_PATH


def settool(*args, cwd):
    return harness.run([harness.program("SetTool"), *args], cwd=cwd)


def lines(result):
    return result.stdout.splitlines()


def edit_list(folder, header=None, records=None):
    """Rewrites setfile.lst of folder: header(h) -> h, records(list) -> list of record lists."""
    path = folder / "setfile.lst"
    data = path.read_bytes()
    h = list(HEADER.unpack_from(data, 0))
    recs = [list(RECORD.unpack_from(data, 12 + 88 * i)) for i in range(h[1])]
    h = header(h) if header else h
    recs = records(recs) if records else recs
    path.write_bytes(HEADER.pack(*h) + b"".join(RECORD.pack(*r) for r in recs) + bytes(16))


def set_record(index, **fields):
    names = ["szFile", "FileLen", "ArchiveFileLen", "low", "high", "Checksum", "FileKind"]

    def change(recs):
        for key, value in fields.items():
            recs[index][names.index(key)] = value.encode("latin-1") if key == "szFile" else value
        return recs
    return change


def rename(folder, old, new):
    edit_list(folder, records=set_record(0, szFile=new))
    (folder / "files" / (old + ".upw")).rename(folder / "files" / (new.replace("\\", "/") + ".upw"))


def slots(*names):
    return b"".join(n.encode().ljust(64, b"\0") for n in names)


def flip_a_byte(path):
    """Changes the last byte of an archive's packed data (the one before its end mark): whatever
    the encoder made of the blocks before it, the member then decodes to bytes its CRC rejects."""
    data = bytearray(path.read_bytes())
    data[-2] ^= 0x55
    path.write_bytes(bytes(data))


class SetToolTest(harness.TestCase):
    def setUp(self):
        super().setUp()
        game = harness.write_tree(self.folder("game"), GAME)
        made = harness.run([harness.program("Quillet"), "-Q"], cwd=game, stdin="")
        self.assertEqual(made.returncode, 0, made.stdout)
        self.set = self.tmp / "updates"

    def copy(self, name):
        return shutil.copytree(self.set, self.tmp / name)

    def test_show_and_a_clean_set(self):
        shown = settool("show", self.set, cwd=self.tmp)
        self.assertEqual(shown.returncode, 0, shown.stderr)
        table = lines(shown)
        self.assertEqual(table[0], "setfile.lst: SetVersion 14337, FileCount 3, ListDone 1, "
                                   "292 bytes")
        self.assertEqual([row.split()[-1] for row in table[2:5]],
                         ["a.txt", "data\\b.bin", "data\\sub\\c.txt"])
        self.assertEqual(table[5:], ["setdir.lst: 2 folders, 128 bytes", "     1 data",
                                     "     2 data\\sub"])
        # The last FILETIME Windows shows, and one past any calendar it has.
        edit_list(self.set, records=lambda r: [r[0][:3] + [0xFFFFFFFF, 0x7FFFFFFF] + r[0][5:],
                                               r[1][:3] + [0xFFFFFFFF, 0xFFFFFFFF] + r[1][5:],
                                               r[2]])
        shown = settool("show", self.set, cwd=self.tmp)
        self.assertIn(" 30828-09-14 02:48:05  a.txt", lines(shown)[2])
        self.assertIn(" 60056-05-28 05:36:10  data\\b.bin", lines(shown)[3])
        checked = settool("check", self.set, cwd=self.tmp)
        self.assertEqual((checked.returncode, lines(checked)),
                         (0, [f"{self.set}: clean, 3 files, 2 folders"]))

    def test_each_defect_is_named(self):
        a = lambda s: s / "files" / "a.txt.upw"
        a_sum = lambda s: archive_checksum(a(s).read_bytes())
        long_name = "n" * 59 + ".txt"
        cases = {
            "version": (lambda s: edit_list(s, header=lambda h: [14336, h[1], h[2]]),
                        ['setfile.lst: SetVersion 14336 is outside 14337..14590: the updater '
                         'stops with "Update data is changed."']),
            "unfinished": (lambda s: edit_list(s, header=lambda h: [h[0], h[1], 0]),
                           ["setfile.lst: ListDone is 0: the list was never finished"]),
            "cut list": (lambda s: (s / "setfile.lst").write_bytes(
                             (s / "setfile.lst").read_bytes()[:12 + 88 * 2]),
                         ["setfile.lst: 188 bytes, but FileCount 3 needs 292: the list is cut "
                          "short"]),
            "empty folder list": (lambda s: (s / "setdir.lst").write_bytes(b""), [
                "setdir.lst: empty (0 bytes): updaters that read a whole first slot refuse it; "
                "an empty list is one slot of 64 zero bytes",
                "setdir.lst: lacks the folder data that data\\b.bin needs",
                "setdir.lst: lacks the folder data\\sub that data\\sub\\c.txt needs"]),
            "nested first slot": (lambda s: (s / "setdir.lst").write_bytes(
                                      slots("data\\sub", "data")), [
                'setdir.lst: the first folder, data\\sub, is nested or holds one of :*?"<>|/\\: '
                "the updater refuses the whole list",
                "setdir.lst: folder data\\sub comes before its parent folder, or without it"]),
            "folder missing": (lambda s: (s / "setdir.lst").write_bytes(slots("data", "")),
                               ["setdir.lst: lacks the folder data\\sub that data\\sub\\c.txt "
                                "needs"]),
            "apostrophe": (lambda s: rename(s, "a.txt", "it's.txt"),
                           ["it's.txt: holds an apostrophe: the updater asks for it as %27%27, "
                            "which no server has"]),
            "0x7F": (lambda s: rename(s, "a.txt", "a\x7f.txt"),
                     ["a\x7f.txt: holds the byte 0x7F, which web servers answer with 400"]),
            "empty name": (lambda s: edit_list(s, records=set_record(0, szFile="")),
                           ["record 1: empty name"]),
            "outside": (lambda s: edit_list(s, records=set_record(0, szFile="..\\a.txt")),
                        ['..\\a.txt: reaches outside the game folder ("..", a drive, "/" or a '
                         'leading "\\")']),
            "cut name": (lambda s: edit_list(s, records=set_record(0, szFile=long_name)),
                         [f"{long_name}: no archive files\\{long_name}.upw: a name of 63 "
                          "characters, probably cut"]),
            "no archive": (lambda s: a(s).unlink(), ["a.txt: no archive files\\a.txt.upw"]),
            "checksum": (lambda s: edit_list(s, records=set_record(0, Checksum=a_sum(s) ^ 1)),
                         None),
            "file length": (lambda s: edit_list(s, records=set_record(0, FileLen=7)),
                            ["a.txt: its archive holds 6 bytes, the list says FileLen 7"]),
            "kind": (lambda s: edit_list(s, records=set_record(0, FileKind=7)),
                     ["a.txt: FileKind 7: the updater does not install it"]),
            "twice": (lambda s: edit_list(s, header=lambda h: [h[0], 4, h[2]],
                                          records=lambda r: r + [r[0]]),
                      ["a.txt: listed twice (records 1 and 4)"]),
            "damaged": (lambda s: flip_a_byte(s / "files" / "data" / "b.bin.upw"),
                        ["data\\b.bin: its archive is damaged: CRC error"]),
        }
        for label, (damage, expected) in cases.items():
            with self.subTest(label):
                broken = self.copy(label.replace(" ", "_"))
                damage(broken)
                if label == "checksum":
                    s = a_sum(broken)
                    expected = [f"a.txt: Checksum 0x{s ^ 1:X}, but the archive's is 0x{s:X}"]
                result = settool("check", broken, "--jobs", "3", cwd=self.tmp)
                self.assertEqual((result.returncode, lines(result)), (1, expected))
                self.assertIn(f"defects in {broken}", result.stderr)

    def test_member_name_taken_as_the_updater_takes_it(self):
        # The updater matches the member to szFile in any ASCII case and installs it under szFile.
        renamed = self.copy("renamed")
        rename(renamed, "a.txt", "A.TXT")
        result = settool("check", renamed, cwd=self.tmp)
        self.assertEqual((result.returncode, lines(result)),
                         (0, [f"{renamed}: clean, 3 files, 2 folders"]))
        rename(renamed, "A.TXT", "b.txt")
        result = settool("check", renamed, cwd=self.tmp)
        self.assertEqual((result.returncode, lines(result)),
                         (1, ["b.txt: its archive holds a.txt, not the listed name"]))

    def test_command_line(self):
        for args in ([], ["check"], ["check", "a", "b"], ["check", "a", "--url"],
                     ["check", "a", "--jobs", "0"], ["show"], ["frobnicate", "x"], ["info", "5"]):
            with self.subTest(args=args):
                result = settool(*args, cwd=self.tmp)
                self.assertEqual(result.returncode, 2)
                self.assertIn("Usage:", result.stderr)
        missing = settool("check", self.tmp / "nothing", cwd=self.tmp)
        self.assertEqual((missing.returncode, lines(missing)),
                         (1, ["setfile.lst: missing or unreadable"]))

    def test_info(self):
        result = subprocess.run([harness.program("SetTool"), "info", "5",
                                 "http://updates.example.org/v5"], stdout=subprocess.PIPE)
        self.assertEqual(result.returncode, 0)
        self.assertEqual(result.stdout,
                         b"UPDATE_VERSION=5\r\nUPDATE_PATH=http://updates.example.org/v5/files\r\n"
                         b"UPDATE_INFO=http://updates.example.org/v5/setfile.lst\r\n"
                         b"UPDATE_DIRINFO=http://updates.example.org/v5/setdir.lst\r\n")
        refused = {
            ("0", "http://h/u"): "the version 0 is not a positive number",
            ("-3", "http://h/u"): "the version -3 is not",
            ("5a", "http://h/u"): "the version 5a is not",
            ("2147483648", "http://h/u"): "the version 2147483648 is not",
            ("5", "http://h/u/"): 'ends in "/"',
            ("5", "http://h:8080/u"): "names a port",
            ("5", "https://h/u"): "does not begin with http://",
            ("5", "h/u"): "does not begin with http://",
            ("5", "http://h/a b"): "holds a blank",
            ("5", "http://h/" + "x" * 75): "is longer than the 89 characters",
        }
        for args, message in refused.items():
            with self.subTest(args=args):
                result = settool("info", *args, cwd=self.tmp)
                self.assertEqual((result.returncode, result.stdout), (2, ""))
                self.assertIn(message, result.stderr)

    def serve(self):
        """www/updates, a copy of the set, with the reply that SetTool info wrote beside it."""
        www = self.folder("www")
        shutil.copytree(self.set, www / "updates")
        (www / REPLY_PATH).parent.mkdir(parents=True)
        (www / REPLY_PATH).write_bytes(b"stale")
        result = settool("info", "5", "http://127.0.0.1/updates", www / REPLY_PATH, cwd=self.tmp)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue((www / REPLY_PATH).read_bytes().startswith(b"UPDATE_VERSION=5\r\n"))
        self.assertFalse((www / (REPLY_PATH + ".part")).exists())
        return www

    def test_url_clean_with_one_request_per_file(self):
        www = self.serve()
        with harness.Nginx(www) as web:
            result = settool("check", self.set, "--url", URL, cwd=self.tmp)
            self.assertEqual((result.returncode, lines(result)),
                             (0, [f"{self.set}: clean, 3 files, 2 folders, served as they are"]))
            self.assertEqual(sorted(web.requests()), sorted(
                ["/" + REPLY_PATH, "/updates/setfile.lst", "/updates/setdir.lst"] + ARCHIVES))

    def test_url_defects_named_per_file(self):
        www = self.serve()
        files = www / "updates" / "files"
        (files / "a.txt.upw").unlink()
        flip_a_byte(files / "data" / "b.bin.upw")
        (www / "updates" / "setfile.lst").write_bytes(b"old list")
        # A redirect, and a filter that drops Content-Length from its answer.
        conf = """
        location = /updates/setdir.lst { return 302 /moved/setdir.lst; }
        location = /updates/files/data/sub/c.txt.upw {
            sub_filter_types *; sub_filter "no such text" ""; }
        """
        with harness.Nginx(www, conf):
            result = settool("check", self.set, "--url", URL, cwd=self.tmp)
        at = "at http://127.0.0.1"
        self.assertEqual((result.returncode, lines(result)), (1, [
            f"setfile.lst: {at}/updates/setfile.lst: the server's copy has 8 bytes, the set's "
            "292: a stale copy?",
            f"setdir.lst: {at}/updates/setdir.lst: the server redirects (302) to "
            "http://127.0.0.1/moved/setdir.lst: the updater does not follow redirects",
            f"a.txt: {at}{ARCHIVES[0]}: the server has no such file (404 Not Found)",
            f"data\\b.bin: {at}{ARCHIVES[1]}: the server's copy differs from the set's: a stale "
            "copy?",
            f"data\\sub\\c.txt: {at}{ARCHIVES[2]}: the answer has no Content-Length: the updater "
            "cannot take it",
        ]))

    def test_url_too_long_for_the_request(self):
        # Each "." of the name is sent as "%2E": an address the server would answer, but one
        # that does not fit the updater's request.
        name = "a" + "." * 58 + "b"
        game = harness.write_tree(self.folder("long/game"), {name: b"x\n", "c.txt": b"c\n"})
        made = harness.run([harness.program("Quillet"), "-Q"], cwd=game, stdin="")
        self.assertEqual(made.returncode, 0, made.stdout)
        made_set = self.tmp / "long" / "updates"
        base = "http://127.0.0.1/" + "u" * 40
        www = self.folder("www")
        shutil.copytree(made_set, www / ("u" * 40))
        (www / REPLY_PATH).parent.mkdir(parents=True)
        made = settool("info", "5", base, www / REPLY_PATH, cwd=self.tmp)
        self.assertEqual(made.returncode, 0, made.stderr)
        with harness.Nginx(www) as web:
            result = settool("check", made_set, "--url", URL, cwd=self.tmp)
            asked = web.requests()
        url = base + "/files/a" + "%2E" * 58 + "b%2Eupw"
        self.maxDiff = None
        self.assertEqual((result.returncode, lines(result)), (1, [
            f"{name}: at {url}: the address is too long for the updater's request: no player can "
            "fetch it (shorten the name or the folder's address)"]))
        self.assertEqual(len(asked), 3 + 1, asked)  # the reply, both lists, c.txt's archive

    def test_url_holds_only_the_transfers_in_flight(self):
        # 64 archives of 2 MiB: the server's copies are judged as they come, never all kept.
        big = self.folder("big")
        game = self.folder("big/game")
        for i in range(64):  # one at a time: SetTool's peak counts what it was forked with
            (game / f"n{i:02}.bin").write_bytes(os.urandom(2 << 20))
        made = harness.run([harness.program("Quillet"), "-Q"], cwd=game, stdin="")
        self.assertEqual(made.returncode, 0, made.stdout)
        www = self.folder("www")
        shutil.copytree(big / "updates", www / "updates")
        harness.write_tree(www, {REPLY_PATH: "UPDATE_VERSION=5\r\n"
                                              "UPDATE_PATH=http://127.0.0.1/updates/files\r\n"
                                              "UPDATE_INFO=http://127.0.0.1/updates/setfile.lst\r\n"
                                              "UPDATE_DIRINFO=http://127.0.0.1/updates/setdir.lst"
                                              "\r\n"})
        with harness.Nginx(www):
            checker = subprocess.Popen([harness.program("SetTool"), "check", big / "updates",
                                        "--url", URL, "--jobs", "2"], stdout=subprocess.PIPE)
            output = checker.stdout.read()
            _, status, usage = os.wait4(checker.pid, 0)
            checker.returncode = os.waitstatus_to_exitcode(status)
            checker.stdout.close()
        self.assertEqual((checker.returncode, output),
                         (0, f"{big / 'updates'}: clean, 64 files, 0 folders, served as they are\n"
                             .encode()))
        self.assertLess(usage.ru_maxrss * 1024, 64 << 20)  # a quarter of the archives

    def test_url_reply_defects(self):
        www = self.folder("www")
        harness.write_tree(www, {REPLY_PATH: "UPDATE_VERSION=0\r\n"
                                              "UPDATE_PATH=http://127.0.0.1/updates/files/\r\n"
                                              "UPDATE_INFO=http://127.0.0.1:8080/setfile.lst\r\n"})
        with harness.Nginx(www) as web:
            result = settool("check", self.set, "--url", URL, cwd=self.tmp)
            missing = settool("check", self.set, "--url", "http://127.0.0.1/none.asp",
                              cwd=self.tmp)
            self.assertEqual(web.requests(), ["/" + REPLY_PATH, "/none.asp"])
        self.assertEqual((result.returncode, lines(result)), (1, [
            "reply: UPDATE_VERSION=0 is no positive number: the updater waits or fails",
            'reply: UPDATE_PATH=http://127.0.0.1/updates/files/ ends in "/": the updater adds '
            "its own",
            "reply: UPDATE_INFO=http://127.0.0.1:8080/setfile.lst names a port: the updater "
            "always connects to port 80",
            'reply: lacks UPDATE_DIRINFO=: the updater shows "< UP DATE INFO > fail..."',
        ]))
        self.assertEqual((missing.returncode, lines(missing)),
                         (1, ["reply: the server has no such file (404 Not Found)"]))
        nobody = settool("check", self.set, "--url", URL, cwd=self.tmp)
        self.assertEqual(lines(nobody), ["reply: cannot connect to 127.0.0.1 on port 80"])


if __name__ == "__main__":
    harness.main()

"""What the updater refuses before it installs anything, and the names it will not use: list
versions, the reply's error codes, oversized lists, a folder list whose first name is nested, and
hostile names in the file list and the folder list."""

import shutil
import struct
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import harness
from online_set import OnlineSet, info_reply, read_list, write_list

CHANGED = "Update data is changed."
COMPLETE = "Installation complete"
UNSUCCESSFUL = "Installation unsuccessful. Please try again"
INFO = "/Brevik/update/new_update.asp"


class ListChecks(OnlineSet):
    def setUp(self):
        super().setUp()
        self.publish({"data/a.txt": b"alpha", "b.txt": b"beta"})

    def fresh_player(self):
        shutil.rmtree(self.player)
        self.player.mkdir()
        shutil.rmtree(self.config)
        self.config.mkdir()

    def patch_list(self, **fields):
        data = bytearray(self.server_list.read_bytes())
        for name, offset in (("SetVersion", 0), ("FileCount", 4)):
            if name in fields:
                struct.pack_into("<I", data, offset, fields[name])
        self.server_list.write_bytes(bytes(data))

    def test_list_versions(self):
        for version, expected in ((14336, CHANGED), (14337, COMPLETE), (14590, COMPLETE),
                                  (14591, CHANGED)):
            with self.subTest(version=version):
                self.fresh_player()
                self.patch_list(SetVersion=version)
                with harness.Nginx(self.root) as web:
                    result, boxes = self.update()
                    requests = web.requests()
                self.assertEqual(boxes, [expected], result.stderr)
                if expected == CHANGED:
                    self.assertEqual(requests, [INFO, "/updates/setfile.lst"])
                    self.assertIsNone(self.registry_version())
                    self.assertFalse((self.player / "setfile.lst").exists())
                else:
                    self.assertEqual(self.registry_version(), "5")

    def test_reply_codes_and_missing_keys(self):
        cases = [
            (info_reply(version=-100), ["Update Info [0] Error"]),
            (info_reply(version=-200), ["Update Info [1] Error"]),
            (info_reply(version=-300), ["Update Info [2] Error"]),
            (info_reply(version=-7), ["< UP DATE INFO > fail..."]),
            (info_reply(omit=("UPDATE_DIRINFO=",)), ["< UP DATE INFO > fail..."]),
            (info_reply(omit=("UPDATE_VERSION=",)), ["< UP DATE INFO > fail..."]),
            ("", ["< UP DATE INFO > fail..."]),
        ]
        for reply, expected in cases:
            with self.subTest(reply=reply):
                self.fresh_player()
                self.set_reply(reply)
                with harness.Nginx(self.root) as web:
                    result, boxes = self.update()
                    self.assertEqual(web.requests(), [INFO])
                self.assertEqual(boxes, expected, result.stderr)
                self.assertIsNone(self.registry_version())

    def test_no_server(self):
        result, boxes = self.update()
        self.assertEqual(boxes, ["File not find update info"], result.stderr)

    def test_list_of_more_entries_than_a_list_holds(self):
        self.patch_list(FileCount=50001)
        with harness.Nginx(self.root) as web:
            result, boxes = self.update()
            self.assertEqual(web.requests(), [INFO, "/updates/setfile.lst"])
        self.assertEqual(boxes, [CHANGED], result.stderr)

    def test_kept_list_of_more_entries_than_a_list_holds_counts_as_none(self):
        header, records = read_list(self.server_list)
        write_list(self.player / "setfile.lst", (header[0], 50001, 1), records)
        with harness.Nginx(self.root) as web:
            result, boxes = self.update()
            self.assertEqual(len(web.requests()), 3 + 2)
        self.assertEqual(boxes, [COMPLETE], result.stderr)
        self.assertEqual((self.player / "setfile.lst").read_bytes(), self.server_list.read_bytes())

    def test_kept_list_cut_short_holds_only_its_whole_records(self):
        # The kept list claims three records and holds one: the two it lacks are not entries
        # with empty names, which a refused entry with an empty name and sum 0 would match (and
        # so be kept as).
        header, records = read_list(self.server_list)
        nameless = (bytes(64),) + records[0][1:5] + (0,) + records[0][6:]
        write_list(self.server_list, (header[0], len(records) + 1, 1), records + [nameless])
        write_list(self.player / "setfile.lst", (header[0], 3, 1), records[:1])
        with harness.Nginx(self.root) as web:
            result, boxes = self.update()
            self.assertEqual(len(web.requests()), 3 + 2)
        self.assertEqual(boxes, [UNSUCCESSFUL], result.stderr)
        _, kept = read_list(self.player / "setfile.lst")
        self.assertEqual(kept, records)

    def test_folder_list_whose_first_name_is_nested(self):
        slots = b"".join(s.encode().ljust(64, b"\0") for s in ("data\\sub", "data"))
        (self.root / "updates" / "setdir.lst").write_bytes(slots)
        with harness.Nginx(self.root) as web:
            result, boxes = self.update()
            self.assertEqual(web.requests(), [INFO, "/updates/setfile.lst", "/updates/setdir.lst"])
        self.assertEqual(boxes, [UNSUCCESSFUL], result.stderr)
        self.assertEqual(sorted(p.name for p in self.player.iterdir()),
                         ["_update.inf", "update.log", "update.tmp"])
        self.assert_logged("Folder list", "its first name holds a character")
        self.assertIsNone(self.registry_version())

    def test_hostile_names(self):
        header, records = read_list(self.server_list)
        good = records[0]
        hostile = [b"..\\x.txt", b"C:\\x.txt", b"\\x.txt", b"data\\..\\..\\x.txt", b"", b"y" * 64]
        write_list(self.server_list, (header[0], len(records) + len(hostile), 1),
                   records + [(name.ljust(64, b"\0"),) + good[1:] for name in hostile])
        slots = [b"data", b"..\\evil", b"C:\\evil", b"/evil", b"z" * 64, b"ok"]
        (self.root / "updates" / "setdir.lst").write_bytes(b"".join(s.ljust(64, b"\0")
                                                                    for s in slots))
        # A refused entry that matches a kept one: the kept entry stays in the kept list.
        previous = (hostile[0].ljust(64, b"\0"),) + good[1:3] + (good[3] - 1,) + good[4:]
        write_list(self.player / "setfile.lst", (header[0], 1, 1), [previous])
        with harness.Nginx(self.root) as web:
            result, boxes = self.update()
            archives = web.requests()[3:]
        self.assertEqual(boxes, [UNSUCCESSFUL], result.stderr)
        self.assertEqual(sorted(archives), ["/updates/files/b%2Etxt%2Eupw",
                                            "/updates/files/data/a%2Etxt%2Eupw"])
        self.assertEqual((self.player / "data/a.txt").read_bytes(), b"alpha")
        self.assertEqual((self.player / "b.txt").read_bytes(), b"beta")
        self.assertTrue((self.player / "ok").is_dir())
        self.assertEqual(sorted(p.name for p in self.tmp.iterdir()),
                         ["config", "player", "www"])
        self.assertFalse((self.player / ("z" * 64)).exists())
        # The other refused entries are left out of the kept list; the version is not recorded.
        _, kept = read_list(self.player / "setfile.lst")
        self.assertEqual(kept, records + [previous])
        self.assertIsNone(self.registry_version())

    def test_names_whose_archive_address_is_too_long(self):
        # An apostrophe is escaped to six characters. Below a longer archive address, one name's
        # address fits the updater's 255 characters but not a request (228 characters of host
        # and path); the other's escaped name does not fit at all. Neither is asked for.
        self.set_reply(info_reply(path="http://127.0.0.1/./././././updates/files"))
        header, records = read_list(self.server_list)
        good = records[0]
        names = [b"'" * 24 + b"-" * 4 + b"a" * 35, b"'" * 40 + b"a" * 23]
        write_list(self.server_list, (header[0], len(records) + len(names), 1),
                   records + [(name.ljust(64, b"\0"),) + good[1:] for name in names])
        with harness.Nginx(self.root) as web:
            result, boxes = self.update()
            archives = web.requests()[3:]
        self.assertEqual(boxes, [UNSUCCESSFUL], result.stderr)
        self.assertEqual(len(archives), 2, archives)
        self.assertEqual((self.player / "b.txt").read_bytes(), b"beta")
        for name in names:
            self.assert_logged(name.decode() + ": not installed: its archive's address is too long")
        _, kept = read_list(self.player / "setfile.lst")
        self.assertEqual(kept, records)

if __name__ == "__main__":
    harness.main()

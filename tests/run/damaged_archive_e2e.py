"""Archives that cannot be installed: one whose data the extractor finds damaged, one whose file's
folder is missing. Each download of them is a failed attempt, an installed file stays as it was
and the run ends unsuccessful."""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import harness
from online_set import OnlineSet, read_list, record_name

DAMAGED = "/updates/files/data/a%2Etxt%2Eupw"


class DamagedArchive(OnlineSet):
    def test_damaged_archive(self):
        self.publish({"data/a.txt": b"alpha " * 200, "b.txt": b"beta"})
        archive = self.root / "updates/files/data/a.txt.upw"
        data = bytearray(archive.read_bytes())
        data[data[0] + 2 + 3] ^= 0x55  # inside the packed data: the CRC no longer matches
        archive.write_bytes(bytes(data))
        harness.write_tree(self.player, {"data/a.txt": b"installed before"})
        with harness.Nginx(self.root) as web:
            result, boxes = self.update()
            requests = web.requests()
        self.assertEqual(boxes, ["Installation unsuccessful. Please try again"], result.stderr)
        self.assertEqual(requests.count(DAMAGED), 50)
        self.assertEqual((self.player / "data/a.txt").read_bytes(), b"installed before")
        self.assertEqual((self.player / "b.txt").read_bytes(), b"beta")
        _, kept = read_list(self.player / "setfile.lst")
        self.assertEqual([record_name(r) for r in kept], ["b.txt"])
        self.assertIsNone(self.registry_version())

    def test_file_whose_folder_is_missing(self):
        self.publish({"data/a.txt": b"alpha", "b.txt": b"beta"})
        (self.root / "updates/setdir.lst").write_bytes(b"other".ljust(64, b"\0"))
        with harness.Nginx(self.root) as web:
            result, boxes = self.update()
            requests = web.requests()
        self.assertEqual(boxes, ["Installation unsuccessful. Please try again"], result.stderr)
        self.assertEqual(requests.count(DAMAGED), 50)
        self.assertFalse((self.player / "data").exists())
        _, kept = read_list(self.player / "setfile.lst")
        self.assertEqual([record_name(r) for r in kept], ["b.txt"])


if __name__ == "__main__":
    harness.main()

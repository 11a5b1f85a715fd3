"""Downloads that arrive but cannot be installed, all in one run. What a new download may mend (a
damaged archive, an error page in its place) is fetched once more and then fails; what it cannot
mend (a file that cannot be written, an image or audio that does not convert) fails after one
download. Each failure leaves the old file, is logged with its reason, keeps the version
unrecorded and ends the run unsuccessful."""

import os
import shutil
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import harness
from install_kinds_e2e import make_jpeg, make_mp3
from online_set import UNSUCCESSFUL, OnlineSet, read_list, record_name, write_list

FILES = "/updates/files/"
# name in the list: (archive requests, the log's reason)
CASES = {
    "data\\a.txt": (2, "the archive is damaged: Bad table"),
    "gone.txt": (2, 'the server answered "HTTP/1.1 404 Not Found"'),
    "nofolder\\c.txt": (1, "nofolder\\c.txt could not be written: its folder is missing"),
    "locked.txt": (1, "locked.txt could not be written: the file is read-only"),
    "art\\title.bmp": (1, "the image gave no picture: not a baseline JPEG"),
    "theme.wav": (1, "decoding error: Illegal switch from single channel to stereo"),
}


def archive_path(name):
    return FILES + name.replace("\\", "/").replace(".", "%2E") + "%2Eupw"


class UnusableDownloads(OnlineSet):
    def test_each_kind_of_unusable_download(self):
        self.publish({"data/a.txt": b"alpha " * 200, "gone.txt": b"gone", "nofolder/c.txt": b"c",
                      "locked.txt": b"new", "good.txt": b"good"})
        files = self.root / "updates" / "files"
        archive = files / "data" / "a.txt.upw"
        data = bytearray(archive.read_bytes())
        data[data[0] + 2 + 3] ^= 0x55  # inside the packed data: its code tables break
        archive.write_bytes(bytes(data))
        (files / "gone.txt.upw").unlink()
        make_jpeg(self.tmp / "title.jpg", options=["-progressive"])
        make_mp3(self.tmp / "mono.mp3", channels=1)
        make_mp3(self.tmp / "stereo.mp3")
        (files / "art").mkdir()
        shutil.copy(self.tmp / "title.jpg", files / "art" / "title.bmp.upw")
        (files / "theme.wav.upw").write_bytes((self.tmp / "mono.mp3").read_bytes() +
                                              (self.tmp / "stereo.mp3").read_bytes())
        header, records = read_list(self.server_list)
        base = records[0]

        def entry(name, kind):
            return (name.ljust(64, b"\0"),) + (base[1], 0) + base[3:5] + (0xFFFFFFFF, kind)

        records += [entry(b"art\\title.bmp", 1), entry(b"theme.wav", 2)]
        write_list(self.server_list, (header[0], len(records), 1), records)
        # Folders but "nofolder".
        (self.root / "updates" / "setdir.lst").write_bytes(
            b"".join(name.ljust(64, b"\0") for name in (b"data", b"art")))
        harness.write_tree(self.player, {"data/a.txt": b"installed before", "locked.txt": b"old"})
        os.chmod(self.player / "locked.txt", 0o444)

        with harness.Nginx(self.root) as web:
            result, boxes = self.update()
            requests = web.requests()
        self.assertEqual(boxes, [UNSUCCESSFUL], result.stderr)
        decoding = [b for b in harness.message_boxes(result.stderr) if b[0] == "Decoding Error"]
        self.assertEqual(len(decoding), 1, "one box for the entry, not one per download")
        for name, (count, reason) in CASES.items():
            with self.subTest(name):
                self.assertEqual(requests.count(archive_path(name)), count)
                self.assert_logged(name, f"not installed: {reason}", f"({count} download")
        self.assertEqual(requests.count(archive_path("good.txt")), 1)
        self.assert_logged("good.txt: installed")
        self.assertEqual(self.log()[-2], "6 of 7 files not installed; the version is not recorded")
        self.assertEqual(self.log()[-1], "Installation unsuccessful")

        self.assertEqual((self.player / "data/a.txt").read_bytes(), b"installed before")
        self.assertEqual((self.player / "locked.txt").read_bytes(), b"old")
        self.assertEqual((self.player / "good.txt").read_bytes(), b"good")
        for name in ("nofolder", "art/title.bmp", "theme.wav"):
            self.assertFalse((self.player / name).exists(), name)
        _, kept = read_list(self.player / "setfile.lst")
        self.assertEqual([record_name(r) for r in kept], ["good.txt"])
        self.assertIsNone(self.registry_version())


if __name__ == "__main__":
    harness.main()

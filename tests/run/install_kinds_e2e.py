"""Entries of every install kind in one list: an archive (kind 0), a JPEG turned into the game's
bitmap (kind 1, from cjpeg), MPEG audio turned into a WAV file (kind 2, from lame), and a kind
this updater does not install (3)."""

import shutil
import struct
import subprocess
import sys
import wave
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import harness
from online_set import OnlineSet, read_list, write_list


def make_jpeg(path, width=17, height=9, options=()):
    ppm = path.with_suffix(".ppm")
    pixels = bytes((x * 15 + y * 7) & 0xFF for y in range(height) for x in range(width * 3))
    ppm.write_bytes(f"P6 {width} {height} 255\n".encode() + pixels)
    subprocess.run(["cjpeg", *options, "-outfile", str(path), str(ppm)], check=True)


def make_mp3(path, channels=2):
    source = path.with_suffix(".in.wav")
    with wave.open(str(source), "wb") as out:
        out.setnchannels(channels)
        out.setsampwidth(2)
        out.setframerate(44100)
        out.writeframes(b"".join(struct.pack("<h", (i * 37) % 2000 - 1000) * channels
                                 for i in range(4410)))
    mode = ["-m", "m"] if channels == 1 else []
    subprocess.run(["lame", "--quiet", "-b", "128", *mode, str(source), str(path)], check=True)


class InstallKinds(OnlineSet):
    def test_every_kind(self):
        self.publish({"plain.txt": b"plain"})
        files = self.root / "updates" / "files"
        make_jpeg(self.tmp / "title.jpg")
        make_mp3(self.tmp / "theme.mp3")
        (files / "art").mkdir()
        shutil.copy(self.tmp / "title.jpg", files / "art" / "title.bmp.upw")
        shutil.copy(self.tmp / "theme.mp3", files / "theme.wav.upw")
        (files / "extra.dat.upw").write_bytes(b"not installed")
        header, records = read_list(self.server_list)
        base = records[0]

        def entry(name, kind):
            return (name.ljust(64, b"\0"),) + base[1:3] + base[3:5] + (0xFFFFFFFF, kind)

        records += [entry(b"art\\title.bmp", 1), entry(b"theme.wav", 2), entry(b"extra.dat", 3)]
        write_list(self.server_list, (header[0], len(records), 1), records)
        slots = b"art".ljust(64, b"\0")
        (self.root / "updates" / "setdir.lst").write_bytes(slots)

        with harness.Nginx(self.root) as web:
            result, boxes = self.update()
            self.assertEqual(len(web.requests()), 3 + 4)
        self.assertEqual(boxes, ["Installation complete"], result.stderr)
        self.assertEqual((self.player / "plain.txt").read_bytes(), b"plain")

        bitmap = (self.player / "art" / "title.bmp").read_bytes()
        self.assertEqual(bitmap[:2], b"A8")
        width, height = struct.unpack_from("<ii", bitmap, 18)
        self.assertEqual((width, height), (17, 9))
        self.assertEqual(len(bitmap), 54 + 52 * 9)

        audio = (self.player / "theme.wav").read_bytes()
        self.assertEqual(audio[:4], b"RIFF")  # converted audio keeps its plain header
        channels, rate = struct.unpack_from("<HI", audio, 22)
        self.assertEqual((channels, rate), (2, 22050))

        self.assertFalse((self.player / "extra.dat").exists())
        self.assert_logged("extra.dat: fetched, not installed: kind 3")
        _, kept = read_list(self.player / "setfile.lst")
        self.assertEqual(kept, records)

        # A kind that installs no file is not fetched again for want of its file.
        with harness.Nginx(self.root) as web:
            result, boxes = self.update()
            self.assertEqual(len(web.requests()), 2)
        self.assertEqual(boxes, ["All files are up-to-date"], result.stderr)


if __name__ == "__main__":
    harness.main()

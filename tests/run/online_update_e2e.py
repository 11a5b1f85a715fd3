"""A whole online update from nginx of a Quillet-made set: the first run into an empty player
folder, the run that finds everything current and starts the game, the run after one file
changed on the server, and the run that restores a file the player deleted; each with its run
log."""

import os
import shutil
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import harness
from online_set import (REG_KEY, REG_ROOT, OnlineSet, SETTINGS, info_reply, read_list, scrambled,
                        settings_file, settings_text, write_list)

BMP = b"BM" + bytes(range(12)) + os.urandom(300)
TGA = bytes(range(40, 58)) + os.urandom(200)
WAV = b"RIFF" + os.urandom(400)
FILES = {
    "readme.txt": b"Varnholt\r\n",
    "data/maps/first.map": os.urandom(20000),
    "data/Pic.BMP": BMP,
    "data/img.tga": TGA,
    "wavs/step.wav": WAV,
    "sound/other.wav": WAV,
    "WavBank/Step.WAV": WAV,
    "data/xbmp": b"no dot before the last three letters: a bitmap all the same",
}
OLD_SETTINGS = ("*Graphic 3 \r\n*Sound On \r\n*ServerName Hall \r\n*Server1 10.0.0.1 \r\n"
                "*Version 4 \r\n*TestVersion 7 \r\n")
GAME_EXE = "#!/bin/sh\necho started > game_started.txt\n"


class OnlineUpdate(OnlineSet):
    def test_first_run_then_current_then_one_change(self):
        self.publish(FILES)
        harness.write_tree(self.player, {SETTINGS: settings_file(OLD_SETTINGS)})

        with harness.Nginx(self.root) as web:
            result, boxes = self.update()
            self.assertEqual(boxes, ["Installation complete"], result.stderr)
            requests = web.requests()

        self.assertEqual(requests[:3], ["/Brevik/update/new_update.asp", "/updates/setfile.lst",
                                        "/updates/setdir.lst"])
        self.assertEqual(sorted(requests[3:]), sorted([
            "/updates/files/readme%2Etxt%2Eupw", "/updates/files/data/maps/first%2Emap%2Eupw",
            "/updates/files/data/Pic%2EBMP%2Eupw", "/updates/files/data/img%2Etga%2Eupw",
            "/updates/files/wavs/step%2Ewav%2Eupw", "/updates/files/sound/other%2Ewav%2Eupw",
            "/updates/files/data/xbmp%2Eupw", "/updates/files/WavBank/Step%2EWAV%2Eupw"]))
        self.assert_installed("readme.txt", FILES["readme.txt"])
        self.assert_installed("data/maps/first.map", FILES["data/maps/first.map"])
        self.assert_installed("data/Pic.BMP", scrambled(BMP, 14, b"A8"))
        self.assert_installed("data/xbmp", scrambled(FILES["data/xbmp"], 14, b"A8"))
        self.assert_installed("data/img.tga", scrambled(TGA, 18, b"G8"))
        self.assert_installed("wavs/step.wav", b"JODO" + WAV[4:])
        self.assert_installed("sound/other.wav", WAV)
        self.assert_installed("WavBank/Step.WAV", b"JODO" + WAV[4:])
        self.assertEqual(self.registry_version(), "5")
        text = settings_text(self.player / SETTINGS)
        for line in ("*Version 5 \r\n", "*Graphic 3 \r\n", "*Sound On \r\n",
                     "*ServerName Hall \r\n", "*Server1 10.0.0.1 \r\n", "*TestVersion 7 \r\n"):
            self.assertIn(line, text)
        self.assertEqual((self.player / "setfile.lst").read_bytes(), self.server_list.read_bytes())
        self.assertFalse((self.player / "_update.inf").exists())
        self.assertTrue((self.player / "update.tmp").exists())
        self.assertFalse((self.player / "setfile.lst~new").exists())  # renamed over setfile.lst
        log = self.log()
        self.assertEqual(log[1:5], [
            "Update information asked of http://127.0.0.1/Brevik/update/new_update.asp",
            "Version 5 answered; archives below http://127.0.0.1/updates/files",
            f"File list http://127.0.0.1/updates/setfile.lst: "
            f"{self.server_list.stat().st_size} bytes fetched",
            "8 of 8 files to update"])
        self.assert_logged("data\\maps\\first.map: installed")
        self.assertEqual(log[-1], "Installation complete")
        self.assertLess((self.player / "update.log").stat().st_size, 4096)

        # Everything current, and no game to start: the log does not claim it started.
        with harness.Nginx(self.root):
            result, boxes = self.update()
        self.assertEqual(boxes, ["All files are up-to-date"], result.stderr)
        self.assertEqual(self.log()[-1], "All files are up-to-date; game.exe could not be started")

        # Everything current: nothing but the lists is fetched, and the game is started.
        harness.write_tree(self.player, {"game.exe": GAME_EXE})
        os.chmod(self.player / "game.exe", 0o755)
        self.set_reply(info_reply(version=6))
        with harness.Nginx(self.root) as web:
            result, boxes = self.update()
            self.assertEqual(boxes, ["All files are up-to-date"], result.stderr)
            self.assertEqual(web.requests(), ["/Brevik/update/new_update.asp",
                                              "/updates/setfile.lst"])
        self.assertTrue(self.wait_for(self.player / "game_started.txt"))
        self.assertEqual(self.log()[-2:], ["0 of 8 files to update",
                                           "All files are up-to-date; the game is started"])
        self.assertEqual(self.registry_version(), "6")
        self.assertIn("*Version 6 \r\n", settings_text(self.player / SETTINGS))
        self.assertFalse((self.player / "_update.inf").exists())

        # One file changed on the server: only its archive is fetched.
        changed = os.urandom(20001)
        self.publish({"data/maps/first.map": changed})
        (self.player / "game_started.txt").unlink()
        with harness.Nginx(self.root) as web:
            result, boxes = self.update()
            self.assertEqual(boxes, ["Installation complete"], result.stderr)
            self.assertEqual(web.requests()[3:], ["/updates/files/data/maps/first%2Emap%2Eupw"])
        self.assert_installed("data/maps/first.map", changed)
        self.assertEqual((self.player / "setfile.lst").read_bytes(), self.server_list.read_bytes())
        time.sleep(0.2)
        self.assertFalse((self.player / "game_started.txt").exists())

        # The player deleted one file and edited another: only the deleted one is fetched.
        (self.player / "data/Pic.BMP").unlink()
        harness.write_tree(self.player, {"readme.txt": b"my own notes"})
        with harness.Nginx(self.root) as web:
            result, boxes = self.update()
            self.assertEqual(web.requests()[3:], ["/updates/files/data/Pic%2EBMP%2Eupw"])
        self.assertEqual(boxes, ["Installation complete"], result.stderr)
        self.assert_installed("data/Pic.BMP", scrambled(BMP, 14, b"A8"))
        self.assert_installed("readme.txt", b"my own notes")
        self.assertIn("1 of 8 files to update", self.log())

    def test_game_without_folders(self):
        # Quillet writes one empty slot; sets of older Quillets hold an empty file.
        self.publish({"readme.txt": b"Varnholt\r\n"})
        setdir = self.root / "updates/setdir.lst"
        self.assertEqual(setdir.read_bytes(), bytes(64))
        for folders in [bytes(64), b""]:
            with self.subTest(size=len(folders)):
                shutil.rmtree(self.player)
                self.player.mkdir()
                setdir.write_bytes(folders)
                with harness.Nginx(self.root) as web:
                    result, boxes = self.update()
                    self.assertEqual(web.requests()[2:], ["/updates/setdir.lst",
                                                          "/updates/files/readme%2Etxt%2Eupw"])
                self.assertEqual(boxes, ["Installation complete"], result.stderr)
                self.assert_installed("readme.txt", b"Varnholt\r\n")
                self.assert_logged("Folder list", "empty" if not folders else "fetched")

    def test_names_differing_in_case_from_the_kept_list_are_current(self):
        self.publish({"Data/File.txt": b"x" * 50})
        with harness.Nginx(self.root):
            self.assertEqual(self.update()[1], ["Installation complete"])
        # The kept list names the file in other letters: the same file.
        header, records = read_list(self.player / "setfile.lst")
        lowered = [(r[0].lower(),) + r[1:] for r in records]
        write_list(self.player / "setfile.lst", header, lowered)
        with harness.Nginx(self.root):
            self.assertEqual(self.update()[1], ["All files are up-to-date"])

    def test_kept_list_that_cannot_be_replaced(self):
        # The files are installed all the same; the log says why the next run fetches them again.
        self.publish({"readme.txt": b"first"})
        with harness.Nginx(self.root):
            self.assertEqual(self.update()[1], ["Installation complete"])
        kept = self.player / "setfile.lst"
        before = kept.read_bytes()
        kept.chmod(0o444)
        self.publish({"readme.txt": b"second"})
        with harness.Nginx(self.root):
            self.assertEqual(self.update()[1], ["Installation complete"])
        self.assert_installed("readme.txt", b"second")
        self.assertEqual(kept.read_bytes(), before)
        self.assert_logged("setfile.lst could not be written", "fetches again")
        self.assertEqual(self.log()[-1], "Installation complete")

    def test_version_that_cannot_be_recorded_in_the_registry(self):
        # A file where the key's folder would be: the run completes, and the log says what was
        # not recorded.
        key = harness.registry_file(REG_ROOT, REG_KEY)
        key.parent.parent.mkdir(parents=True)
        key.parent.write_bytes(b"")
        self.publish({"readme.txt": b"first"})
        with harness.Nginx(self.root):
            self.assertEqual(self.update()[1], ["Installation complete"])
        self.assertIsNone(self.registry_version())
        self.assert_logged("registry value Version", "could not be set")
        self.assertEqual(self.log()[-1], "Installation complete")

    def wait_for(self, path, timeout=5):
        deadline = time.monotonic() + timeout
        while not path.exists():
            if time.monotonic() > deadline:
                return False
            time.sleep(0.02)
        return True


if __name__ == "__main__":
    harness.main()

"""Faults of the player's disk and of the player during an update from version 1 to version 2:
a read-only installed file, the disk full during a download and during the write of each install
kind (a small tmpfs in a mount namespace of this test's own), the updater killed mid-run, and the
player's cancel at every wait. Each checks what the player sees and what is left in the game folder, and
that the next run completes the installation."""

import os
import shutil
import subprocess
import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from fault_set import in_mount_namespace

MOUNT_NAMESPACE = in_mount_namespace()

import harness
from fault_set import (CANCELLED, INFO_PATH, QUESTION, UNSUCCESSFUL, V1, V2, FaultSet,
                       archive_path, installed_form)
from online_set import Updater, read_list, record_name, write_list

A = archive_path("v2", "data/a.txt")
C = archive_path("v2", "c.txt")
NOISE = archive_path("v2", "data/noise.bin")
BIG = archive_path("v2", "data/sub/big.txt")


class DiskAndPlayerFaults(FaultSet):
    def test_read_only_installed_file(self):
        target = self.player / "data/a.txt"
        target.chmod(0o444)
        result, boxes = self.update()
        self.assertEqual(boxes, UNSUCCESSFUL, result.stderr)
        self.assertEqual(self.server.requests(A), 1)  # a new download cannot mend it
        self.assertEqual(target.read_bytes(), V1["data/a.txt"])
        self.check_installation()
        target.chmod(0o644)
        self.assert_completes()

    def full_disk(self, free):
        """Makes the player folder a 4 MB tmpfs holding the installed files and a filler that
        leaves free bytes; returns the filler."""
        if not MOUNT_NAMESPACE:
            self.skipTest("no mount namespace")
        saved = self.tmp / "saved"
        self.player.rename(saved)
        self.player.mkdir()
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=4m", "tmpfs", str(self.player)],
                       check=True)
        self.addCleanup(self.release_disk)
        subprocess.run(["cp", "-a", f"{saved}/.", str(self.player)], check=True)
        filler = self.player / "filler"
        stat = os.statvfs(self.player)
        filler.write_bytes(bytes(stat.f_bavail * stat.f_frsize - free))
        return filler

    def release_disk(self):
        subprocess.run(["umount", "-l", str(self.player)], stderr=subprocess.DEVNULL)
        shutil.rmtree(self.tmp / "saved", ignore_errors=True)

    def test_disk_full_from_the_start(self):
        # Not even the server list can be saved.
        filler = self.full_disk(0)
        result, boxes = self.update()
        self.assertEqual(boxes, UNSUCCESSFUL, result.stderr)
        self.assertEqual((self.player / "setfile.lst").read_bytes(),
                         (self.www / "v1/updates/setfile.lst").read_bytes())
        filler.unlink()
        self.check_installation()
        self.assert_completes()

    def test_disk_full_during_a_download(self):
        # Room for every file but the large archive, which cannot be downloaded.
        filler = self.full_disk(400_000)
        result, boxes = self.update()
        self.assertEqual(boxes, UNSUCCESSFUL, result.stderr)
        self.assertEqual(self.server.requests(NOISE), 1)  # a new download cannot mend it
        self.assertIn("could not be saved as update.tmp (is the disk full?)",
                      (self.player / "update.log").read_text(encoding="latin-1"))
        self.assertFalse((self.player / "data/noise.bin").exists())
        self.assertEqual((self.player / "data/sub/big.txt").read_bytes(), V2["data/sub/big.txt"])
        filler.unlink()
        self.check_installation()
        self.assert_completes()

    def test_disk_full_during_an_extraction(self):
        # Room for the small archive of the large text, not for the text itself.
        filler = self.full_disk(100_000)
        result, boxes = self.update()
        self.assertEqual(boxes, UNSUCCESSFUL, result.stderr)
        self.assertEqual(self.server.requests(BIG), 1)
        self.assertEqual((self.player / "data/sub/big.txt").read_bytes(), V1["data/sub/big.txt"])
        self.assertEqual((self.player / "c.txt").read_bytes(), V2["c.txt"])
        filler.unlink()
        self.check_installation()
        self.assert_completes()

    def one_entry_behind(self, rel):
        """The player folder at version 2 but for rel, which is still at version 1 (its file and
        its record in the kept list): the update fetches and writes rel alone."""
        shutil.rmtree(self.player)
        shutil.copytree(self.reference, self.player, symlinks=True)
        (self.player / "update.tmp").unlink(missing_ok=True)
        (self.player / rel).write_bytes((self.template / rel).read_bytes())
        name = rel.replace("/", "\\")
        old = next(r for r in self.lists["v1"] if record_name(r) == name)
        header, records = read_list(self.www / "v2/updates/setfile.lst")
        write_list(self.player / "setfile.lst", header,
                   [old if record_name(r) == name else r for r in records])

    def test_disk_full_during_each_kinds_write(self):
        # Room for the lists and the download, not for the file made of it: the old file stays
        # byte for byte, no part of the new one is left, and the kept list keeps the old entry.
        for kind, rel in [(0, "data/sub/big.txt"), (1, "art/splash.bmp"),
                          (2, "sound/theme.wav")]:
            with self.subTest(kind=kind):
                self.release_disk()
                self.reset_player()
                self.one_entry_behind(rel)
                free = (self.www / "v2/updates/files" / (rel + ".upw")).stat().st_size + 48_000
                self.assertGreater((self.reference / rel).stat().st_size, free + 16_000)
                filler = self.full_disk(free)
                result, boxes = self.update()
                self.assertEqual(boxes, UNSUCCESSFUL, result.stderr)
                self.assertTrue((self.player / rel).read_bytes() ==
                                (self.template / rel).read_bytes(), f"{rel} is not the old file")
                filler.unlink()
                self.check_installation()
                self.assert_completes()

    def wait_for_request(self, path, timeout=20):
        deadline = time.monotonic() + timeout
        while self.server.requests(path) == 0:
            self.assertLess(time.monotonic(), deadline, f"no request of {path}")
            time.sleep(0.02)

    def test_killed_mid_run(self):
        # Killed while the large archive is on its way, after the first files were installed:
        # what was installed stays whole, and the kept list is still the one of version 1.
        self.misbehave(NOISE, "stall")
        updater = Updater(self.player)
        self.wait_for_request(NOISE)
        time.sleep(0.2)
        updater.process.kill()
        updater.finish()
        self.assertEqual((self.player / "setfile.lst").read_bytes(),
                         (self.www / "v1/updates/setfile.lst").read_bytes())
        self.assertIsNone(self.registry_version())
        self.assertEqual((self.player / "data/a.txt").read_bytes(), V2["data/a.txt"])
        self.check_installation()
        self.assert_completes()

    def test_cancel_at_every_wait(self):
        # (wait, path that stalls until the cancel): the reply, the server list, the folder
        # list, an archive download.
        waits = [("reply", "/" + INFO_PATH, "silent"), ("server list", "/v2/updates/setfile.lst", "stall"),
                 ("folder list", "/v2/updates/setdir.lst", "stall"), ("archive", C, "stall")]
        for wait, path, fault in waits:
            with self.subTest(wait=wait):
                self.reset_player()
                self.misbehave(path, fault)
                updater = Updater(self.player)
                self.wait_for_request(path)
                updater.interrupt()
                updater.wait_for_box(1)
                updater.answer("y\n")
                updater.finish()
                self.assertEqual(updater.boxes(), CANCELLED)
                self.assertIsNone(self.registry_version())
                self.assertEqual((self.player / "setfile.lst").read_bytes(),
                                 (self.www / "v1/updates/setfile.lst").read_bytes())
                self.check_installation()
                self.assert_completes()


if __name__ == "__main__":
    harness.main()

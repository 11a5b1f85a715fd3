"""The updater at a shell: its exit status for each way a run ends, the usage text for any
argument (nothing touched), SIGTERM and SIGHUP as a confirmed cancel, and the refusal of a
configured host with a port."""

import os
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import harness
from online_set import INFO_PATH, OnlineSet, Updater, info_reply, serve_folder

CANCELLED = ["Installation cancel", "Installation unsuccessful. Please try again"]


class ExitStatus(OnlineSet):
    def setUp(self):
        super().setUp()
        self.publish({"data/a.txt": b"alpha" * 100, "b.txt": b"beta" * 100})

    def test_status_tells_how_the_run_ended(self):
        cases = [
            # (what the server does, boxes, status)
            ("installs", ["Installation complete"], 0),
            ("finds everything current", ["All files are up-to-date"], 0),
            ("refuses an archive", ["Installation unsuccessful. Please try again"], 1),
            ("replies with an error code", ["Update Info [0] Error"], 1),
        ]
        with harness.Nginx(self.root):
            for what, boxes, status in cases:
                if what == "refuses an archive":
                    (self.player / "setfile.lst").unlink()
                    (self.root / "updates/files/b.txt.upw").unlink()
                if what == "replies with an error code":
                    self.set_reply(info_reply(version=-100))
                result, shown = self.update()
                self.assertEqual(shown, boxes, what)
                self.assertEqual(result.returncode, status, what)
        result, shown = self.update()  # no server: the query cannot even connect
        self.assertEqual((shown, result.returncode), (["File not find update info"], 1))

    def test_sigterm_and_sighup_cancel_without_asking(self):
        # A server that takes the query and never answers: without a signal the run would wait
        # for good (the query has no time limit).
        for sig in (signal.SIGTERM, signal.SIGHUP):
            with harness.ScriptServer(serve_folder(self.root, ["/" + INFO_PATH], 60),
                                      header_timeout=60) as server:
                updater = Updater(self.player)
                deadline = time.monotonic() + 10
                while not server.requests:
                    self.assertLess(time.monotonic(), deadline)
                    time.sleep(0.02)
                updater.process.stdin.close()  # the end of input would answer No
                updater.process.send_signal(sig)
                self.assertEqual(updater.finish(timeout=5), 3, sig)
                self.assertEqual(updater.boxes(), CANCELLED, sig)
            self.assertFalse((self.player / "setfile.lst").exists())

    def test_any_argument_prints_the_usage_and_touches_nothing(self):
        (self.player / "game.bin").write_bytes(b"not even a package")
        with harness.Nginx(self.root) as web:
            for args in (["--help"], ["-h"], ["install"], ["", "x"]):
                result = harness.run([harness.program("updater")] + args, cwd=self.player)
                self.assertEqual(result.returncode, 2, args)
                self.assertTrue(result.stderr.startswith("usage: updater\n"), result.stderr)
                self.assertIn("current folder", result.stderr)
                self.assertEqual(result.stdout, "")
            self.assertEqual(web.requests(), [])
        self.assertEqual(sorted(p.name for p in self.player.iterdir()), ["game.bin"])
        self.assertEqual((self.player / "game.bin").read_bytes(), b"not even a package")


class ConfigureCheck(harness.TestCase):
    def test_host_with_a_port_is_refused(self):
        # 200 characters: with the query's path the request would not fit the client's buffer.
        for host in ("127.0.0.1:8080", "updates.example.org:80", "a b", "a/b", "h" * 200):
            with tempfile.TemporaryDirectory(dir=self.tmp) as build:
                result = subprocess.run(
                    ["cmake", "-S", str(harness.SOURCE), "-B", build, "-G", "Ninja",
                     f"-DVARNHOLT_UPDATE_HOST={host}"],
                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT, encoding="latin-1",
                    env=dict(os.environ))
                self.assertNotEqual(result.returncode, 0, host)
                self.assertIn("VARNHOLT_UPDATE_HOST must be a host name", result.stdout, host)


if __name__ == "__main__":
    harness.main()

"""The player's cancel (the dialog's close request: SIGINT on posix) answered No and Yes, while
the update information, the folder list and an archive are on their way."""

import sys
import time
from urllib.parse import unquote
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import harness
from online_set import INFO_PATH, OnlineSet, Updater, serve_folder

QUESTION = "Do you wish to cancel installation?"
CANCELLED = ["Installation cancel", "Installation unsuccessful. Please try again"]


class Cancel(OnlineSet):
    def setUp(self):
        super().setUp()
        self.publish({"data/a.txt": b"alpha" * 100, "b.txt": b"beta" * 100})

    def wait_for_request(self, server, path, timeout=10):
        deadline = time.monotonic() + timeout
        while not any(unquote(r.decode("latin-1")).startswith(f"GET {path} ")
                      for r in server.requests):
            self.assertLess(time.monotonic(), deadline, server.requests)
            time.sleep(0.02)

    def cancel_while(self, stalled):
        """Starts the updater against a server that stalls on the path stalled, answers the
        question No and then Yes; returns the updater's message texts."""
        with harness.ScriptServer(serve_folder(self.root, [stalled])) as server:
            updater = Updater(self.player)
            self.wait_for_request(server, stalled)
            updater.interrupt()
            updater.wait_for_box(1)
            updater.answer("n\n")
            time.sleep(0.3)
            self.assertIsNone(updater.process.poll())  # No: the run goes on
            updater.interrupt()
            updater.wait_for_box(2)
            updater.answer("y\n")
            self.assertEqual(updater.finish(), 3, "the exit status of a cancelled run")
            return updater.boxes()

    def test_cancel_while_waiting_for_the_reply(self):
        self.assertEqual(self.cancel_while("/" + INFO_PATH), [QUESTION, QUESTION] + CANCELLED)
        self.assertIsNone(self.registry_version())
        self.assertFalse((self.player / "setfile.lst").exists())

    def test_cancel_while_the_folder_list_stalls(self):
        self.assertEqual(self.cancel_while("/updates/setdir.lst"),
                         [QUESTION, QUESTION] + CANCELLED)
        self.assertFalse((self.player / "data").exists())

    def test_cancel_while_an_archive_stalls(self):
        self.assertEqual(self.cancel_while("/updates/files/b.txt.upw"),
                         [QUESTION, QUESTION] + CANCELLED)
        self.assertEqual(self.log()[-1], "Installation cancelled by the player")
        self.assertIsNone(self.registry_version())
        self.assertFalse((self.player / "setfile.lst").exists())
        self.assertTrue((self.player / "_update.inf").exists())


if __name__ == "__main__":
    harness.main()

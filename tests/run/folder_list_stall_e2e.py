"""A folder list whose transfer stops halfway: it is given up by the downloads' stall rule (more
than 10 idle ticks and 10 seconds without data) and the run ends unsuccessful."""

import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import harness
from online_set import OnlineSet, serve_folder


class FolderListStall(OnlineSet):
    def test_stalled_folder_list_is_given_up(self):
        self.publish({"data/a.txt": b"alpha"})
        with harness.ScriptServer(serve_folder(self.root, ["/updates/setdir.lst"], 40)):
            start = time.monotonic()
            result, boxes = self.update(timeout=40)
            elapsed = time.monotonic() - start
        self.assertEqual(boxes, ["Installation unsuccessful. Please try again"], result.stderr)
        self.assertGreater(elapsed, 10)
        self.assertLess(elapsed, 20)
        self.assertFalse((self.player / "data").exists())


if __name__ == "__main__":
    harness.main()

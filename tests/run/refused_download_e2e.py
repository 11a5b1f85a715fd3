"""A download that the server refuses every time, a transfer failure: it keeps its 50 attempts,
the run goes on with the other files, ends unsuccessful without recording the version and logs
why, and the next run fetches only that file."""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import harness
from online_set import SETTINGS, OnlineSet, read_list, record_name, settings_file

REFUSED = "/updates/files/data/a%2Etxt%2Eupw"


class RefusedDownload(OnlineSet):
    def test_refused_fifty_times_then_fetched_alone(self):
        self.publish({"data/a.txt": b"alpha", "b.txt": b"beta", "c.txt": b"gamma"})
        settings = settings_file("*Version 4 \r\n*ServerName Hall \r\n")
        harness.write_tree(self.player, {SETTINGS: settings})
        # 444: nginx closes the connection without any reply.
        refuse = "location = /updates/files/data/a.txt.upw { return 444; }"
        with harness.Nginx(self.root, extra_conf=refuse) as web:
            result, boxes = self.update()
            requests = web.requests()
        self.assertEqual(boxes, ["Installation unsuccessful. Please try again"], result.stderr)
        self.assertEqual(requests.count(REFUSED), 50)
        self.assert_logged("data\\a.txt: not installed: "
                           "127.0.0.1 closed the connection without a complete reply",
                           "(50 downloads")
        self.assertEqual((self.player / "b.txt").read_bytes(), b"beta")
        self.assertEqual((self.player / "c.txt").read_bytes(), b"gamma")
        self.assertFalse((self.player / "data/a.txt").exists())
        self.assertIsNone(self.registry_version())
        self.assertEqual((self.player / SETTINGS).read_bytes(), settings)
        _, kept = read_list(self.player / "setfile.lst")
        self.assertEqual(sorted(record_name(r) for r in kept), ["b.txt", "c.txt"])

        with harness.Nginx(self.root) as web:
            result, boxes = self.update()
            self.assertEqual(web.requests()[3:], [REFUSED])
        self.assertEqual(boxes, ["Installation complete"], result.stderr)
        self.assertEqual((self.player / "data/a.txt").read_bytes(), b"alpha")
        self.assertEqual(self.registry_version(), "5")
        self.assertEqual((self.player / "setfile.lst").read_bytes(), self.server_list.read_bytes())


if __name__ == "__main__":
    harness.main()

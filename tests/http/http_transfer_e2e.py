"""The HTTP client against a real nginx and a scripted server on 127.0.0.1:80, driven by
http_probe through the hidden main window, its pump and the transfer timer."""

import os
import random
import shutil
import tempfile
import time
from pathlib import Path

import harness


def probe(args, cwd, timeout=60):
    """Runs http_probe; returns (exit status, {key: value})."""
    result = harness.run([harness.program("http_probe")] + list(args), cwd=cwd, timeout=timeout)
    values = {}
    for line in result.stdout.splitlines():
        key, sep, value = line.partition("=")
        if sep:
            values[key] = value
    return result.returncode, values


INFO = ("UPDATE_VERSION={version}\r\n"
        "UPDATE_PATH=http://127.0.0.1/files\r\n"
        "UPDATE_INFO=http://127.0.0.1/setfile.lst   \r\n"
        "UPDATE_DIRINFO=http://127.0.0.1/setdir.lst\r\n")


class NginxTransfers(harness.TestCase):
    """Memory and file transfers from one nginx."""

    @classmethod
    def setUpClass(cls):
        cls.root = Path(tempfile.mkdtemp(prefix="varnholt-http-"))
        rng = random.Random(5)
        cls.files = {f"f{n}.bin": rng.randbytes(n) for n in (1, 65535, 65536, 65537)}
        cls.files["f0.bin"] = b""
        cls.files["big.bin"] = rng.randbytes(10 * 1024 * 1024)
        padding = "x" * 70000 + "\r\n"
        info = {
            "all.asp": INFO.format(version=5),
            "nodir.asp": INFO.format(version=5).replace("UPDATE_DIRINFO", "UPDATE_DIRXNFO"),
            "e100.asp": INFO.format(version=-100),
            "e200.asp": INFO.format(version=-200),
            "e300.asp": INFO.format(version=-300),
            "e7.asp": INFO.format(version=-7),
            "trail.asp": INFO.format(version="12abc"),
            "lower.asp": INFO.format(version=5).lower(),
            "empty.asp": "",
            "late.asp": padding + INFO.format(version=5),
            "early.asp": INFO.format(version=5) + padding,
            "header.asp": INFO.format(version=5),
        }
        harness.write_tree(cls.root, {**cls.files, **{"info/" + k: v for k, v in info.items()}})
        conf = 'location = /info/header.asp { add_header X-Info "UPDATE_VERSION=9"; }\n'
        cls.web = harness.Nginx(cls.root, extra_conf=conf)
        cls.web.__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.web.__exit__(None, None, None)
        shutil.rmtree(cls.root, ignore_errors=True)

    def query(self, name, *extra):
        return probe(["query", f"http://127.0.0.1/info/{name}", *extra], self.tmp)

    def test_reply_keys_and_codes(self):
        cases = [
            ("all.asp", 5), ("nodir.asp", -1), ("e100.asp", -100), ("e200.asp", -200),
            ("e300.asp", -300), ("e7.asp", -7), ("trail.asp", 12), ("lower.asp", -1),
            ("empty.asp", -1), ("late.asp", -1), ("early.asp", 5),
            ("header.asp", 9),  # a header line that holds a key comes first
        ]
        for name, version in cases:
            with self.subTest(name):
                status, out = self.query(name)
                self.assertEqual(status, 0, out)
                self.assertEqual(int(out["UpdateVersion"]), version)
        status, out = self.query("all.asp")
        self.assertEqual(out["szUpdatePath"], "http://127.0.0.1/files")
        self.assertEqual(out["szUpdateInfo"], "http://127.0.0.1/setfile.lst")  # trimmed
        self.assertEqual(out["szUpdateDirInfo"], "http://127.0.0.1/setdir.lst")
        status, out = self.query("nodir.asp")
        self.assertEqual(out["szUpdateDirInfo"], "")  # a missing key leaves its text alone

    def test_reply_over_buffer_is_cut(self):
        saved = self.tmp / "reply.txt"
        status, out = self.query("late.asp", "--save", saved)
        self.assertEqual(status, 0)
        reply = saved.read_bytes()
        self.assertEqual(len(reply), 65536)
        self.assertTrue(reply.startswith(b"HTTP/1.1 200 OK\r\n"))
        self.assertIn(b"\r\n\r\n" + b"x" * 1000, reply)

    def test_query_tries_next_url_when_one_cannot_open(self):
        status, out = probe(["query", "http://127.0.0.1:80/info/all.asp",
                             "http://no-such-host.invalid/x", "http://127.0.0.1/info/e200.asp"],
                            self.tmp)
        self.assertEqual((status, out["server"], out["path"]), (0, "127.0.0.1", "/info/e200.asp"))
        self.assertEqual(out["UpdateVersion"], "-200")
        status, out = probe(["query", "http://127.0.0.1:80/x", "http:///x", "http://a b/x"],
                            self.tmp)
        self.assertEqual((status, out["opened"]), (3, "0"))

    def fetch(self, url, target="out.bin", *extra):
        return probe(["fetch", url, target, *extra], self.tmp)

    def test_files_byte_for_byte(self):
        for name, data in self.files.items():
            with self.subTest(name):
                target = self.tmp / "out.bin"
                target.write_bytes(b"old content that is longer than one byte")
                status, out = self.fetch(f"http://127.0.0.1/{name}")
                self.assertEqual((status, out["ended"]), (0, "1"), out)
                if data:
                    self.assertEqual(int(out["HttpDownLen"]), len(data))
                    self.assertEqual(target.read_bytes(), data)
                else:
                    # Nothing to write: a failed download, the old file untouched.
                    self.assertEqual(out["HttpDownLen"], "0")

    def test_error_page_is_saved_as_the_body(self):
        status, out = self.fetch("http://127.0.0.1/missing.bin")
        page = (self.tmp / "out.bin").read_bytes()
        self.assertEqual(int(out["HttpDownLen"]), len(page))
        self.assertIn(b"404 Not Found", page)

    def test_hosts(self):
        status, out = self.fetch("http://localhost/f65537.bin")
        self.assertEqual(int(out["HttpDownLen"]), 65537)
        status, out = self.fetch("127.0.0.1/f1.bin")
        self.assertEqual(int(out["HttpDownLen"]), 1)
        for url in ("http://127.0.0.1:80/f1.bin", "http://127.0.0.300/f1.bin",
                    "http://no-such-host.invalid/f1.bin", "/f1.bin"):
            with self.subTest(url):
                self.assertEqual(self.fetch(url), (3, {"opened": "0"}))

    def test_request_size_limit(self):
        # "GET  HTTP/1.0\r\nHost: \r\n\r\n\r\n" and a zero leave 228 bytes of 256.
        path = "/" + "p" * (228 - len("127.0.0.1") - 1)
        status, out = self.fetch("http://127.0.0.1" + path)
        self.assertEqual(out["opened"], "1")
        self.assertIn(path, self.web.requests())
        self.assertEqual(self.fetch("http://127.0.0.1" + path + "p"), (3, {"opened": "0"}))
        self.assertEqual(self.fetch("http://127.0.0.1/f1.bin", "n" * 128), (3, {"opened": "0"}))

    def test_target_that_cannot_be_written(self):
        status, out = self.fetch("http://127.0.0.1/f65536.bin", "no\\such\\folder.bin")
        self.assertEqual((out["ended"], out["HttpDownLen"]), ("1", "0"))
        ro = self.tmp / "ro.bin"
        ro.write_bytes(b"keep")
        os.chmod(ro, 0o444)
        status, out = self.fetch("http://127.0.0.1/f65536.bin", "ro.bin")
        self.assertEqual((out["ended"], out["HttpDownLen"]), ("1", "0"))
        self.assertEqual(ro.read_bytes(), b"keep")
        status, out = self.fetch("http://127.0.0.1/f65537.bin", "out.bin", "--fail-writes")
        self.assertEqual((out["ended"], out["HttpDownLen"]), ("1", "0"))


class ScriptedTransfers(harness.TestCase):
    """Replies a real server would rarely send: stalls, early closes, odd headers."""

    def serve(self, handler, target="out.bin", timeout_ms=10000, url="http://127.0.0.1/x"):
        with harness.ScriptServer(handler) as server:
            status, out = probe(["fetch", url, target, "--timeout", str(timeout_ms)], self.tmp)
        self.requests = server.requests
        return status, out

    def test_request_text(self):
        status, out = self.serve(lambda c, r: c.send(harness.http_response(b"abc")))
        self.assertEqual(out["HttpDownLen"], "3")
        self.assertIn(self.requests[0], (b"GET /x HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n",
                                         b"GET /x HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n\r\n"))

    def test_header_without_usable_length_ends_at_once(self):
        for length in (False, "-5", "abc", 0):
            with self.subTest(length):
                target = self.tmp / "out.bin"
                if target.exists():
                    target.unlink()
                def reply(c, r, length=length):
                    c.send(harness.http_response(b"body bytes", content_length=length))
                    c.stall(5)
                start = time.monotonic()
                status, out = self.serve(reply)
                self.assertEqual((status, out["ended"], out["HttpDownLen"]), (0, "1", "0"))
                self.assertLess(time.monotonic() - start, 3)
                self.assertFalse(target.exists())

    def test_header_split_across_reads(self):
        body = bytes(range(256)) * 3
        response = harness.http_response(body)
        end = response.index(b"\r\n\r\n")
        for cut in (10, end + 1, end + 2, end + 3):
            with self.subTest(cut=cut):
                def reply(c, r, cut=cut):
                    c.send(response[:cut])
                    time.sleep(0.3)
                    c.send(response[cut:])
                status, out = self.serve(reply)
                self.assertEqual(int(out["HttpDownLen"]), len(body))
                self.assertEqual((self.tmp / "out.bin").read_bytes(), body)

    def test_bytes_behind_the_body_are_not_written(self):
        response = harness.http_response(b"0123456789", content_length=4) + b"tail"
        status, out = self.serve(lambda c, r: c.send(response))
        self.assertEqual(out["HttpDownLen"], "4")
        self.assertEqual((self.tmp / "out.bin").read_bytes(), b"0123")

    def test_stall_is_probed_by_the_timer(self):
        body = os.urandom(200000)
        response = harness.http_response(body)
        def reply(c, r):
            c.send(response[:100000])
            c.stall(2.6)
            c.send(response[100000:])
        status, out = self.serve(reply)
        self.assertEqual((status, int(out["HttpDownLen"])), (0, len(body)))
        self.assertGreaterEqual(int(out["maxIdleCount"]), 1)
        self.assertEqual((self.tmp / "out.bin").read_bytes(), body)

    def test_early_close_keeps_the_transfer_running(self):
        response = harness.http_response(b"a" * 1000)
        def reply(c, r):
            c.send(response[:-500])
            c.close()
        status, out = self.serve(reply, timeout_ms=2500)
        self.assertEqual((status, out["ended"]), (4, "0"))
        self.assertEqual((out["ContentLength"], out["BodyLen"]), ("1000", "500"))
        self.assertGreaterEqual(int(out["maxIdleCount"]), 1)
        self.assertEqual(out["freed"], "1")

    def test_query_ends_when_the_server_closes(self):
        def reply(c, r):
            c.send_pieces(b"HTTP/1.0 200 OK\r\n\r\n" + INFO.format(version=77).encode(), 20, 0.05)
        with harness.ScriptServer(reply):
            status, out = probe(["query", "http://127.0.0.1/q"], self.tmp)
        self.assertEqual((status, out["UpdateVersion"]), (0, "77"))


if __name__ == "__main__":
    harness.main()

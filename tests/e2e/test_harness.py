"""The harness itself: nginx, the script server, the registry reader and message-box parsing."""

import os
import socket
import time
import urllib.request

import harness


def fetch(path, timeout=5):
    with urllib.request.urlopen(f"http://127.0.0.1{path}", timeout=timeout) as reply:
        return reply.status, reply.read()


def raw_get(path, timeout=5):
    """Sends a GET and returns every byte until the server closes."""
    with socket.create_connection(("127.0.0.1", 80), timeout=timeout) as sock:
        sock.sendall(f"GET {path} HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n\r\n".encode())
        data = b""
        while True:
            chunk = sock.recv(65536)
            if not chunk:
                return data
            data += chunk


class HarnessTest(harness.TestCase):
    def test_nginx_serves_a_folder_and_logs_requests(self):
        root = harness.write_tree(self.folder("www"), {
            "Brevik/update/new_update.asp": "UPDATE_VERSION=5\r\n",
            "files/data/x.bmp.upw": b"\x00\x01archive",
        })
        with harness.Nginx(root) as web:
            self.assertEqual(fetch("/Brevik/update/new_update.asp"), (200, b"UPDATE_VERSION=5\r\n"))
            self.assertEqual(fetch("/files/data/x%2Ebmp.upw")[1], b"\x00\x01archive")
            with self.assertRaises(urllib.error.HTTPError):
                fetch("/missing")
            self.assertEqual(web.requests(),
                             ["/Brevik/update/new_update.asp", "/files/data/x%2Ebmp.upw", "/missing"])
            self.assertEqual(web.log_entries()[2][2], 404)
            # The harness's own request that tells it the log is complete, left out of the above.
            self.assertIn(f"GET {harness._LOG_MARK} 204", (web.tmp / "access.log").read_text())

    def test_nginx_extra_conf(self):
        root = self.folder("www")
        with harness.Nginx(root, extra_conf="location /teapot { return 418; }"):
            reply = raw_get("/teapot")
            self.assertTrue(reply.startswith(b"HTTP/1.1 418"), reply)

    def test_script_server_pieces_without_length(self):
        def handler(conn, request):
            conn.send_pieces(harness.http_response("abcdefghij", content_length=False), 7, 0.05)

        with harness.ScriptServer(handler) as server:
            start = time.monotonic()
            reply = raw_get("/x")
            self.assertGreaterEqual(time.monotonic() - start, 0.1)
        self.assertEqual(reply, b"HTTP/1.0 200 OK\r\n\r\nabcdefghij")
        self.assertEqual(len(server.requests), 1)
        self.assertTrue(server.requests[0].startswith(b"GET /x HTTP/1.0\r\n"))

    def test_script_server_early_close_and_stall(self):
        def handler(conn, request):
            if b"/close" in request:
                conn.send(b"HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\nshort")
                conn.close()
            else:
                conn.stall(0.3)

        with harness.ScriptServer(handler):
            self.assertTrue(raw_get("/close").endswith(b"short"))
            start = time.monotonic()
            self.assertEqual(raw_get("/stall"), b"")
            self.assertGreaterEqual(time.monotonic() - start, 0.25)

    def test_script_server_reports_handler_errors(self):
        def handler(conn, request):
            raise ValueError("scripted failure")

        with self.assertRaises(ValueError):
            with harness.ScriptServer(handler):
                raw_get("/")

    def test_registry_store_as_written_by_the_platform(self):
        probe = harness.program("platform-probe")
        key = r"SOFTWARE\Ostrane\Varnholt"
        result = harness.run([probe, "regset", "HKEY_LOCAL_MACHINE", key, "Version", 'say "7"\\'],
                             cwd=self.tmp)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(harness.registry_value("HKEY_LOCAL_MACHINE", key, "version"), 'say "7"\\')
        self.assertEqual(harness.registry_value("HKEY_LOCAL_MACHINE", key.lower(), "Version"),
                         'say "7"\\')
        self.assertIsNone(harness.registry_value("HKEY_LOCAL_MACHINE", key, "Other"))
        self.assertIsNone(harness.registry_value("HKEY_CURRENT_USER", key, "Version"))
        self.assertTrue(str(harness.registry_file("HKEY_LOCAL_MACHINE", key)).startswith(str(self.config)))

    def test_message_boxes_on_standard_error(self):
        probe = harness.program("platform-probe")
        result = harness.run([probe, "box", "Varnholt installation", "Installation complete", "ok"],
                             cwd=self.tmp)
        self.assertEqual(harness.message_boxes(result.stderr),
                         [("Varnholt installation", "Installation complete")])
        self.assertEqual(result.stdout.strip(), "1")
        for answer, expected in (("y\n", "6"), ("yes\n", "6"), ("n\n", "7"), ("maybe\n", "7"),
                                 (None, "7")):
            result = harness.run([probe, "box", "Q", "Do you wish to cancel installation?", "yesno"],
                                 cwd=self.tmp, stdin=answer)
            self.assertEqual(result.stdout.strip(), expected, answer)
            self.assertEqual(harness.message_boxes(result.stderr),
                             [("Q", "Do you wish to cancel installation?")])

    def test_box_asks_on_the_terminal_when_standard_error_cannot_show_it(self):
        import fcntl, pty, subprocess, termios
        probe = harness.program("platform-probe")
        env = dict(os.environ, XDG_CONFIG_HOME=str(self.config))
        for kind, key, result in (("ok", "\r", "1"), ("yesno", "y", "6"), ("yesno", "n", "7")):
            master, slave = pty.openpty()
            with open(self.tmp / "stderr.txt", "w+b") as err:
                process = subprocess.Popen(
                    [str(probe), "box", "C", "Go on?", kind], cwd=self.tmp, env=env, stdin=slave,
                    stdout=subprocess.PIPE, stderr=err, start_new_session=True,
                    preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))
                os.close(slave)
                shown = b""
                deadline = time.monotonic() + 10
                while b"[C] Go on?" not in shown:
                    self.assertLess(time.monotonic(), deadline, shown)
                    shown += os.read(master, 1024)
                self.assertIsNone(process.poll(), "the box waits for its answer")
                os.write(master, key.encode())
                out, _ = process.communicate(timeout=10)
                os.close(master)
                err.seek(0)
                self.assertEqual(out.decode().strip(), result, (kind, key))
                self.assertEqual(harness.message_boxes(err.read().decode())[0][0], "C")

    def test_signals_are_the_dialogs_close_request(self):
        # SIGINT asks whether to cancel; SIGTERM and SIGHUP cancel as if the player had said Yes.
        probe = harness.program("platform-probe")
        import subprocess, signal
        env = dict(os.environ, XDG_CONFIG_HOME=str(self.config))
        question = [("Varnholt installation", "Do you wish to cancel installation?")]
        for sig, asks in ((signal.SIGINT, True), (signal.SIGTERM, False), (signal.SIGHUP, False)):
            process = subprocess.Popen([str(probe), "dialog", "1000"], cwd=self.tmp, env=env,
                                       stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                       stderr=subprocess.PIPE, encoding="latin-1")
            time.sleep(0.3)
            process.send_signal(sig)
            time.sleep(0.3)
            if asks:
                self.assertIsNone(process.poll(), "the close request asks first")
            else:
                self.assertIsNotNone(process.poll(), f"{sig!r} ends the run at once")
            out, err = process.communicate("y\n", timeout=10)
            self.assertEqual(out.strip(), "cancelled", sig)
            self.assertEqual(harness.message_boxes(err), question if asks else [], sig)

    def test_run_is_isolated_per_test(self):
        result = harness.run(["sh", "-c", 'echo "$XDG_CONFIG_HOME"'], cwd=self.tmp)
        self.assertEqual(result.stdout.strip(), str(self.config))
        self.assertEqual(harness.run(["sh", "-c", "exit 3"], cwd=self.tmp).returncode, 3)
        self.assertEqual(harness.run(["cat"], cwd=self.tmp, stdin="\xe9t\xe9").stdout, "\xe9t\xe9")
        self.assertEqual(harness.message_boxes("noise\n[A b] c d\n[] 1Error\n"),
                         [("A b", "c d"), ("", "1Error")])


if __name__ == "__main__":
    harness.main()

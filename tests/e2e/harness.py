"""Shared harness of the end-to-end tests: the real programs, a real nginx, a scriptable server.

Every e2e test is a Python script registered with varnholt_e2e_test() (tests/CMakeLists.txt). ctest
runs it through tests/e2e/netns, so it is inside a private network namespace with loopback up, as
root of its own user namespace, and may serve on 127.0.0.1 port 80. Write tests with unittest and
end the script with ``harness.main()``.

Paths
    SOURCE              the source tree (env VARNHOLT_SOURCE; default: two folders up from here)
    BIN                 the built programs (env VARNHOLT_BIN; default: SOURCE/build/bin)
    TEST_BIN            the built test programs (env VARNHOLT_TEST_BIN; default: test-bin beside
                        BIN)
    program(name)       BIN/name, or TEST_BIN/name for a test program, e.g. program("updater"),
                        program("Quillet"), program("platform-probe"); raises when it was not
                        built
    TESTDATA            SOURCE/../shared/testdata when it exists, else None

Per-test folders
    class TestCase(unittest.TestCase)
        setUp makes self.tmp (a fresh temp folder, removed after the test unless the env has
        VARNHOLT_KEEP_TMP=1) and self.config (self.tmp/"config"), and makes self.config the
        XDG_CONFIG_HOME of every run() in the test, so the registry store is the test's own.
        self.folder(name) makes and returns self.tmp/name.
    config_home()       the XDG_CONFIG_HOME of run() (the current test's, or a temp folder of the
                        process when no TestCase is running); set_config_home(path) changes it.
    write_tree(root, {"a/b.txt": b"..."})  writes files (bytes or str), making folders;
                        returns root.
    set_mtime(path, seconds)               sets a file's modification time (epoch seconds).

Running a program
    run(args, cwd, stdin=None, timeout=60, env=None) -> subprocess.CompletedProcess
        args: list (str or Path items). stdin: None (no input: standard input is /dev/null, so
        a Yes/No box reads No) or a str fed as the input. env: extra variables over the
        current environment. stdout and stderr are text, decoded as Latin-1 (every byte kept).
        XDG_CONFIG_HOME is config_home(). Raises subprocess.TimeoutExpired after timeout
        seconds (the program is killed).
    message_boxes(stderr_text) -> [(caption, text), ...]
        the message boxes the posix backend wrote to standard error, one line each:
        "[<caption>] <text>" (line breaks inside the text are written as "\\n").
    registry_value(root, key_path, value_name, config=None) -> str or None
        a value of the posix registry store ("HKEY_LOCAL_MACHINE", r"SOFTWARE\\Ostrane\\Varnholt",
        "Version"); None when the key or value is missing. config defaults to config_home().
    registry_file(root, key_path, config=None) -> Path   the store's file of a key.

Servers (127.0.0.1 port 80; one at a time)
    with Nginx(root, extra_conf="", connections=64) as web:
        nginx serving the folder root; extra_conf is inserted into its server block (e.g.
        "location /x { return 404; }"); connections is its worker_connections. Its prefix, pid, logs and temp paths are in a temp
        folder; it has `user root root;`. Entering waits until it accepts connections.
        web.requests() -> ["/path?query", ...]   request URIs as sent, in order (access log)
        web.log_entries() -> [(method, uri, status), ...]
        web.error_log() -> str
    with ScriptServer(handler) as server:
        a threaded TCP server; for each connection handler(conn, request) runs in its own
        thread, where request is the bytes received up to the blank line that ends the header
        (or all received bytes when the peer stopped sending). After the handler returns the
        connection is closed (if the handler has not closed it).
        server.requests -> [bytes, ...]   the requests in order of arrival
        server.errors   -> exceptions raised by handlers (re-raised when the block exits)
        conn.send(data)                       sends all of data (bytes or str)
        conn.send_pieces(data, size, delay)   sends data in pieces of size bytes, sleeping
                                              delay seconds before each piece after the first
        conn.stall(seconds)                   sends nothing for that long (ends early when the
                                              server stops or the peer closes)
        conn.close()                          closes the connection now (an early close)
        conn.reset()                          closes it with a TCP reset
        conn.peer_closed()                    True when the peer has closed its end
    http_response(body, status="200 OK", headers=(), content_length=True) -> bytes
        an HTTP/1.0 response; content_length=False omits Content-Length, an int states a
        different one.
    wait_for_port(port=80, timeout=10)  waits until 127.0.0.1:port accepts connections.

run_bench_in_netns(bin_folder)   for a benchmark script started by hand: re-runs it inside
         tests/e2e/netns unless it runs there, then takes its programs from bin_folder.
main()   unittest.main() with verbosity 2; refuses to run outside tests/e2e/netns unless the
         env has VARNHOLT_ALLOW_HOST_NET=1.
"""

import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from pathlib import Path

SOURCE = Path(os.environ.get("VARNHOLT_SOURCE", Path(__file__).resolve().parents[2]))
BIN = Path(os.environ.get("VARNHOLT_BIN", SOURCE / "build" / "bin"))
TEST_BIN = Path(os.environ.get("VARNHOLT_TEST_BIN", BIN.parent / "test-bin"))
TESTDATA = (SOURCE.parent / "shared" / "testdata") if (SOURCE.parent / "shared" / "testdata").is_dir() else None
HOST = "127.0.0.1"
PORT = 80


def program(name):
    """The path of a built program of BIN, or of a test program of TEST_BIN."""
    # Test programs first: a build folder made before they moved may hold stale copies in BIN.
    for folder in (TEST_BIN, BIN):
        if (folder / name).exists():
            return folder / name
    raise FileNotFoundError(f"{name} has not been built in {BIN} or {TEST_BIN}")


# Per-test folders and the configuration home.

_config_home = None
_process_tmp = None


def _keep_tmp():
    return os.environ.get("VARNHOLT_KEEP_TMP") == "1"


def config_home():
    """The XDG_CONFIG_HOME given to every run()."""
    global _config_home, _process_tmp
    if _config_home is None:
        if _process_tmp is None:
            _process_tmp = Path(tempfile.mkdtemp(prefix="varnholt-e2e-"))
        _config_home = _process_tmp / "config"
        _config_home.mkdir(parents=True, exist_ok=True)
    return _config_home


def set_config_home(path):
    global _config_home
    _config_home = Path(path) if path is not None else None
    if _config_home is not None:
        _config_home.mkdir(parents=True, exist_ok=True)


class TestCase(unittest.TestCase):
    """A test with its own temp folder (self.tmp) and registry store (self.config)."""

    def setUp(self):
        super().setUp()
        self.tmp = Path(tempfile.mkdtemp(prefix="varnholt-e2e-"))
        self.config = self.tmp / "config"
        self.config.mkdir()
        set_config_home(self.config)
        self.addCleanup(self._cleanup_tmp)

    def _cleanup_tmp(self):
        set_config_home(None)
        if _keep_tmp():
            print(f"kept {self.tmp}", file=sys.stderr)
        else:
            shutil.rmtree(self.tmp, ignore_errors=True)

    def folder(self, name):
        path = self.tmp / name
        path.mkdir(parents=True, exist_ok=True)
        return path


def write_tree(root, files):
    """Writes {relative posix path: bytes or str} below root, making folders."""
    root = Path(root)
    for rel, content in files.items():
        path = root / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        if isinstance(content, str):
            content = content.encode("latin-1")
        path.write_bytes(content)
    return root


def set_mtime(path, seconds):
    os.utime(path, (seconds, seconds))


# Running programs.

def run(args, cwd, stdin=None, timeout=60, env=None):
    """Runs a program to its end; returns the CompletedProcess (text, Latin-1)."""
    full_env = dict(os.environ)
    full_env["XDG_CONFIG_HOME"] = str(config_home())
    if env:
        full_env.update({k: str(v) for k, v in env.items()})
    return subprocess.run(
        [str(a) for a in args],
        cwd=str(cwd),
        input=stdin,
        stdin=subprocess.DEVNULL if stdin is None else None,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        encoding="latin-1",
        timeout=timeout,
        env=full_env,
    )


# A box line always starts a line of its own, even after the archive reader's progress dots
# (which go to standard error without a line end).
_BOX_LINE = re.compile(r"^\[([^\]\n]*)\] (.*)$")


def message_boxes(stderr_text):
    """[(caption, text), ...] of the "[<caption>] <text>" lines of standard error."""
    boxes = []
    for line in stderr_text.splitlines():
        match = _BOX_LINE.match(line)
        if match:
            boxes.append((match.group(1), match.group(2)))
    return boxes


# The posix registry store (platform/posix/system.cpp, README.md "Registry store").

def _encode_component(component):
    out = []
    for i, byte in enumerate(component.encode("latin-1")):
        c = chr(byte)
        if "A" <= c <= "Z":
            c = c.lower()
        if ("a" <= c <= "z") or ("0" <= c <= "9") or c in " _-" or (c == "." and i > 0):
            out.append(c)
        else:
            out.append("%%%02X" % ord(c))
    return "".join(out)


def registry_file(root, key_path, config=None):
    config = Path(config) if config is not None else config_home()
    parts = [p for p in key_path.split("\\") if p]
    path = config / "varnholt" / "registry" / _encode_component(root)
    for part in parts[:-1]:
        path = path / _encode_component(part)
    return path / (_encode_component(parts[-1]) + ".reg")


def _unquote(line, pos):
    if pos >= len(line) or line[pos] != '"':
        return None, pos
    pos += 1
    out = []
    while pos < len(line):
        c = line[pos]
        pos += 1
        if c == '"':
            return "".join(out), pos
        if c == "\\" and pos < len(line):
            e = line[pos]
            pos += 1
            out.append("\n" if e == "n" else "\r" if e == "r" else e)
        else:
            out.append(c)
    return None, pos


def registry_value(root, key_path, value_name, config=None):
    """A string value of the posix registry store, or None."""
    path = registry_file(root, key_path, config)
    if not path.exists():
        return None
    for line in path.read_bytes().decode("latin-1").splitlines():
        if not line or line.startswith("["):
            continue
        if line.startswith("@"):
            name, pos = "", 1
        else:
            name, pos = _unquote(line, 0)
            if name is None:
                continue
        if pos >= len(line) or line[pos] != "=":
            continue
        text, _ = _unquote(line, pos + 1)
        if text is not None and name.lower() == (value_name or "").lower():
            return text
    return None


# Servers.

def wait_for_port(port=PORT, timeout=10.0, process=None):
    """Waits until 127.0.0.1:port accepts a connection; raises after timeout seconds."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            with socket.create_connection((HOST, port), timeout=1):
                return
        except OSError:
            if process is not None and process.poll() is not None:
                raise RuntimeError(f"server exited with status {process.returncode}")
            if time.monotonic() > deadline:
                raise TimeoutError(f"nothing accepts connections on {HOST}:{port}")
            time.sleep(0.05)


# A location of the harness's own, asked for to learn that nginx has logged what came before it.
_LOG_MARK = "/.varnholt-log-mark"

_NGINX_CONF = """\
user root root;
daemon off;
master_process on;
worker_processes 1;
error_log {tmp}/error.log info;
pid {tmp}/nginx.pid;
events {{ worker_connections {connections}; }}
http {{
    default_type application/octet-stream;
    log_format varnholt '$request_method $request_uri $status';
    access_log {tmp}/access.log varnholt;
    client_body_temp_path {tmp}/client_body;
    proxy_temp_path {tmp}/proxy;
    fastcgi_temp_path {tmp}/fastcgi;
    uwsgi_temp_path {tmp}/uwsgi;
    scgi_temp_path {tmp}/scgi;
    sendfile off;
    keepalive_timeout 0;
    server {{
        listen {host}:{port};
        server_name _;
        root {root};
        location = {mark} {{ return 204; }}
{extra}
    }}
}}
"""


class Nginx:
    """A real nginx serving a folder on 127.0.0.1:80 for the time of a with block."""

    def __init__(self, root, extra_conf="", port=PORT, connections=64):
        self.root = Path(root).resolve()
        self.extra_conf = extra_conf
        self.connections = connections
        self.port = port
        self.tmp = None
        self.process = None

    def __enter__(self):
        nginx = shutil.which("nginx") or "/usr/sbin/nginx"
        self.tmp = Path(tempfile.mkdtemp(prefix="varnholt-nginx-"))
        (self.tmp / "logs").mkdir()
        conf = self.tmp / "nginx.conf"
        conf.write_text(_NGINX_CONF.format(tmp=self.tmp, host=HOST, port=self.port,
                                           root=self.root, extra=self.extra_conf,
                                           connections=self.connections, mark=_LOG_MARK))
        self.process = subprocess.Popen(
            [nginx, "-p", str(self.tmp), "-c", str(conf), "-e", str(self.tmp / "error.log")],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        try:
            wait_for_port(self.port, 10, self.process)
        except Exception as error:
            self._stop()
            raise RuntimeError(f"nginx did not start: {error}\n{self.error_log()}") from None
        return self

    def _stop(self):
        if self.process is not None and self.process.poll() is None:
            self.process.send_signal(signal.SIGQUIT)
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        if self.process is not None and self.process.stderr:
            self.process.stderr.close()

    def __exit__(self, *exc):
        self._stop()
        if not _keep_tmp():
            shutil.rmtree(self.tmp, ignore_errors=True)
        return False

    def log_entries(self):
        # nginx logs a request once it has finished it, which can be a moment after the client
        # saw the end of the reply, and longer on a busy machine. Its one worker takes requests
        # in turn, so a request of our own made now is logged after every reply already sent:
        # wait for it, then for the log to stand still (a client that went away mid-reply is
        # logged when nginx notices).
        log = self.tmp / "access.log"
        read = lambda: log.read_text(encoding="latin-1") if log.exists() else ""
        mark = f" {_LOG_MARK} "
        try:
            with socket.create_connection((HOST, self.port), timeout=10) as sock:
                sock.sendall(f"GET {_LOG_MARK} HTTP/1.0\r\n\r\n".encode())
                while sock.recv(4096):
                    pass
            deadline = time.monotonic() + 10
            while mark not in read() and time.monotonic() < deadline:
                time.sleep(0.02)
        except OSError:
            pass  # no answer: the standing-still rule alone
        text = None
        deadline = time.monotonic() + 2
        while time.monotonic() < deadline:
            again = read()
            if again == text:
                break
            text = again
            time.sleep(0.1)
        entries = []
        for line in text.splitlines():
            parts = line.split(" ")
            if len(parts) >= 3 and mark not in line:
                entries.append((parts[0], " ".join(parts[1:-1]), int(parts[-1])))
        return entries

    def requests(self):
        return [uri for _, uri, _ in self.log_entries()]

    def error_log(self):
        log = self.tmp / "error.log" if self.tmp else None
        return log.read_text(encoding="latin-1") if log and log.exists() else ""


def http_response(body, status="200 OK", headers=(), content_length=True):
    """An HTTP/1.0 response as bytes."""
    if isinstance(body, str):
        body = body.encode("latin-1")
    lines = [f"HTTP/1.0 {status}"]
    if content_length is True:
        lines.append(f"Content-Length: {len(body)}")
    elif content_length is not False and content_length is not None:
        lines.append(f"Content-Length: {content_length}")
    lines.extend(headers)
    return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1") + body


class Connection:
    """One accepted connection of a ScriptServer, as its handler sees it."""

    def __init__(self, sock, server):
        self.sock = sock
        self.server = server
        self.closed = False

    def send(self, data):
        if isinstance(data, str):
            data = data.encode("latin-1")
        self.sock.sendall(data)

    def send_pieces(self, data, size, delay):
        if isinstance(data, str):
            data = data.encode("latin-1")
        for i in range(0, len(data), max(1, size)):
            if i > 0 and delay > 0:
                time.sleep(delay)
            self.sock.sendall(data[i:i + size])

    def peer_closed(self):
        try:
            self.sock.setblocking(False)
            try:
                data = self.sock.recv(1, socket.MSG_PEEK)
                return data == b""
            except BlockingIOError:
                return False
            finally:
                self.sock.setblocking(True)
        except OSError:
            return True

    def stall(self, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline and not self.server.stopping.is_set():
            if self.peer_closed():
                return
            time.sleep(0.02)

    def close(self):
        if not self.closed:
            self.closed = True
            try:
                self.sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            self.sock.close()

    def reset(self):
        if not self.closed:
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
            self.closed = True
            self.sock.close()


class ScriptServer:
    """A threaded TCP server on 127.0.0.1:80 whose handler(conn, request) scripts each reply."""

    def __init__(self, handler, port=PORT, header_timeout=5.0):
        self.handler = handler
        self.port = port
        self.header_timeout = header_timeout
        self.requests = []
        self.errors = []
        self.stopping = threading.Event()
        self._lock = threading.Lock()
        self._threads = []
        self._listener = None
        self._accept_thread = None

    def __enter__(self):
        self._listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self._listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self._listener.bind((HOST, self.port))
        self._listener.listen(64)
        self._listener.settimeout(0.1)
        self._accept_thread = threading.Thread(target=self._accept_loop, daemon=True)
        self._accept_thread.start()
        return self

    def _accept_loop(self):
        while not self.stopping.is_set():
            try:
                sock, _ = self._listener.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            thread = threading.Thread(target=self._serve, args=(sock,), daemon=True)
            with self._lock:
                self._threads.append(thread)
            thread.start()

    def _read_request(self, sock):
        sock.settimeout(self.header_timeout)
        data = b""
        try:
            while b"\r\n\r\n" not in data:
                chunk = sock.recv(65536)
                if not chunk:
                    break
                data += chunk
        except socket.timeout:
            pass
        sock.settimeout(None)
        return data

    def _serve(self, sock):
        conn = Connection(sock, self)
        try:
            request = self._read_request(sock)
            with self._lock:
                self.requests.append(request)
            self.handler(conn, request)
        except (BrokenPipeError, ConnectionResetError):
            pass  # the client went away: that is the client's business
        except Exception as error:  # noqa: BLE001 - reported at exit
            with self._lock:
                self.errors.append(error)
        finally:
            conn.close()

    def __exit__(self, exc_type, exc, tb):
        self.stopping.set()
        self._listener.close()
        self._accept_thread.join(5)
        with self._lock:
            threads = list(self._threads)
        for thread in threads:
            thread.join(10)
        if exc_type is None and self.errors:
            raise self.errors[0]
        return False


def run_bench_in_netns(bin_folder):
    global BIN, TEST_BIN
    if os.environ.get("VARNHOLT_IN_NETNS") != "1":
        netns = str(SOURCE / "tests" / "e2e" / "netns")
        os.execv(netns, [netns, sys.executable] + sys.argv)
    BIN = Path(bin_folder).resolve()
    TEST_BIN = BIN.parent / "test-bin"
    os.environ["VARNHOLT_BIN"] = str(BIN)


def main():
    if os.environ.get("VARNHOLT_IN_NETNS") != "1" and os.environ.get("VARNHOLT_ALLOW_HOST_NET") != "1":
        print("harness: run end-to-end tests through tests/e2e/netns (or ctest); "
              "set VARNHOLT_ALLOW_HOST_NET=1 to run on the host's network", file=sys.stderr)
        sys.exit(2)
    unittest.main(verbosity=2)

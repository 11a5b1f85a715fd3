"""The updater at a terminal, as a player sees it: its whole output (standard input, output and
error all on one pseudo-terminal) rendered by a terminal emulator (pyte), and the final screen
checked: the log of the run above, one panel at the bottom (one line on a narrow terminal), the
overall bar full, the box lines at the start of their lines; Esc and Ctrl-C asking to cancel."""

import fcntl
import os
import pty
import signal
import struct
import subprocess
import sys
import termios
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
try:
    import pyte
except ImportError:  # a Python of its own (pyenv, venv) does not see Debian's python3-pyte
    sys.path.append("/usr/lib/python3/dist-packages")
    import pyte

import harness
from online_set import INFO_PATH, OnlineSet, serve_folder

TITLE = "[Varnholt installation] "


class Terminal:
    """The updater on a pseudo-terminal of cols x rows that is its controlling terminal."""

    def __init__(self, cwd, cols, rows):
        master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
        env = dict(os.environ, XDG_CONFIG_HOME=str(harness.config_home()), TERM="xterm")

        def controlling_terminal():
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)

        self.process = subprocess.Popen([str(harness.program("updater"))], cwd=str(cwd),
                                        stdin=slave, stdout=slave, stderr=slave, env=env,
                                        start_new_session=True, preexec_fn=controlling_terminal)
        os.close(slave)
        self.master = master
        self.cols, self.rows = cols, rows
        self.output = bytearray()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        while True:
            try:
                data = os.read(self.master, 65536)
            except OSError:
                return
            if not data:
                return
            self.output += data

    def wait_for(self, text, count=1, timeout=20):
        deadline = time.monotonic() + timeout
        while bytes(self.output).count(text.encode()) < count:
            if time.monotonic() > deadline:
                raise AssertionError(f"no {count} x {text!r} in {bytes(self.output)[-2000:]!r}")
            time.sleep(0.02)

    def type(self, keys):
        os.write(self.master, keys.encode())

    def finish(self, timeout=20):
        status = self.process.wait(timeout)
        self._reader.join(5)
        os.close(self.master)
        return status

    def screen(self):
        """The final screen's lines, trailing blanks removed."""
        screen = pyte.Screen(self.cols, self.rows)
        pyte.ByteStream(screen).feed(bytes(self.output))
        return [line.rstrip() for line in screen.display]


# Enough files that the overall bar is full before the last one (its steps add up to the full
# width early), which it must stay.
FILES = {f"data/file{i:02}.txt": f"file {i}\n".encode() * 50 for i in range(59)}
# Incompressible and over 700 KB: its progress dots run past the width of the terminal.
FILES["big.bin"] = os.urandom(900 * 1024)


class AtTheTerminal(OnlineSet):
    def setUp(self):
        super().setUp()
        self.publish(FILES)

    def run_to_the_end(self, cols, rows):
        with harness.Nginx(self.root):
            term = Terminal(self.player, cols, rows)
            term.wait_for(TITLE + "Installation complete")
            term.type("\r")
            self.assertEqual(term.finish(), 0)
        return term.screen()

    def assert_log(self, lines):
        text = "\n".join(lines)
        for name in FILES:
            self.assertEqual(text.count("Extracting " + name.replace("/", "\\") + " "), 1,
                             f"{name} once in the log:\n{text}")
        # The big file's dots fill the rest of its line and the next rows; nothing overwrote them.
        start = next(i for i, line in enumerate(lines) if line.startswith("Extracting big.bin "))
        end = next(i for i in range(start + 1, len(lines)) if lines[i].startswith("Extracting"))
        self.assertEqual("".join(lines[start:end]), "Extracting big.bin " + "." * 113, text)
        box = [line for line in lines if TITLE in line]
        self.assertEqual(len(box), 1, text)
        self.assertTrue(box[0].startswith(TITLE + "Installation com"), text)
        self.assertNotIn(".\n\n", text, "no empty line between the log and the box")

    def test_wide_terminal_keeps_the_log_above_one_panel(self):
        lines = self.run_to_the_end(80, 80)
        self.assert_log(lines)
        text = "\n".join(lines)
        self.assertEqual(text.count("= Varnholt English installation ="), 1, text)
        shown = [line for line in lines if line]
        # The panel is the last thing on the screen, below the log and the box line.
        self.assertEqual(shown[-1], "=" * 48, text)
        overall, file_bar = shown[-3], shown[-2]
        self.assertEqual(overall, " [" + "#" * 44 + "]", text)
        self.assertTrue(file_bar.startswith(" [") and file_bar.endswith("]"), text)
        box_row = next(i for i, line in enumerate(shown) if TITLE in line)
        panel_row = next(i for i, line in enumerate(shown) if line.startswith("= Varnholt"))
        self.assertLess(box_row, panel_row)

    def test_narrow_terminal_gets_the_one_line_panel(self):
        lines = self.run_to_the_end(40, 80)
        self.assert_log(lines)
        text = "\n".join(lines)
        self.assertNotIn("=====", text)
        shown = [line for line in lines if line]
        self.assertTrue(shown[-1].startswith("[" + "#" * 10 + "]"), text)
        self.assertLessEqual(max(len(line) for line in lines), 40)
        self.assertEqual(sum(line.startswith("[#") or line.startswith("[.") for line in shown), 1,
                         text)

    def test_esc_asks_and_a_second_ctrl_c_answers_yes(self):
        question = TITLE + "Do you wish to cancel installation?"
        with harness.ScriptServer(serve_folder(self.root, ["/" + INFO_PATH], 60),
                                  header_timeout=60) as server:
            term = Terminal(self.player, 80, 30)
            deadline = time.monotonic() + 10
            while not server.requests:
                self.assertLess(time.monotonic(), deadline)
                time.sleep(0.02)
            term.type("\x1b")
            term.wait_for(question)
            term.type("n")
            time.sleep(0.3)
            self.assertIsNone(term.process.poll(), "No: the run goes on")
            term.type("\x03")  # Ctrl-C asks again ...
            term.wait_for(question, 2)
            term.type("\x03")  # ... and a second one while the question is open is Yes
            term.wait_for(TITLE + "Installation cancel")
            term.type("\r")
            term.wait_for(TITLE + "Installation unsuccessful")
            term.type("\r")
            self.assertEqual(term.finish(), 3)
        lines = [line for line in term.screen() if TITLE in line]
        self.assertEqual([line.split("  (")[0] for line in lines],
                         [question, question, TITLE + "Installation cancel",
                          TITLE + "Installation unsuccessful. Please try again"])


if __name__ == "__main__":
    harness.main()

"""The setup dialog's cancel question and the updater's message boxes, on the posix backend
(boxes are lines "[caption] text" on standard error; answers come from standard input)."""

import harness

TITLE = "Varnholt installation"
ASK = (TITLE, "Do you wish to cancel installation?")


class SetupDialog(harness.TestCase):
    def test_no_keeps_the_run_yes_ends_it(self):
        result = harness.run([harness.program("setup_probe"), "cancel"], self.tmp, stdin="n\ny\n")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout.splitlines(), ["quit=0 window=1", "quit=1 window=0"])
        self.assertEqual(harness.message_boxes(result.stderr), [ASK, ASK])

    def test_message_box_texts(self):
        result = harness.run([harness.program("setup_probe"), "boxes"], self.tmp, stdin="y\n")
        self.assertEqual(result.stdout.splitlines(), ["ask=1"])
        texts = [
            "Do you wish to cancel installation?",
            "Installation cancel",
            "Installation complete",
            "All files are up-to-date",
            "Installation unsuccessful. Please try again",
            "Update Info [0] Error",
            "Update Info [1] Error",
            "Update Info [2] Error",
            "File not find update info",
            "Update data is changed.",
            "< UP DATE INFO > fail...",
        ]
        self.assertEqual(harness.message_boxes(result.stderr), [(TITLE, t) for t in texts])


if __name__ == "__main__":
    harness.main()

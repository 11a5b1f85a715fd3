"""Quillet's command line: each switch text, the flags it sets, the banner, the usage text, the
messages each flag shows or hides, and the exit status. Runs the real Quillet (beside a recording
stand-in archiver, so that its console output is Quillet's alone) with colours forced on."""

import os
import unittest

import harness
from quillet_files import archive_checksum, archiver_calls, run, stand_in_bin

HELP, VERBOSE, VERY_VERBOSE, QUIET, SILENT, BRIEF = 1, 2, 4, 8, 16, 32

# (arguments, flags, unknown-option text or None); flags None: refused with that message.
CASES = [
    ([], 0, None),
    (["-v"], VERBOSE, None),
    (["--verbose"], VERBOSE, None),
    (["-V"], VERY_VERBOSE, None),
    (["--Very-Verbose"], VERY_VERBOSE, None),
    (["/VERY-VERBOSE"], VERY_VERBOSE, None),
    (["-q"], QUIET, None),
    (["--quiet"], QUIET, None),
    (["-Q"], SILENT, None),
    (["--silent"], SILENT, None),
    (["-b"], BRIEF, None),
    (["--BRIEF"], BRIEF, None),
    (["-qV"], QUIET | VERY_VERBOSE, None),
    (["-q", "-v"], QUIET | VERBOSE, None),
    (["-Q", "-v"], SILENT | VERBOSE, None),
    (["-Qb"], SILENT | BRIEF, None),
    (["/V", "/b"], VERY_VERBOSE | BRIEF, None),
    (["/q"], QUIET, None),
    (["-"], 0, None),
    (["-", "-v"], VERBOSE, None),
    (["-h"], HELP, None),
    (["-?"], HELP, None),
    (["--HeLp"], HELP, None),
    (["-Q", "-h"], SILENT | HELP, None),
    (["-H"], HELP, "-H"),
    (["-B"], HELP, "-B"),
    (["/BARE"], HELP, "--BARE"),
    (["--bare"], HELP, "--bare"),
    (["i:x"], HELP, "i:x"),
    (["/o:x"], HELP, "--o:x"),
    (["/"], HELP, "-"),
    (["--verbosex"], VERBOSE | HELP, "x"),
    (["--quietx", "-v"], QUIET | HELP, "x -v"),
    (["-q-v"], QUIET | HELP, "--v"),
    (["-Vbo:x"], None, "Found short output path switch."),
    (["-i:game"], None, "Found short input path switch."),
    (["--Input:x"], None, "Found input path switch."),
    (["--OUTPUT:..\\x"], None, "Found output path switch."),
    (["/output:x"], None, "Found output path switch."),
    (["-v", "/input:x"], None, "Found input path switch."),
]

USAGE = [
    "Usage:-",
    "Quillet [switches] [i:{inputdir}] [o:{outputdir}]",
    "",
    "Available switches:-",
    "-h or --help         = Displays this information. Overrides all other options.",
    "-q or --quiet        = Less screen spam.",
    "-Q or --silent       = Silent mode. (Implies -q also)",
    "-v or --verbose      = Produce more output. (Counters -q and -Q)",
    "-V or --very-verbose = Log everything that happens. (Implies -v also)",
    "-b or --brief        = Update the indexes, but don't archive.",
    "",
    "Short switches are case sensitive, but may be globbed together. Long switches",
    "are case insensitive. / may be used in place of - or -- in MS-DOS style but",
    "short switches cannot be globbed using / instead of -.",
    "",
    "eg. Valid usage:-",
    "Quillet -Vbo:..\\UpdateFolder",
    "    Shortest possible version",
    "Quillet /V /b /o:..\\UpdateFolder",
    "    Short MS-DOS style",
    "Quillet --very-verbose --bare --output:..\\UpdateFolder",
    "    Long form, most human readable",
    "Quillet /VERY-VERBOSE /BARE /OUTPUT:..\\UpdateFolder",
    "    Long MS-DOS form all upper case",
    "Quillet /V --BaRe --output:..\\UpdateFolder",
    "    Mixed DOS, Unix, Long, Short and Case. It's pretty tollerant.",
    "    !!All these commands will perform the exact same action!!",
    "",
    "eg. Invalid usage:-",
    "Quillet /Vbo:..\\UpdateFolder",
    "   Cannot glob short options with \\",
    "Quillet -VBO:..\\UpdateFolder",
    "   -b and -o: are valid, -B and -O: are not.",
    "",
    "NOTE: Requests for MORE information, override requests for less.",
    "      Order of prescidence:-",
    "                            -V",
    "                            -v",
    "                            -q",
    "                            -Q",
]


class Console:
    """The expected console output: console colours as the terminal sequences of the posix
    backend, or nothing when colours are off."""

    def __init__(self, colours):
        self.colours = colours
        self.text = ""

    def put(self, text):
        self.text += text

    def colour(self, number):
        if self.colours:
            ansi = (1 if number & 4 else 0) | (2 if number & 2 else 0) | (4 if number & 1 else 0)
            self.text += "\x1b[%dm" % ((90 if number & 8 else 30) + ansi)

    def restore(self):
        if self.colours:
            self.text += "\x1b[39m"

    def line_start(self):
        if self.colours:
            self.text += "\x1b[1A\r"

    def report_error(self, text):
        self.colour(12)
        self.put(text + "\r\n")
        self.restore()


def is_verbose(f): return bool(f & (VERBOSE | VERY_VERBOSE))
def is_silent(f): return bool(f & SILENT) and not is_verbose(f)
def is_quiet(f): return bool(f & QUIET) or is_silent(f)


def expected_build(console, flags, root, checksums):
    """The build run over a.txt and data/b.txt (checksums: file name -> sum, None if missing)."""
    out = console
    if not is_quiet(flags):
        out.put("Creating setfile.lst version 14337\n")
    count = 0
    for folder, files in (("", ["a.txt"]), ("data", ["b.txt"])):
        if folder and not flags & BRIEF:
            if flags & VERY_VERBOSE:
                out.put(root + "\\")
            if is_verbose(flags):
                out.put("..\\updates\\files\\" + folder)
                out.colour(14)
                out.put(" created.\n")
                out.restore()
        for name in files:
            p = "\\" + folder if folder else ""
            if checksums[name] is None:
                out.report_error(root + "\\..\\updates\\files" + p + "\\" + name + ".upw not found!")
                out.report_error("Invalid Checksum returned for " + name)
            elif is_verbose(flags):
                out.put(name + " Chk:")
                out.colour(11)
                out.put("%X\n" % checksums[name])
            if not is_silent(flags):
                out.put("Count ")
                out.colour(14)
                out.put(" %d\n" % count)
                out.restore()
                out.line_start()
            count += 1
        if not is_quiet(flags):
            out.put((root + "\\" if is_verbose(flags) else ".\\") + folder)
            out.colour(2)
            out.put(" processed.\n")
            out.restore()
    if not is_silent(flags):
        out.colour(14)
        out.put(" %d" % count)
        out.restore()
        out.put(" files added.\n")
        out.colour(10)
        out.put("Operation complete.\n")
        out.restore()


class SwitchTable(harness.TestCase):
    def run_case(self, case, args, colours):
        quillet, log = stand_in_bin(self.tmp / case / "bin")
        game = harness.write_tree(self.folder(case + "/game"),
                                  {"a.txt": "alpha\n", "data/b.txt": "beta\n"})
        env = {"QUILLET_ARCHIVER_LOG": log, "VARNHOLT_FORCE_COLOR": "1" if colours else "0"}
        return run([quillet] + args, cwd=game, env=env, timeout=30), game, log

    def check(self, case, args, flags, text, colours):
        result, game, log = self.run_case(case, args, colours)
        updates = game.parent / "updates"
        console = Console(colours)
        if flags is None:
            self.assertEqual(result.stdout, text + "\nNot supported YET!\n")
            self.assertEqual(result.returncode, 255)  # -1
            self.assertFalse(updates.exists())
            return
        self.assertEqual(result.returncode, 0, result.stderr)
        if text is not None:
            console.put("Unknown option " + text + "\n")
        if not is_silent(flags):
            console.colour(2)
            console.put("Quillet -- Varnholt Update file set creator ")
            console.colour(11)
            console.put("v0.60\n")
            console.restore()
        if flags & HELP:
            console.put("".join(line + "\r\n" for line in USAGE))
            self.assertFalse(updates.exists())
            self.assertEqual(archiver_calls(log), [])
        else:
            root = os.path.realpath(game)
            checksums = {}
            for name, path in (("a.txt", "a.txt.upw"), ("b.txt", "data/b.txt.upw")):
                archive = updates / "files" / path
                checksums[name] = archive_checksum(archive.read_bytes()) if archive.exists() else None
            if flags & BRIEF:
                self.assertFalse((updates / "files").exists())
                self.assertEqual(archiver_calls(log), [])
                self.assertEqual(checksums, {"a.txt": None, "b.txt": None})
            else:
                quiet = "-q0" if flags & VERY_VERBOSE else "-q1" if is_verbose(flags) else "-q2"
                self.assertEqual(archiver_calls(log), [
                    ["a", "-o5", quiet, "-0", "..\\updates\\files\\a.txt.upw", "a.txt"],
                    ["a", "-o5", quiet, "-0", "..\\updates\\files\\data\\b.txt.upw", "data\\b.txt"],
                ])
            expected_build(console, flags, root, checksums)
        self.assertEqual(result.stdout, console.text)

    def test_switch_table(self):
        for i, (args, flags, text) in enumerate(CASES):
            with self.subTest(args=args):
                self.check("case%d" % i, args, flags, text, colours=True)

    def test_without_a_terminal_no_sequences(self):
        cases = [([], 0, None), (["-V"], VERY_VERBOSE, None), (["-bQ"], SILENT | BRIEF, None)]
        for i, (args, flags, text) in enumerate(cases):
            with self.subTest(args=args):
                self.check("case%d" % i, args, flags, text, colours=False)


if __name__ == "__main__":
    harness.main()

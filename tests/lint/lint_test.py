"""The tree's lint (tools/lint/lint.py) fails on each kind of breakage, made on a scratch copy of
the tree: an include of the update driver from http, an operating-system header outside
platform/, an include of ui from fileset, and misformatted code. Each must be the only finding of
its check there, so the tree itself must be clean."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.environ.get("VARNHOLT_SOURCE",
                        os.path.join(os.path.dirname(__file__), "..", ".."))
LINT = os.path.join(SOURCE, "tools", "lint", "lint.py")


def ignore_builds(folder, names):
    top = os.path.abspath(folder) == os.path.abspath(SOURCE)
    return [n for n in names if n in (".git", "__pycache__") or (top and n.startswith("build"))]


class Lint(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="lint_test_")
        cls.pristine = os.path.join(cls.scratch, "pristine")
        shutil.copytree(SOURCE, cls.pristine, ignore=ignore_builds, symlinks=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch)

    def lint(self, root, *checks):
        return subprocess.run([sys.executable, LINT, "--root", root, *checks],
                              capture_output=True, text=True)

    def test_each_breakage_is_found(self):
        # (file, text put before its first line, check, what the finding names)
        cases = [
            ("updater/http/url.cpp", '#include "updater/run/driver.h"\n', "includes",
             'updater/http/url.cpp:1: updater/http/ may not include "updater/run/driver.h"'),
            ("updater/audio/convert.cpp", "#include <unistd.h>\n", "includes",
             "updater/audio/convert.cpp:1: <unistd.h> is an operating-system"),
            ("fileset/fileset.cpp", '#include "updater/ui/progress.h"\n', "includes",
             'fileset/fileset.cpp:1: fileset/ may not include "updater/ui/progress.h"'),
            ("fileset/fileset.cpp", "int  Misformatted( ) { return 0 ; }\n", "format",
             "fileset/fileset.cpp: not formatted"),
        ]
        for index, (path, text, check, finding) in enumerate(cases):
            with self.subTest(path=path, text=text):
                root = os.path.join(self.scratch, f"case{index}")
                shutil.copytree(self.pristine, root, symlinks=True)
                target = os.path.join(root, path)
                with open(target, encoding="utf-8") as f:
                    original = f.read()
                with open(target, "w", encoding="utf-8") as f:
                    f.write(text + original)
                run = self.lint(root, check)
                self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
                self.assertIn(finding, run.stdout)
                self.assertEqual(len(run.stdout.splitlines()), 1, run.stdout)
                shutil.rmtree(root)


if __name__ == "__main__":
    unittest.main()

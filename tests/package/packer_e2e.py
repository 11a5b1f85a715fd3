"""Packer: the package it writes from a folder, its kind switch, its usage text and its errors."""

import harness
from package_tools import packer, parse


class PackerTest(harness.TestCase):
    def test_packs_every_folder_and_file_with_kinds_by_extension(self):
        src = harness.write_tree(self.folder("src"), {
            "readme.txt": b"read me",
            "Data/Maps/Deep/level.txt": b"deep",
            "Data/b.PIC.JPG": b"\xff\xd8jpeg",
            "Data/x.jpeg": b"\xff\xd8",
            "music/theme.Mp3": b"ID3",
            "noext": b"",
        })
        (src / "empty" / "inner").mkdir(parents=True)
        result = packer(["src"], self.tmp)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("game.bin: 6 folders, 6 files, 22 bytes of content", result.stdout)

        folders, entries = parse((self.tmp / "game.bin").read_bytes())
        self.assertEqual(sorted(folders), sorted([
            "Data", "Data\\Maps", "Data\\Maps\\Deep", "empty", "empty\\inner", "music"]))
        for i, folder in enumerate(folders):
            if "\\" in folder:
                self.assertIn(folder.rsplit("\\", 1)[0], folders[:i], "parent comes first")
        got = {e["name"]: (e["kind"], e["content"]) for e in entries}
        self.assertEqual(got, {
            "readme.txt": (0, b"read me"),
            "Data\\Maps\\Deep\\level.txt": (0, b"deep"),
            "Data\\b.PIC.JPG": (1, b"\xff\xd8jpeg"),
            "Data\\x.jpeg": (1, b"\xff\xd8"),
            "music\\theme.Mp3": (2, b"ID3"),
            "noext": (0, b""),
        })
        self.assertEqual(sorted(p.name for p in self.tmp.iterdir()),
                         ["config", "game.bin", "src"], "no part file is left")

    def test_kind_switch_and_output_name(self):
        harness.write_tree(self.folder("src"), {"a.jpg": b"1", "b.dat": b"2", "c.mp3": b"3"})
        result = packer(["-k", "jpg=0", "-k", ".DAT=2", "-k", "dat=7", "-q", "src", "out.bin"],
                        self.tmp)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, "")
        _, entries = parse((self.tmp / "out.bin").read_bytes())
        self.assertEqual({e["name"]: e["kind"] for e in entries}, {"a.jpg": 0, "b.dat": 7, "c.mp3": 2})

    def test_updater_files_at_the_top_are_passed_over(self):
        harness.write_tree(self.folder("src"), {
            "game.bin": b"old package", "TEMP.MP3": b"scratch", "sub/game.bin": b"kept"})
        result = packer(["src", "new.bin"], self.tmp)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("passed over (the updater's own file): game.bin", result.stdout)
        _, entries = parse((self.tmp / "new.bin").read_bytes())
        self.assertEqual([e["name"] for e in entries], ["sub\\game.bin"])

    def test_links_are_passed_over(self):
        src = harness.write_tree(self.folder("src"), {"real.txt": b"inside"})
        (self.tmp / "secret.txt").write_bytes(b"outside")
        (src / "secret.txt").symlink_to(self.tmp / "secret.txt")
        (src / "up").symlink_to(self.tmp)
        result = packer(["src"], self.tmp)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("passed over (a link): secret.txt", result.stdout)
        self.assertIn("passed over (a link): up", result.stdout)
        folders, entries = parse((self.tmp / "game.bin").read_bytes())
        self.assertEqual((folders, [e["name"] for e in entries]), ([], ["real.txt"]))

    def test_command_line_errors(self):
        self.folder("src")
        for args in ([], ["-x", "src"], ["-k", "jpg", "src"], ["-k", "=1", "src"],
                     ["-k", "jpg=-1", "src"], ["-k", "jpg=4294967296", "src"], ["-k"],
                     ["src", "a.bin", "b.bin"]):
            with self.subTest(args=args):
                result = packer(args, self.tmp)
                self.assertEqual(result.returncode, 2)
                self.assertIn("Packer: ", result.stderr)
                self.assertIn("Usage:", result.stderr)
        result = packer(["--help"], self.tmp)
        self.assertEqual(result.returncode, 0)
        self.assertIn("Usage:", result.stdout)
        self.assertFalse((self.tmp / "game.bin").exists())

    def test_failures_leave_no_package_and_keep_an_old_one(self):
        cases = {
            "missing folder": ({}, "not a folder: nothing"),
            "name too long": ({"d" * 30 + "/" + "f" * 33: b"x"},
                              "name longer than 63 characters: " + "d" * 30 + "\\" + "f" * 33),
            # One file whose name holds backslashes: read as a path it leads out of src.
            "backslash in a name": ({"sub/..\\..\\..\\outside.txt": b"x"},
                                    'name holding "\\": sub\\..\\..\\..\\outside.txt'),
        }
        for label, (tree, message) in cases.items():
            with self.subTest(label):
                work = self.folder(label.replace(" ", "_"))
                harness.write_tree(work / "src", tree)
                (work / "src").mkdir(exist_ok=True)
                (work / "game.bin").write_bytes(b"old")
                (self.tmp / "outside.txt").write_bytes(b"not to be packed")
                result = packer(["nothing" if label == "missing folder" else "src"], work)
                self.assertEqual(result.returncode, 1)
                self.assertIn(message, result.stderr)
                self.assertEqual((work / "game.bin").read_bytes(), b"old")
                self.assertFalse((work / "game.bin.part").exists())

    def test_more_folders_than_the_updater_takes(self):
        src = self.folder("src")
        for i in range(1000):
            (src / f"f{i}").mkdir()
        self.assertEqual(packer(["-q", "src"], self.tmp).returncode, 0)
        self.assertEqual(len(parse((self.tmp / "game.bin").read_bytes())[0]), 1000)
        (src / "f0" / "one_more").mkdir()
        result = packer(["src", "second.bin"], self.tmp)
        self.assertEqual(result.returncode, 1)
        self.assertIn("more than 1000 folders", result.stderr)
        self.assertFalse((self.tmp / "second.bin").exists())


if __name__ == "__main__":
    harness.main()

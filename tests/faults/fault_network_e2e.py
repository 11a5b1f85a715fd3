"""Faults of the network and the server during an update from version 1 to version 2: what the
player sees, that no installed file is left truncated or corrupt, that the kept list claims only
what is installed, and that the installation is completed (in the same run when a later attempt
succeeds, else by the next run)."""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import harness
from fault_set import COMPLETE, UNSUCCESSFUL, FaultSet, archive_path, read_list

A = archive_path("v2", "data/a.txt")
C = archive_path("v2", "c.txt")
LIST = "/v2/updates/setfile.lst"


class NetworkFaults(FaultSet):
    def first_run(self, boxes_expected):
        result, boxes = self.update()
        self.assertEqual(boxes, boxes_expected, result.stderr)
        self.check_installation()

    def test_error_page_in_place_of_an_archive(self):
        self.misbehave(A, "always:404")
        self.first_run(UNSUCCESSFUL)
        self.assertEqual(self.server.requests(A), 2)  # once more, then it fails
        self.assertIsNone(self.registry_version())
        self.assert_completes()

    def test_error_pages_in_place_of_the_lists(self):
        # Saved like any body, but not read as a list.
        for path, seen in [(LIST, UNSUCCESSFUL), ("/v2/updates/setdir.lst", UNSUCCESSFUL)]:
            with self.subTest(path=path):
                self.reset_player()
                self.misbehave(path, "always:404")
                self.first_run(seen)
                self.assertIsNone(self.registry_version())
                self.assert_completes()

    def test_server_list_without_length(self):
        self.misbehave(LIST, "always:no_length")
        self.first_run(UNSUCCESSFUL)
        self.assertEqual((self.player / "setfile.lst").read_bytes(),
                         (self.www / "v1/updates/setfile.lst").read_bytes())
        self.assert_completes()

    def test_unfinished_server_lists(self):
        # As a set being rebuilt in the published folder leaves it: Quillet's first header
        # (FileCount 0, ListDone 0), or a list cut inside its last record. Neither is a list:
        # nothing is fetched, and the kept list and the version stay.
        _, records = read_list(self.www / "v2/updates/setfile.lst")
        for fault in ["unfinished", f"truncate:{12 + 88 * (len(records) - 1) + 3}"]:
            with self.subTest(fault=fault):
                self.reset_player()
                self.misbehave(LIST, "always:" + fault)
                self.first_run(UNSUCCESSFUL)
                self.assertEqual([p for p in self.server.log if "/files/" in p], [])
                self.assertEqual((self.player / "setfile.lst").read_bytes(),
                                 (self.www / "v1/updates/setfile.lst").read_bytes())
                self.assertIsNone(self.registry_version())
                self.assert_completes()

    def test_oversized_server_lists(self):
        # More entries than a list holds: refused before anything changes.
        self.misbehave(LIST, "always:count:50001")
        self.first_run(["Update data is changed."])
        self.assertEqual((self.player / "setfile.lst").read_bytes(),
                         (self.www / "v1/updates/setfile.lst").read_bytes())
        # A file longer than the list image: what lies beyond the image is not read, and the
        # kept list is the list's own records.
        self.misbehave(LIST, "always:pad:5000000")
        self.first_run(COMPLETE)
        self.assert_version_2()

    def test_folder_list_of_1000_slots(self):
        # The list fills every slot the updater reads, without an empty slot to end it; a slot
        # behind them is not read.
        names = ["data", "image", "data\\sub"] + [f"f{i:03}" for i in range(997)] + ["beyond"]
        harness.write_tree(self.www, {"limits/setdir.lst": b"".join(
            n.encode().ljust(64, b"\0") for n in names)})
        self.misbehave("/v2/updates/setdir.lst", "always:serve:limits/setdir.lst")
        self.first_run(COMPLETE)
        self.assert_version_2()
        self.assertTrue(all((self.player / f"f{i:03}").is_dir() for i in range(997)))
        self.assertFalse((self.player / "beyond").exists())


def _recovered_in_run(fault, path):
    def test(self):
        self.misbehave(path, fault)
        self.first_run(COMPLETE)
        self.assertEqual(self.server.requests(path), 2)
        self.assert_version_2()
    return test


# The first download of the path meets the fault, the second attempt succeeds. A close mid-body
# and a stall both leave the transfer to the idle rule (more than 10 s without data).
for _fault, _path in [("close", A), ("stall", C), ("no_length", A), ("damage", A)]:
    setattr(NetworkFaults, f"test_{_fault}_then_a_good_attempt", _recovered_in_run(_fault, _path))

if __name__ == "__main__":
    harness.main()

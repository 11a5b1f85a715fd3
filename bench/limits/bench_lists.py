#!/usr/bin/env python3
"""The updater at the size limit of its file lists: a server list of 50000 entries against a kept
list of 50000, served by a real nginx on 127.0.0.1:80 in a private network namespace. Two runs
of the whole program, each timed with its peak memory (maximum resident set size):

  current   every entry is current (half the kept names differ in letter case): the list is
            read, compared and kept again, "All files are up-to-date";
  one new   one entry changed (a real Quillet-made archive): the folder list, one download and
            the kept list's rewrite, "Installation complete".

Prints each round and the best of each; the peak is the updater's own, measured by GNU time.
Guide: well under a second and under 64 MB (the run holds three list images of 4.4 MB each, the
kept list's index and the transfer buffers).

    bench/limits/bench_lists.py [--bin BUILD/bin] [--rounds 3] [--entries 50000]
"""

import argparse
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
from pathlib import Path

SOURCE = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(SOURCE / "tests" / "e2e"))

RECORD = struct.Struct("<64sIIIIII")
REPLY = ("UPDATE_VERSION=5\r\nUPDATE_PATH=http://127.0.0.1/updates/files\r\n"
         "UPDATE_INFO=http://127.0.0.1/updates/setfile.lst\r\n"
         "UPDATE_DIRINFO=http://127.0.0.1/updates/setdir.lst\r\n")


def file_list(records):
    return struct.pack("<III", 14337, len(records), 1) + b"".join(records) + bytes(16)


def synthetic(count):
    """count records of files that need no download: names over 977 folders, the 256 sums."""
    records = []
    seed = 2024
    for i in range(count):
        seed = (seed * 1664525 + 1013904223) & 0xFFFFFFFF
        name = f"data\\maps\\region{i % 977:04}\\tile{i:07}.bin".encode()
        records.append(RECORD.pack(name, 4096 + (seed >> 20), 0, seed, 0x01DA0000,
                                   (seed >> 8) & 0xFF, 0))
    return records


def upper(record):
    name = record[:64].rstrip(b"\0").upper()
    return name.ljust(64, b"\0") + record[64:]


def timed_run(harness, updater, cwd, report):
    """(seconds, the updater's own peak resident KB, message texts) of one run of the updater.

    GNU time starts the updater and reports its peak. The peak that wait4 gives a child of this
    process would be this Python process's when that is larger: the kernel keeps the peak of
    the address space a child leaves at exec, and a child started here leaves Python's."""
    env = dict(os.environ, XDG_CONFIG_HOME=str(harness.config_home()))
    start = time.perf_counter()
    process = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", str(report), str(updater)],
                             cwd=str(cwd), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE, env=env)
    seconds = time.perf_counter() - start
    boxes = [text for _, text in harness.message_boxes(process.stderr.decode("latin-1"))]
    return seconds, int(report.read_text().split()[-1]), boxes


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", default=str(SOURCE / "build" / "bin"))
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--entries", type=int, default=50000)
    opts = parser.parse_args()

    if os.environ.get("VARNHOLT_IN_NETNS") != "1":
        netns = str(SOURCE / "tests" / "e2e" / "netns")
        os.execv(netns, [netns, sys.executable] + sys.argv)
    os.environ["VARNHOLT_BIN"] = str(Path(opts.bin).resolve())
    import harness

    work = Path(tempfile.mkdtemp(prefix="varnholt-bench-limits-"))
    try:
        www = work / "www"
        game = www / "game"
        harness.write_tree(game, {"data/changed.txt": b"changed " * 500})
        subprocess.run([str(harness.program("Quillet"))], cwd=game, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, check=True)
        changed = (www / "updates/setfile.lst").read_bytes()[12:12 + 88]
        old = changed[:64] + struct.pack("<I", 7) + changed[68:]  # another length: fetched
        harness.write_tree(www, {"Brevik/update/new_update.asp": REPLY})

        rest = synthetic(opts.entries - 1)
        kept_rest = [upper(r) if i % 2 else r for i, r in enumerate(rest)]
        scenarios = {
            "current": (file_list(rest + [old]), file_list(kept_rest + [old]),
                        "All files are up-to-date"),
            "one new": (file_list(rest + [changed]), file_list(kept_rest + [old]),
                        "Installation complete"),
        }
        best = {}
        with harness.Nginx(www):
            for name, (server, kept, box) in scenarios.items():
                (www / "updates/setfile.lst").write_bytes(server)
                for round_ in range(opts.rounds):
                    player = work / "player"
                    shutil.rmtree(player, ignore_errors=True)
                    player.mkdir()
                    (player / "setfile.lst").write_bytes(kept)
                    seconds, rss, boxes = timed_run(harness, harness.program("updater"), player,
                                                    work / "peak.txt")
                    if boxes != [box]:
                        sys.exit(f"{name}: expected [{box!r}], the player saw {boxes}")
                    if (player / "setfile.lst").read_bytes() != server:
                        sys.exit(f"{name}: the kept list is not the server list")
                    print(f"{name:8} round {round_ + 1}: {seconds:6.3f} s, peak {rss / 1024:6.1f} MB")
                    previous = best.get(name, (float("inf"), 0))
                    best[name] = (min(previous[0], seconds), max(previous[1], rss))
        print(f"\n{opts.entries} server entries against {opts.entries} kept entries:")
        for name, (seconds, rss) in best.items():
            print(f"  {name:8} best {seconds:6.3f} s, peak {rss / 1024:6.1f} MB")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Decode throughput of our LZH reader against 7zz and lhasa, side by side in one run.

Makes a mixed corpus (C headers as text, /usr/bin programs, 10 % random bytes), packs it with
`jlha a1o5` into a one-member -lh5- archive and times, interleaved and best of several rounds,
on one core (this script and its children pinned to --core) and on all cores:
  LhA x      decode, CRC check, written to a file (the updater's extraction)
  7zz x      the same by 7-Zip
  LhA t      decode, CRC check, no output
  lhasa -t   decode and CRC check
Throughput is unpacked bytes per second. The goal is LhA x at 1.5 times 7zz x's or better.

    python3 bench/archive/bench_decode.py [--bin build/bin] [--mb 50] [--runs 3] [--core 12]
                                          [--work DIR]
"""
import argparse
import glob
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

GOAL = 1.5


def gather(pattern_list, limit):
    """Bytes of the files matching the patterns, in sorted order, up to limit."""
    out = bytearray()
    for pattern in pattern_list:
        for path in sorted(glob.glob(pattern, recursive=True)):
            if len(out) >= limit:
                return bytes(out[:limit])
            if os.path.isfile(path) and not os.path.islink(path):
                try:
                    with open(path, "rb") as f:
                        out += f.read(limit - len(out))
                except OSError:
                    pass
    return bytes(out)


def make_corpus(path, size):
    text = gather(["/usr/include/**/*.h", "/usr/share/doc/**/copyright"], size * 45 // 100)
    binary = gather(["/usr/bin/*"], size * 45 // 100)
    rng = random.Random(1)
    noise = rng.randbytes(size - len(text) - len(binary))
    # Interleave 1 MB pieces so that every part of the archive is mixed.
    piece = 1 << 20
    parts = [text, binary, noise]
    offsets = [0, 0, 0]
    with open(path, "wb") as f:
        while any(offsets[i] < len(parts[i]) for i in range(3)):
            for i in range(3):
                share = piece if i < 2 else piece // 4
                f.write(parts[i][offsets[i]:offsets[i] + share])
                offsets[i] += share


def run(command, cwd, before=None):
    if before:
        before()
    start = time.perf_counter()
    result = subprocess.run(command, cwd=cwd, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
    elapsed = time.perf_counter() - start
    if result.returncode != 0:
        sys.exit("failed (%d): %s" % (result.returncode, " ".join(command)))
    return elapsed


def interleaved(rows, runs, cores):
    """rows: (label, command, cwd, before). Best time of each, taking turns in every round."""
    everything = os.sched_getaffinity(0)
    best = {}
    try:
        os.sched_setaffinity(0, cores)
        for _ in range(runs):
            for label, command, cwd, before in rows:
                seconds = run(command, cwd, before)
                best[label] = min(best.get(label, seconds), seconds)
    finally:
        os.sched_setaffinity(0, everything)
    return best


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", default=os.environ.get("VARNHOLT_BIN", "build/bin"))
    parser.add_argument("--mb", type=int, default=50)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--core", type=int, default=12, help="the processor of one-core runs")
    parser.add_argument("--work", help="folder for the corpus (kept; reused when present)")
    args = parser.parse_args()
    lha = os.path.abspath(os.path.join(args.bin, "LhA"))
    if not os.path.exists(lha):
        sys.exit("no LhA in " + args.bin)
    for tool in ("jlha", "7zz", "lhasa"):
        if not shutil.which(tool):
            sys.exit(tool + " is not installed")

    work = args.work or tempfile.mkdtemp(prefix="archive_bench_")
    os.makedirs(work, exist_ok=True)
    archive = os.path.join(work, "corpus.lzh")
    size = args.mb << 20
    if not os.path.exists(archive):
        make_corpus(os.path.join(work, "corpus.bin"), size)
        subprocess.run(["jlha", "a1o5", "corpus.lzh", "corpus.bin"], cwd=work, check=True,
                       stdout=subprocess.DEVNULL)
        os.remove(os.path.join(work, "corpus.bin"))
    unpacked = size
    print("corpus: %.1f MB unpacked, %.1f MB packed by jlha a1o5"
          % (unpacked / 1e6, os.path.getsize(archive) / 1e6))

    out = os.path.join(work, "out")
    os.makedirs(out, exist_ok=True)

    def clear_out():
        for name in os.listdir(out):
            os.remove(os.path.join(out, name))

    rows = [
        ("LhA x", [lha, "x", archive], out, clear_out),
        ("7zz x", ["7zz", "x", "-y", archive], out, clear_out),
        ("LhA t", [lha, "t", archive], work, None),
        ("lhasa -t", ["lhasa", "-t", archive], work, None),
    ]
    ok = True
    for title, cores in (("one core (%d)" % args.core, {args.core}),
                         ("all cores (%d)" % len(os.sched_getaffinity(0)),
                          os.sched_getaffinity(0))):
        best = interleaved(rows, args.runs, cores)
        clear_out()
        seven = best["7zz x"]
        print("\n%s\n%-9s %8s %9s %9s" % (title, "", "seconds", "MB/s", "vs 7zz x"))
        for label, seconds in best.items():
            print("%-9s %8.3f %9.1f %8.2fx" % (label, seconds, unpacked / seconds / 1e6,
                                               seven / seconds))
        met = seven / best["LhA x"] >= GOAL
        ok = ok and met
        print("LhA x / 7zz x: time %.3fx (goal %.2fx of 7zz's speed: %s)"
              % (best["LhA x"] / seven, GOAL, "met" if met else "NOT met"))
    if not args.work:
        shutil.rmtree(work)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())

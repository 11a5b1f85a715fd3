#!/usr/bin/env python3
"""Decode throughput of our LZH reader against 7zz and lhasa, side by side in one run.

Makes a mixed corpus (C headers as text, /usr/bin programs, 10 % random bytes), packs it with
`jlha a1o5` into a one-member -lh5- archive and times, best of several runs:
  LhA t      decode, CRC check, no output
  LhA x      decode, CRC check, written to a file (the updater's extraction)
  7zz t      decode and CRC check
  lhasa -t   decode and CRC check
Throughput is unpacked bytes per second. The goal is LhA at 1.5 times 7zz or better.

    python3 bench/archive/bench_decode.py [--bin build/bin] [--mb 50] [--runs 3] [--work DIR]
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


def best_time(command, runs, cwd, before=None):
    best = None
    for _ in range(runs):
        if before:
            before()
        start = time.perf_counter()
        result = subprocess.run(command, cwd=cwd, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        elapsed = time.perf_counter() - start
        if result.returncode != 0:
            sys.exit("failed (%d): %s" % (result.returncode, " ".join(command)))
        best = elapsed if best is None else min(best, elapsed)
    return best


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", default=os.environ.get("VARNHOLT_BIN", "build/bin"))
    parser.add_argument("--mb", type=int, default=50)
    parser.add_argument("--runs", type=int, default=3)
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
        ("LhA t", best_time([lha, "t", archive], args.runs, work)),
        ("LhA x", best_time([lha, "x", archive], args.runs, out, clear_out)),
        ("7zz t", best_time(["7zz", "t", archive], args.runs, work)),
        ("lhasa -t", best_time(["lhasa", "-t", archive], args.runs, work)),
    ]
    clear_out()
    seven = dict(rows)["7zz t"]
    print("%-9s %8s %9s %9s" % ("", "seconds", "MB/s", "vs 7zz"))
    for name, seconds in rows:
        print("%-9s %8.3f %9.1f %8.2fx" % (name, seconds, unpacked / seconds / 1e6, seven / seconds))
    ok = all(seven / seconds >= GOAL for name, seconds in rows if name.startswith("LhA"))
    print("goal %.1fx of 7zz: %s" % (GOAL, "met" if ok else "NOT met"))
    if not args.work:
        shutil.rmtree(work)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())

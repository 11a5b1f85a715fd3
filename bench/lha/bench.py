#!/usr/bin/env python3
"""Benchmark of LhA's 'a' against jlha (level-1 -lh5-) and gzip -6, in one run.

Builds a mixed corpus of about 50 MB in a temporary folder (text from /usr/include and
/usr/share/doc, the system's own programs from /usr/bin, 10 % random bytes), archives it with each
tool, and prints sizes, wall and processor times, and LhA's ratios against jlha. Goal: size at
most 0.98x and (wall) time at most 0.5x jlha's. LhA compresses the members of an archive on one
worker thread per processor, so its processor time is shown beside the wall time.

    python3 bench/lha/bench.py [--lha build/bin/LhA] [--size-mb 50] [--repeat 3] [--keep DIR]
"""
import argparse
import os
import random
import resource
import shutil
import subprocess
import sys
import tempfile
import time

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def regular_files(roots, suffixes=None):
    for root in roots:
        for folder, dirs, files in os.walk(root):
            dirs.sort()
            for name in sorted(files):
                path = os.path.join(folder, name)
                if os.path.islink(path) or not os.path.isfile(path):
                    continue
                if suffixes and not name.endswith(suffixes):
                    continue
                yield path


def take(paths, budget, max_file):
    """Files in order until budget bytes are reached, leaving out empty and oversized ones."""
    chosen, total = [], 0
    for path in paths:
        size = os.path.getsize(path)
        if size == 0 or size > max_file:
            continue
        chosen.append(path)
        total += size
        if total >= budget:
            break
    return chosen, total


def make_corpus(folder, size_mb):
    budget = size_mb * 1024 * 1024
    text_c, text_size = take(regular_files(["/usr/include"], (".h", ".hpp", ".def", ".inc")),
                             budget * 30 // 100, 4 << 20)
    prose, prose_size = take(regular_files(["/usr/share/doc"], ("copyright", "README", ".txt", ".md",
                                                                 "changelog", "NEWS")),
                             budget * 15 // 100, 4 << 20)
    programs, program_size = take(regular_files(["/usr/bin"]), budget * 45 // 100, 8 << 20)
    names = []
    for i, path in enumerate(text_c + prose + programs):
        name = "f%05d_%s" % (i, os.path.basename(path).replace(" ", "_"))
        shutil.copyfile(path, os.path.join(folder, name))
        names.append(name)
    rng = random.Random(1)
    random_size = budget // 10
    for i in range(5):
        name = "r%05d.bin" % i
        with open(os.path.join(folder, name), "wb") as f:
            f.write(rng.randbytes(random_size // 5))
        names.append(name)
    total = sum(os.path.getsize(os.path.join(folder, n)) for n in names)
    print("corpus: %d files, %.1f MB (C text %.1f, prose %.1f, programs %.1f, random %.1f MB)" %
          (len(names), total / 1e6, text_size / 1e6, prose_size / 1e6, program_size / 1e6,
           random_size / 1e6))
    return names, total


def cpu_seconds():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def timed(args, cwd, repeat, output):
    """Archive size, best wall time and the processor time of that run."""
    best = None
    for _ in range(repeat):
        if os.path.exists(output):
            os.remove(output)
        cpu = cpu_seconds()
        start = time.perf_counter()
        if output.endswith(".gz"):
            with open(output, "wb") as out:
                subprocess.run(args, cwd=cwd, stdout=out, check=True)
        else:
            subprocess.run(args, cwd=cwd, stdout=subprocess.DEVNULL, check=True)
        elapsed = time.perf_counter() - start
        if best is None or elapsed < best[0]:
            best = (elapsed, cpu_seconds() - cpu)
    return os.path.getsize(output), best[0], best[1]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--lha", default=os.path.join(SOURCE, "build", "bin", "LhA"))
    parser.add_argument("--size-mb", type=int, default=50)
    parser.add_argument("--repeat", type=int, default=3, help="best of this many runs")
    parser.add_argument("--keep", help="build the corpus in this folder and keep it")
    options = parser.parse_args()
    lha = os.path.abspath(options.lha)
    if not os.path.exists(lha):
        sys.exit("no LhA at %s (build it, or pass --lha)" % lha)
    for tool in ("jlha", "gzip", "lhasa"):
        if shutil.which(tool) is None:
            sys.exit("%s is missing (Debian: jlha-utils, gzip, lhasa)" % tool)

    work = options.keep or tempfile.mkdtemp(prefix="lha-bench-")
    corpus = os.path.join(work, "corpus")
    os.makedirs(corpus, exist_ok=True)
    try:
        names, total = make_corpus(corpus, options.size_mb)
        for name in names:  # into the page cache before the first timing
            with open(os.path.join(corpus, name), "rb") as f:
                while f.read(1 << 20):
                    pass
        runs = [
            ("LhA a -o5 -q2 -0", [lha, "a", "-o5", "-q2", "-0", os.path.join(work, "lha.lzh")] + names,
             os.path.join(work, "lha.lzh")),
            ("LhA a -f (lazy)", [lha, "a", "-f", "-q2", os.path.join(work, "lhaf.lzh")] + names,
             os.path.join(work, "lhaf.lzh")),
            ("jlha a1o5", ["jlha", "a1o5q", os.path.join(work, "jlha.lzh")] + names,
             os.path.join(work, "jlha.lzh")),
            ("gzip -6", ["gzip", "-6", "-c"] + names, os.path.join(work, "all.gz")),
        ]
        results = {}
        for label, args, output in runs:
            results[label] = timed(args, corpus, options.repeat, output)
        subprocess.run(["lhasa", "-t", os.path.join(work, "lha.lzh")], check=True,
                       stdout=subprocess.DEVNULL)

        print("%-18s %14s %8s %9s %9s" % ("tool", "bytes", "% input", "seconds", "cpu s"))
        for label, (size, seconds, cpu) in results.items():
            print("%-18s %14d %7.2f%% %9.2f %9.2f" % (label, size, 100.0 * size / total, seconds,
                                                     cpu))
        lha_size, lha_time, _ = results["LhA a -o5 -q2 -0"]
        jlha_size, jlha_time, _ = results["jlha a1o5"]
        gzip_size, gzip_time, _ = results["gzip -6"]
        size_ratio = lha_size / jlha_size
        time_ratio = lha_time / jlha_time
        print("LhA / jlha: size %.3fx (goal <= 0.98x) %s, time %.3fx (goal <= 0.5x) %s" %
              (size_ratio, "met" if size_ratio <= 0.98 else "MISSED", time_ratio,
               "met" if time_ratio <= 0.5 else "MISSED"))
        fast_size, fast_time, _ = results["LhA a -f (lazy)"]
        print("LhA -f / jlha: size %.3fx, time %.3fx" % (fast_size / jlha_size, fast_time / jlha_time))
        print("LhA / gzip -6: size %.3fx, time %.3fx" % (lha_size / gzip_size, lha_time / gzip_time))
    finally:
        if not options.keep:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()

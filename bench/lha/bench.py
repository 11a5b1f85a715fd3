#!/usr/bin/env python3
"""Benchmark of LhA's 'a' against jlha (level-1 -lh5-), side by side in one run.

Builds a mixed corpus in a temporary folder (text from /usr/include and /usr/share/doc, the
system's own programs from /usr/bin, 10 % random bytes; about 26 MB in about 1000 files) and one
large member of the same kinds (about 55 MB), then times, interleaved and best of several runs:

  per file, one core    LhA a -o5 -q2 -0 as Quillet runs it, one process per file started by
                        Quillet's own code (bench_lha_runs), against jlha a1o5 over all the
                        files in one process (a Java start per file would take a quarter of a
                        second each); it also shows how much of LhA's time is starting its
                        processes (LhA --help as often), and LhA's time with each process
                        started from Python instead, as the earlier figures were
  large, one core       one member by LhA a, LhA a -f and jlha a1o5
  large, all cores      the same member by LhA a on every processor, against jlha

"one core" pins this script and its children to --core with sched_setaffinity. Goals: size at
most 0.975x jlha's; time at most 0.5x on one core and 0.15x on all cores.

    python3 bench/lha/bench.py [--lha build/bin/LhA] [--runs build/test-bin/bench_lha_runs]
                               [--size-mb 25] [--member-mb 52] [--repeat 5] [--core 12]
                               [--keep DIR]
"""
import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SIZE_GOAL = 0.975
ONE_CORE_GOAL = 0.5
ALL_CORES_GOAL = 0.15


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


def sources(size_mb, seed):
    """(name, bytes) of the corpus: C text 30 %, prose 15 %, programs 45 %, random 10 %."""
    budget = size_mb * 1024 * 1024
    text_c, _ = take(regular_files(["/usr/include"], (".h", ".hpp", ".def", ".inc")),
                     budget * 30 // 100, 4 << 20)
    prose, _ = take(regular_files(["/usr/share/doc"], ("copyright", "README", ".txt", ".md",
                                                         "changelog", "NEWS")),
                    budget * 15 // 100, 4 << 20)
    programs, _ = take(regular_files(["/usr/bin"]), budget * 45 // 100, 8 << 20)
    for i, path in enumerate(text_c + prose + programs):
        with open(path, "rb") as f:
            yield "f%05d_%s" % (i, os.path.basename(path).replace(" ", "_")), f.read()
    rng = random.Random(seed)
    for i in range(5):
        yield "r%05d.bin" % i, rng.randbytes(budget // 50)


def make_corpus(folder, size_mb):
    names, total = [], 0
    for name, data in sources(size_mb, 1):
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
        names.append(name)
        total += len(data)
    return names, total


def make_member(path, size_mb):
    """One file of the corpus kinds, interleaved in pieces of 1 MB so that every part is mixed."""
    parts = [data for _, data in sources(size_mb, 2)]
    piece = 1 << 20
    with open(path, "wb") as f:
        for at in range(0, max(len(p) for p in parts), piece):
            for data in parts:
                f.write(data[at:at + piece])
    return os.path.getsize(path)


def run_all(commands, cwd):
    """Wall time of running the commands one after another."""
    start = time.perf_counter()
    for args in commands:
        subprocess.run(args, cwd=cwd, stdout=subprocess.DEVNULL, check=True)
    return time.perf_counter() - start


def interleaved(runs, repeat, cores):
    """runs: label -> (commands, cwd, outputs). Best wall time and output size of each, the runs
    taking turns in every round, on the given processors."""
    everything = os.sched_getaffinity(0)
    best = {}
    try:
        os.sched_setaffinity(0, cores)
        for _ in range(repeat):
            for label, (commands, cwd, outputs) in runs.items():
                for path in outputs:
                    if os.path.exists(path):
                        os.remove(path)
                # The file system's work for the files written and removed before (writeback,
                # the journal) is done before the clock starts, not in the next tool's time.
                os.sync()
                seconds = run_all(commands, cwd)
                if label not in best or seconds < best[label][0]:
                    best[label] = (seconds, sum(os.path.getsize(p) for p in outputs))
    finally:
        os.sched_setaffinity(0, everything)
    return best


def report(title, results, total, ours, peer, time_goal, size_goal=SIZE_GOAL):
    print("\n%s (input %.1f MB)" % (title, total / 1e6))
    print("  %-26s %12s %8s %9s" % ("tool", "bytes", "% input", "seconds"))
    for label, (seconds, size) in results.items():
        print("  %-26s %12d %7.2f%% %9.2f" % (label, size, 100.0 * size / total, seconds))
    peer_seconds, peer_size = results[peer]
    for label in ours:
        seconds, size = results[label]
        time_ratio, size_ratio = seconds / peer_seconds, size / peer_size
        goals = "" if label != ours[0] else "  (goals: time <= %.2fx %s, size <= %.3fx %s)" % (
            time_goal, "met" if time_ratio <= time_goal else "MISSED", size_goal,
            "met" if size_ratio <= size_goal else "MISSED")
        print("  %s / %s: time %.3fx, size %.3fx%s" % (label, peer, time_ratio, size_ratio, goals))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--lha", default=os.path.join(SOURCE, "build", "bin", "LhA"))
    parser.add_argument("--runs",
                        default=os.path.join(SOURCE, "build", "test-bin", "bench_lha_runs"),
                        help="the program that starts LhA as Quillet does")
    parser.add_argument("--size-mb", type=int, default=25, help="corpus budget (MiB)")
    parser.add_argument("--member-mb", type=int, default=52, help="large member budget (MiB)")
    # This machine's share of its host varies from one minute to the next (the same LhA took
    # 1.63-2.28 s a process a file in one hour): more rounds give each tool a quiet one.
    parser.add_argument("--repeat", type=int, default=5, help="best of this many rounds")
    parser.add_argument("--core", type=int, default=12, help="the processor of one-core runs")
    parser.add_argument("--keep", help="build the inputs in this folder and keep them")
    options = parser.parse_args()
    lha = os.path.abspath(options.lha)
    if not os.path.exists(lha):
        sys.exit("no LhA at %s (build it, or pass --lha)" % lha)
    runs = os.path.abspath(options.runs)
    if not os.path.exists(runs):
        sys.exit("no bench_lha_runs at %s (build it, or pass --runs)" % runs)
    for tool in ("jlha", "lhasa"):
        if shutil.which(tool) is None:
            sys.exit("%s is missing (Debian: jlha-utils, lhasa)" % tool)
    one = {options.core}
    every = os.sched_getaffinity(0)

    work = options.keep or tempfile.mkdtemp(prefix="lha-bench-")
    corpus = os.path.join(work, "corpus")
    per_file = os.path.join(work, "per-file")
    for folder in (corpus, per_file, os.path.join(work, "per-file-f"),
                   os.path.join(work, "per-file-python")):
        os.makedirs(folder, exist_ok=True)
    try:
        names, total = make_corpus(corpus, options.size_mb)
        member_size = make_member(os.path.join(work, "large.bin"), options.member_mb)
        print("corpus: %d files, %.1f MB; large member %.1f MB; one core: %d, all cores: %d" %
              (len(names), total / 1e6, member_size / 1e6, options.core, len(every)))

        # Quillet looks "LhA.exe" up by the executable search at every file, and finds it beside
        # itself: so does the runner here, with the LhA under test.
        tools = os.path.join(work, "tools")
        os.makedirs(tools, exist_ok=True)
        shutil.copy2(runs, tools)
        runs = os.path.join(tools, os.path.basename(runs))
        beside = os.path.join(tools, "LhA")
        if os.path.lexists(beside):
            os.remove(beside)
        os.symlink(lha, beside)
        searched = "LhA.exe"

        def quillet(switches, folder):
            commands = [[runs, searched, folder, " ".join(switches + ["-o5", "-q2", "-0"])] +
                        names]
            return commands, corpus, [os.path.join(folder, n + ".upw") for n in names]

        def from_python(folder):
            commands = [[lha, "a", "-o5", "-q2", "-0", os.path.join(folder, n + ".upw"), n]
                        for n in names]
            return commands, corpus, [os.path.join(folder, n + ".upw") for n in names]

        jlha_all = os.path.join(work, "jlha.lzh")
        starts = "LhA --help, a process a file"
        python = "LhA a, a process a file started from Python"
        results = interleaved({
            "LhA a, a process a file": quillet([], per_file),
            "LhA a -f, a process a file": quillet(["-f"], os.path.join(work, "per-file-f")),
            "jlha a1o5, one process": ([["jlha", "a1o5q", jlha_all] + names], corpus, [jlha_all]),
            starts: ([[runs, searched, "--help", str(len(names))]], corpus, []),
            python: from_python(os.path.join(work, "per-file-python")),
        }, options.repeat, one)
        start_seconds = results.pop(starts)[0]
        python_seconds = results.pop(python)[0]
        report("per file, one core", results, total,
               ["LhA a, a process a file", "LhA a -f, a process a file"],
               "jlha a1o5, one process", ONE_CORE_GOAL)
        # How much of the time is only starting processes, which jlha's one process does not do.
        work_seconds = results["LhA a, a process a file"][0] - start_seconds
        print("  of that, starting %d processes (LhA --help as often): %.2f s; LhA a's own "
              "work %.2f s, %.3fx jlha's time" % (len(names), start_seconds, work_seconds,
                                                  work_seconds / results["jlha a1o5, one process"][0]))
        print("  each process started from Python instead: %.2f s, %.3fx jlha's time" %
              (python_seconds, python_seconds / results["jlha a1o5, one process"][0]))

        def large(label, args):
            out = os.path.join(work, label + ".lzh")
            return [args + [out, "large.bin"]], work, [out]

        large_runs = {
            "LhA a": large("lha", [lha, "a", "-q2"]),
            "LhA a -f": large("lhaf", [lha, "a", "-f", "-q2"]),
            "jlha a1o5": large("jlha", ["jlha", "a1o5q"]),
        }
        results = interleaved(large_runs, options.repeat, one)
        report("large member, one core", results, member_size, ["LhA a", "LhA a -f"],
               "jlha a1o5", ONE_CORE_GOAL)
        del large_runs["LhA a -f"]
        results = interleaved(large_runs, options.repeat, every)
        report("large member, all cores", results, member_size, ["LhA a"], "jlha a1o5",
               ALL_CORES_GOAL)

        for archive in [os.path.join(work, "lha.lzh")] + quillet([], per_file)[2]:
            subprocess.run(["lhasa", "-t", archive], check=True, stdout=subprocess.DEVNULL)
        print("\nevery LhA archive tested by lhasa")
    finally:
        if not options.keep:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()

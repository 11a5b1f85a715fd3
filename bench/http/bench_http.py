#!/usr/bin/env python3
"""Download throughput of the updater's HTTP client against curl, side by side.

Serves a file from a real nginx on 127.0.0.1:80 inside a private network namespace and fetches
it to a new file, alternately with http_probe (ConnectHttp_DownLoad driven by the hidden window's
pump and the 1000 ms timer, the setup dialog showing the progress) and with
`curl --http1.0 -o`. Prints each run, the best throughput of each, their ratio, and the peak
resident memory of http_probe for a small and the large file (it must not grow with the file's
size).

    bench/http/bench_http.py [--bin BUILD/bin] [--size-mb 1024] [--rounds 3]
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

SOURCE = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(SOURCE / "tests" / "e2e"))


def timed(args, work):
    """Runs args; returns (seconds, peak RSS in KiB, exit status). GNU time measures the peak:
    a child of this Python process would count the interpreter's pages it was forked with."""
    report = work / "rss.txt"
    start = time.monotonic()
    status = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", str(report)] + list(args),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
    seconds = time.monotonic() - start
    return seconds, int(report.read_text().split()[-1]), status


def make_file(path, megabytes):
    block = os.urandom(1 << 20)
    with open(path, "wb") as out:
        for _ in range(megabytes):
            out.write(block)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", default=str(SOURCE / "build" / "bin"))
    parser.add_argument("--size-mb", type=int, default=1024)
    parser.add_argument("--rounds", type=int, default=3)
    opts = parser.parse_args()

    if os.environ.get("VARNHOLT_IN_NETNS") != "1":
        os.execv(str(SOURCE / "tests" / "e2e" / "netns"),
                 [str(SOURCE / "tests" / "e2e" / "netns"), sys.executable] + sys.argv)
    import harness

    probe = Path(opts.bin).parent / "test-bin" / "http_probe"
    if not probe.exists():
        sys.exit(f"{probe} has not been built")
    curl = shutil.which("curl")
    work = Path(tempfile.mkdtemp(prefix="varnholt-bench-http-"))
    try:
        root = work / "www"
        root.mkdir()
        make_file(root / "big.bin", opts.size_mb)
        make_file(root / "small.bin", 16)
        size = opts.size_mb << 20
        ours, theirs = [], []
        with harness.Nginx(root):
            _, small_rss, status = timed([probe, "fetch", "http://127.0.0.1/small.bin",
                                          str(work / "small.out")], work)
            if status != 0:
                sys.exit("http_probe failed on the small file")
            big_rss = 0
            for round_ in range(opts.rounds):
                for name, args, out in (
                    ("http_probe", [probe, "fetch", "http://127.0.0.1/big.bin",
                                    str(work / "ours.out"), "--timeout", "600000", "--dialog"], "ours.out"),
                    ("curl", [curl, "-s", "--http1.0", "-o", str(work / "curl.out"),
                              "http://127.0.0.1/big.bin"], "curl.out"),
                ):
                    target = work / out
                    if target.exists():
                        target.unlink()  # a new file each run
                    seconds, rss, status = timed(args, work)
                    if status != 0 or target.stat().st_size != size:
                        sys.exit(f"{name} failed (status {status})")
                    rate = size / seconds / 1e6
                    print(f"round {round_ + 1}: {name:10s} {seconds:7.3f} s  {rate:7.1f} MB/s  "
                          f"peak RSS {rss / 1024:.1f} MiB")
                    if name == "curl":
                        theirs.append(rate)
                    else:
                        ours.append(rate)
                        big_rss = max(big_rss, rss)
            if (work / "ours.out").read_bytes() != (root / "big.bin").read_bytes():
                sys.exit("http_probe's file differs from the served one")
        best_ours, best_curl = max(ours), max(theirs)
        print(f"best: http_probe {best_ours:.1f} MB/s, curl {best_curl:.1f} MB/s, "
              f"ratio {best_ours / best_curl:.2f} (goal >= 0.80)")
        print(f"http_probe peak RSS: {small_rss / 1024:.1f} MiB for 16 MiB, "
              f"{big_rss / 1024:.1f} MiB for {opts.size_mb} MiB")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()

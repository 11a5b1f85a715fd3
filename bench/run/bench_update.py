#!/usr/bin/env python3
"""A whole online update against curl, side by side: a Quillet-made set of 2000 files of 4 KiB
served by a real nginx on 127.0.0.1:80 in a private network namespace, installed by the updater
into an empty player folder (query, lists, 2000 downloads, each unpacked and written), and the
same 2000 archives fetched by one `curl --http1.0` process from a URL list. Prints each round,
the best time of each, the time per file and the ratio (goal: the updater at most 3 times curl's
time).

    bench/run/bench_update.py [--bin BUILD/bin] [--files 2000] [--rounds 3]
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
import harness  # noqa: E402

REPLY = ("UPDATE_VERSION=5\r\nUPDATE_PATH=http://127.0.0.1/updates/files\r\n"
         "UPDATE_INFO=http://127.0.0.1/updates/setfile.lst\r\n"
         "UPDATE_DIRINFO=http://127.0.0.1/updates/setdir.lst\r\n")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", default=str(SOURCE / "build" / "bin"))
    parser.add_argument("--files", type=int, default=2000)
    parser.add_argument("--rounds", type=int, default=3)
    opts = parser.parse_args()
    harness.run_bench_in_netns(opts.bin)

    work = Path(tempfile.mkdtemp(prefix="varnholt-bench-update-"))
    try:
        root = work / "www"
        game = root / "game"
        files = {f"data/d{i % 20:02d}/f{i:05d}.bin": os.urandom(4096) for i in range(opts.files)}
        harness.write_tree(game, files)
        harness.write_tree(root, {"Brevik/update/new_update.asp": REPLY})
        start = time.monotonic()
        made = harness.run([harness.program("Quillet")], cwd=game, stdin="", timeout=600)
        if made.returncode != 0:
            sys.exit("Quillet failed:\n" + made.stdout + made.stderr)
        print(f"Quillet made the set of {opts.files} files in {time.monotonic() - start:.1f} s")

        url_list = work / "urls.txt"
        with open(url_list, "w") as out:
            for i, rel in enumerate(files):
                escaped = rel.replace(".", "%2E")
                out.write(f'url = "http://127.0.0.1/updates/files/{escaped}%2Eupw"\n'
                          f'output = "{work}/curl/{i}.upw"\n')
        ours, theirs = [], []
        with harness.Nginx(root):
            for round_ in range(opts.rounds):
                player = work / "player"
                shutil.rmtree(player, ignore_errors=True)
                player.mkdir()
                start = time.monotonic()
                result = harness.run([harness.program("updater")], cwd=player, timeout=600)
                seconds = time.monotonic() - start
                if "Installation complete" not in result.stderr:
                    sys.exit("the updater did not complete:\n" + result.stderr[-2000:])
                for rel, content in list(files.items())[:: max(1, opts.files // 50)]:
                    if (player / rel).read_bytes() != content:
                        sys.exit(f"{rel} was not installed as served")
                ours.append(seconds)
                print(f"round {round_ + 1}: updater {seconds:7.3f} s  "
                      f"{seconds / opts.files * 1000:.3f} ms a file")

                shutil.rmtree(work / "curl", ignore_errors=True)
                (work / "curl").mkdir()
                start = time.monotonic()
                status = subprocess.run(["curl", "--http1.0", "-s", "-f", "-K", str(url_list)],
                                        stdout=subprocess.DEVNULL).returncode
                seconds = time.monotonic() - start
                if status != 0 or len(list((work / "curl").iterdir())) != opts.files:
                    sys.exit(f"curl failed (status {status})")
                theirs.append(seconds)
                print(f"round {round_ + 1}: curl    {seconds:7.3f} s  "
                      f"{seconds / opts.files * 1000:.3f} ms a file")
        best_ours, best_curl = min(ours), min(theirs)
        print(f"best: updater {best_ours:.3f} s, curl {best_curl:.3f} s, "
              f"ratio {best_ours / best_curl:.2f} (goal <= 3)")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()

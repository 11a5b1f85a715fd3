#!/usr/bin/env python3
"""Many players at once against one server: a Quillet-made set of 500 files served by one nginx
(one worker) on 127.0.0.1:80 in a private network namespace, and 200 updaters started at the same
moment, each in an empty player folder of its own. Prints the wall time until the last updater
ended, the requests nginx saw (from its access log) and the runs that failed; the goal is that
every run completes and that the server sees exactly one request per file per player, plus the
three list requests (the reply, setfile.lst, setdir.lst).

    bench/load/bench_load.py [--bin BUILD/bin] [--players 200] [--files 500]
"""

import argparse
import collections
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

INFO = "/Brevik/update/new_update.asp"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", default=str(SOURCE / "build" / "bin"))
    parser.add_argument("--players", type=int, default=200)
    parser.add_argument("--files", type=int, default=500)
    opts = parser.parse_args()
    harness.run_bench_in_netns(opts.bin)

    work = Path(tempfile.mkdtemp(prefix="varnholt-bench-load-"))
    try:
        root = work / "www"
        files = {f"data/d{i % 10}/f{i:04d}.bin": os.urandom(2048 + i * 8)
                 for i in range(opts.files)}
        harness.write_tree(root / "game", files)
        made = harness.run([harness.program("Quillet"), "-Q"], cwd=root / "game", stdin="",
                           timeout=600)
        if made.returncode != 0:
            sys.exit("Quillet failed:\n" + made.stdout + made.stderr)
        (root / INFO.lstrip("/")).parent.mkdir(parents=True)
        info = harness.run([harness.program("SetTool"), "info", "5", "http://127.0.0.1/updates",
                            root / INFO.lstrip("/")], cwd=root)
        if info.returncode != 0:
            sys.exit("SetTool info failed: " + info.stderr)
        players = [work / "players" / f"p{n:03d}" for n in range(opts.players)]
        for player in players:
            (player / "config").mkdir(parents=True)

        with harness.Nginx(root, connections=4 * opts.players) as web:
            start = time.monotonic()
            runs = []
            for player in players:
                env = dict(os.environ, XDG_CONFIG_HOME=str(player / "config"))
                runs.append(subprocess.Popen([str(harness.program("updater"))], cwd=player,
                                             env=env, stdin=subprocess.DEVNULL,
                                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE))
            results = [(run.communicate(timeout=900)[1].decode("latin-1"), run.returncode)
                       for run in runs]
            wall = time.monotonic() - start
            entries = web.log_entries()

        failed = []
        for player, (stderr, status) in zip(players, results):
            boxes = [text for _, text in harness.message_boxes(stderr)]
            if boxes != ["Installation complete"]:
                failed.append(f"{player.name}: exit status {status}, boxes {boxes}")
            elif any((player / rel).read_bytes() != content for rel, content in files.items()):
                failed.append(f"{player.name}: a file was not installed as served")
        counts = collections.Counter(uri for _, uri, _ in entries)
        statuses = collections.Counter(status for _, _, status in entries)
        lists = [INFO, "/updates/setfile.lst", "/updates/setdir.lst"]
        archives = [uri for uri in counts if uri not in lists]
        expected = opts.players * (opts.files + len(lists))
        exact = (len(entries) == expected and len(archives) == opts.files and
                 all(n == opts.players for n in counts.values()))

        print(f"{opts.players} updaters at once, {opts.files} files of 2 to 6 KiB each, "
              f"one nginx worker")
        print(f"wall time: {wall:.2f} s ({wall / opts.players * 1000:.1f} ms a player, "
              f"{len(entries) / wall:.0f} requests a second)")
        print(f"requests: {len(entries)} (expected {expected}: {opts.files} archives and "
              f"{len(lists)} lists a player), statuses {dict(statuses)}, "
              f"{'exactly one per file per player' if exact else 'NOT one per file per player'}")
        print(f"failed runs: {len(failed)}")
        for line in failed[:20]:
            print("  " + line)
        if failed or not exact:
            sys.exit(1)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Audio conversion speed against mpg123, side by side in one run.

Makes a 120-second 44100 Hz stereo signal (tones and noise), encodes it with lame (Layer III,
128 kbit/s) and twolame (Layer II, 192 kbit/s), and converts each file to WAV with our converter
and with `mpg123 -w`: runs interleaved (ours, then mpg123, again and again), best processor time
of several, once pinned to one core and once free on all cores. Prints the times and our time as
a share of mpg123's (goal: at most 1.0 on one core).

usage: run.py <build folder> [--core N]   (the folder that holds test-bin/audio_mp3towav; N is the
core of the pinned runs, by default the last one this process may use)
"""
import argparse
import math
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile

SECONDS = 120
RATE = 44100
RUNS = 9
GOAL = 1.0


def write_signal(path):
    rng = random.Random(7)
    frames = bytearray()
    for n in range(SECONDS * RATE):
        t = n / RATE
        left = 0.3 * math.sin(2 * math.pi * 440 * t) + 0.1 * math.sin(2 * math.pi * 3150 * t)
        right = 0.25 * math.sin(2 * math.pi * 660 * t + 1.0) + 0.05 * (rng.random() - 0.5)
        frames += struct.pack("<hh", int(left * 32767), int(right * 32767))
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 36 + len(frames)) + b"WAVEfmt ")
        f.write(struct.pack("<IHHIIHH", 16, 1, 2, RATE, RATE * 4, 4, 16))
        f.write(b"data" + struct.pack("<I", len(frames)) + frames)


def timed(command):
    """Processor time (user and system) of the command: on a shared machine the wall time also
    counts the other processes that run on the same core."""
    with subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL) as p:
        _, status, usage = os.wait4(p.pid, 0)
        p.returncode = os.waitstatus_to_exitcode(status)
    if p.returncode:
        sys.exit(f"{command[0]} failed")
    return usage.ru_utime + usage.ru_stime


def best_pair(ours, peer, pin):
    """Best times of the two commands, run alternately so that both see the same machine."""
    prefix = ["taskset", "-c", str(pin)] if pin is not None else []
    best_ours = best_peer = math.inf
    for _ in range(RUNS):
        best_ours = min(best_ours, timed(prefix + ours))
        best_peer = min(best_peer, timed(prefix + peer))
    return best_ours, best_peer


def main():
    parser = argparse.ArgumentParser(usage=__doc__)
    parser.add_argument("build")
    parser.add_argument("--core", type=int, default=max(os.sched_getaffinity(0)))
    args = parser.parse_args()
    ours = os.path.join(args.build, "test-bin", "audio_mp3towav")
    for tool in ("lame", "twolame", "mpg123", "taskset"):
        if not shutil.which(tool):
            sys.exit(f"{tool} is not installed")
    with tempfile.TemporaryDirectory() as work:
        signal = os.path.join(work, "signal.wav")
        write_signal(signal)
        files = {
            "Layer III, lame 128 kbit/s": os.path.join(work, "l3.mp3"),
            "Layer II, twolame 192 kbit/s": os.path.join(work, "l2.mp2"),
        }
        quiet = dict(check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(["lame", "-b", "128", "--cbr", signal, files["Layer III, lame 128 kbit/s"]],
                       **quiet)
        subprocess.run(["twolame", "-b", "192", signal, files["Layer II, twolame 192 kbit/s"]],
                       **quiet)
        out = os.path.join(work, "out.wav")
        print(f"{'file':30} {'cores':>8} {'ours cpu s':>10} {'mpg123 cpu s':>12} {'ratio':>6}")
        met = True
        for label, path in files.items():
            for cores, pin in ((f"core {args.core}", args.core), ("all", None)):
                t_ours, t_peer = best_pair([ours, path, out], ["mpg123", "-q", "-w", out, path],
                                           pin)
                ratio = t_ours / t_peer
                print(f"{label:30} {cores:>8} {t_ours:10.3f} {t_peer:12.3f} {ratio:6.2f}")
                if pin is not None:
                    met &= ratio <= GOAL
        print(f"goal: our time <= {GOAL:.1f}x mpg123's on one core for both:",
              "met" if met else "NOT met")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Audio conversion speed against mpg123, side by side in one run.

Makes a 120-second 44100 Hz stereo signal (tones and noise), encodes it with lame (Layer III,
128 kbit/s) and twolame (Layer II, 192 kbit/s), and converts each file to WAV with our converter
and with `mpg123 -w`, best of several runs. Prints x-realtime for both and our share of mpg123's
speed (goal: at least 0.5).

usage: run.py <build folder>   (the folder that holds test-bin/audio_mp3towav)
"""
import math
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import time

SECONDS = 120
RATE = 44100
RUNS = 5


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


def best_time(command):
    best = None
    for _ in range(RUNS):
        start = time.perf_counter()
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    return best


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    ours = os.path.join(sys.argv[1], "test-bin", "audio_mp3towav")
    for tool in ("lame", "twolame", "mpg123"):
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
        print(f"{'file':30} {'ours x-rt':>10} {'mpg123 x-rt':>12} {'ratio':>7}")
        failed = False
        for label, path in files.items():
            t_ours = best_time([ours, path, out])
            t_peer = best_time(["mpg123", "-q", "-w", out, path])
            ratio = t_peer / t_ours
            print(f"{label:30} {SECONDS / t_ours:10.0f} {SECONDS / t_peer:12.0f} {ratio:7.2f}")
            failed |= ratio < 0.5
        print("goal: ratio >= 0.5 for both:", "met" if not failed else "NOT met")


if __name__ == "__main__":
    main()

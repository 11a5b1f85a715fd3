#!/usr/bin/env python3
"""Benchmark of the installer's JPEG-to-bitmap step against djpeg, in one run.

Draws a 4000x3000 photo-like picture with ImageMagick (plasma, blurred, with Gaussian noise),
encodes it with cjpeg at quality 90 in 4:2:0, then decodes it alternately with
`djpeg -dct float -nosmooth -bmp` and with image_convert (JpegDecoder and BitmapWriter into the
game's bitmap file), first both pinned to one core, then both free to use every core. Prints the
best time of each, megapixels a second and our time as a multiple of djpeg's.
Goal: at most 1.0x djpeg's time on one core.

    python3 bench/image/bench.py [--convert build/test-bin/image_convert] [--repeat 7] [--core N]
                                 [--keep DIR]
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
WIDTH, HEIGHT = 4000, 3000


def run(command, cores=None):
    pin = None if cores is None else (lambda: os.sched_setaffinity(0, cores))
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, preexec_fn=pin)


def timed(command, cores):
    start = time.perf_counter()
    run(command, cores)
    return time.perf_counter() - start


def best_times(commands, repeat, cores):
    """The best time of each command, run in turn so that all see the same machine load."""
    best = [float("inf")] * len(commands)
    for _ in range(repeat):
        for i, command in enumerate(commands):
            best[i] = min(best[i], timed(command, cores))
    return best


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--convert", default=os.path.join(SOURCE, "build", "test-bin", "image_convert"))
    parser.add_argument("--repeat", type=int, default=7)
    parser.add_argument("--core", type=int, default=max(os.sched_getaffinity(0)),
                        help="the core of the one-core runs (default: the last one)")
    parser.add_argument("--keep", help="folder for the files (kept afterwards)")
    args = parser.parse_args()
    if not os.access(args.convert, os.X_OK):
        sys.exit("bench: no image_convert at %s (build the image_convert target)" % args.convert)

    folder = args.keep or tempfile.mkdtemp(prefix="varnholt-image-bench-")
    os.makedirs(folder, exist_ok=True)
    try:
        picture = os.path.join(folder, "photo.ppm")
        jpeg = os.path.join(folder, "photo.jpg")
        if not os.path.exists(jpeg):
            run(["/usr/bin/convert", "-seed", "7", "-size", "%dx%d" % (WIDTH, HEIGHT),
                 "plasma:fractal", "-blur", "0x2", "-attenuate", "0.3", "+noise", "Gaussian",
                 "ppm:" + picture])
            run(["cjpeg", "-quality", "90", "-sample", "2x2", "-outfile", jpeg, picture])
        ours_bmp = os.path.join(folder, "ours.bmp")
        djpeg_bmp = os.path.join(folder, "djpeg.bmp")
        djpeg = ["djpeg", "-dct", "float", "-nosmooth", "-bmp", "-outfile", djpeg_bmp, jpeg]
        ours = [args.convert, jpeg, ours_bmp]

        runs = [("one core (%d)" % args.core, best_times([djpeg, ours], args.repeat, {args.core})),
                ("all cores", best_times([djpeg, ours], args.repeat, None))]

        expected = 54 + (3 * WIDTH + 3) // 4 * 4 * HEIGHT
        if os.path.getsize(ours_bmp) != expected:
            sys.exit("bench: image_convert wrote %d bytes, expected %d"
                     % (os.path.getsize(ours_bmp), expected))
        with open(ours_bmp, "rb") as f:
            a = f.read()[54:]
        with open(djpeg_bmp, "rb") as f:
            b = f.read()[54:]
        step = 101
        largest = max(abs(x - y) for x, y in zip(a[::step], b[::step]))

        megapixels = WIDTH * HEIGHT / 1e6
        print("JPEG %dx%d 4:2:0 quality 90, %d bytes; best of %d runs"
              % (WIDTH, HEIGHT, os.path.getsize(jpeg), args.repeat))
        for name, (t_djpeg, t_ours) in runs:
            print("%s:" % name)
            print("  djpeg -dct float -nosmooth -bmp  %7.3f s  %6.1f MP/s"
                  % (t_djpeg, megapixels / t_djpeg))
            print("  image_convert                    %7.3f s  %6.1f MP/s"
                  % (t_ours, megapixels / t_ours))
            ratio = t_ours / t_djpeg
            goal = "  goal <= 1.00x  %s" % ("met" if ratio <= 1.0 else "NOT met") \
                if name.startswith("one") else ""
            print("  our time / djpeg's               %7.2fx%s" % (ratio, goal))
        print("  largest sample difference from djpeg (every %dth byte): %d" % (step, largest))
    finally:
        if not args.keep:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()

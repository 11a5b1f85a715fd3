#!/usr/bin/env python3
"""Makes the committed archive fixtures with jlha (Debian jlha-utils).

The member contents come from the generators below, which archive_test.cpp repeats, so the tests
compare the extracted bytes with data they make themselves. Run from anywhere:
    python3 tests/archive/make_fixtures.py
"""
import os
import shutil
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "fixtures")


def text(size):
    """Repeating English-like lines: compresses well, -lh5- with short codes."""
    line = b"The quick brown fox jumps over the lazy dog; Varnholt update 0123456789.\n"
    return (line * (size // len(line) + 1))[:size]


def noise(size, seed):
    """A 31-bit linear congruential generator, one byte per step: incompressible."""
    out = bytearray()
    x = seed
    for _ in range(size):
        x = (x * 1103515245 + 12345) & 0x7FFFFFFF
        out.append((x >> 16) & 0xFF)
    return bytes(out)


# archive name, jlha command, [(member path, content)]
FIXTURES = [
    ("text_lh5.lzh", "a1o5", [("text.txt", text(3000))]),
    ("text_lh0.lzh", "a1z", [("text.txt", text(3000))]),
    ("noise.lzh", "a1o5", [("noise.bin", noise(2000, 7))]),  # stored as -lh0- by jlha itself
    ("empty.lzh", "a1o5", [("empty.dat", b"")]),
    ("size8192.lzh", "a1o5", [("s8192.txt", text(8192))]),
    ("size8193.lzh", "a1o5", [("s8193.txt", text(8193))]),
    ("two.lzh", "a1o5", [("first.txt", text(500)), ("second.bin", noise(700, 3))]),
    # A path with folders: an extended header of type 2 holds them, the name field the bare name.
    ("folder.lzh", "a1o5", [("game/data/inner.txt", text(1200))]),
]


def main():
    os.makedirs(OUT, exist_ok=True)
    for archive, command, members in FIXTURES:
        work = tempfile.mkdtemp()
        try:
            for path, content in members:
                os.makedirs(os.path.join(work, os.path.dirname(path)), exist_ok=True)
                with open(os.path.join(work, path), "wb") as f:
                    f.write(content)
            subprocess.run(["jlha", command, "out.lzh"] + [p for p, _ in members], cwd=work,
                           check=True, stdout=subprocess.DEVNULL)
            shutil.copy(os.path.join(work, "out.lzh"), os.path.join(OUT, archive))
        finally:
            shutil.rmtree(work)


if __name__ == "__main__":
    main()

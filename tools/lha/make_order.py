#!/usr/bin/env python3
"""Writes LhA.order, the functions that LhA's link lays out first and together.

Quillet starts LhA once for every file, and each start maps the pages of code it touches (the C
library's start, then the encoder): the fewer pages those functions are spread over, the less
each start costs. This runs a built LhA under valgrind's callgrind on archives of a few sizes,
smallest first (most of a game's files are small), and lists the functions in the order of the
first run that executed them, those of one run with the most executed instructions first. Under
valgrind the C library's start skips a few steps that it takes on a processor (valgrind has no
vDSO to look symbols up in, and it emulates a processor whose string functions differ): the
functions of those steps are named here and go first.

    python3 tools/lha/make_order.py [--lha build/bin/LhA] [--out tools/lha/LhA.order]

Needs valgrind. Rerun it after a change that adds, renames or moves work between functions on
LhA's way through a member; names that no longer exist are left out of the link's order silently.
"""
import argparse
import bisect
import os
import random
import re
import subprocess
import sys
import tempfile

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
# Run by every start here but not under valgrind: the vDSO's symbols looked up, and the string
# functions that the C library picks for a processor with AVX2; and the C runtime's own start and
# end, which the profiles place only after the smallest run's functions (their code would then lie
# in a page of its own).
NATIVE_START = ["_dl_new_object", "_dl_add_to_namespace_list", "_dl_setup_hash",
                "_dl_lookup_symbol_x", "do_lookup_x", "check_match", "__strcmp_avx2",
                "__strlen_avx2", "__memchr_avx2", "__memset_avx2_unaligned_erms",
                "__memmove_avx_unaligned_erms", "frame_dummy", "register_tm_clones",
                "deregister_tm_clones", "__do_global_dtors_aux"]


def symbols(binary):
    """(start, size, name) of the functions of binary, by start."""
    listing = subprocess.run(["nm", "-S", "--defined-only", binary], capture_output=True,
                             text=True, check=True).stdout
    found = []
    for line in listing.splitlines():
        fields = line.split()
        if len(fields) == 3:  # no size (the C runtime's own, written in assembly)
            fields.insert(1, "1")
        if len(fields) == 4 and fields[2] in "tTwWiI":
            found.append((int(fields[0], 16), max(int(fields[1], 16), 1), fields[3]))
    found.sort()
    return found


def executed(profile, table):
    """Instructions executed by function name, from a callgrind profile with --dump-instr."""
    starts = [start for start, _, _ in table]
    counts = {}
    after_call = False
    with open(profile) as f:
        for line in f:
            if line.startswith("calls="):
                after_call = True  # the next line is the call's inclusive cost
                continue
            match = re.match(r"^(0x[0-9a-f]+) \S+ (\d+)", line)
            if match and not after_call:
                address = int(match.group(1), 16)
                i = bisect.bisect_right(starts, address) - 1
                if i >= 0 and address < table[i][0] + table[i][1]:
                    name = table[i][2]
                    counts[name] = counts.get(name, 0) + int(match.group(2))
            after_call = False
    return counts


def inputs(folder):
    """Members of the sizes Quillet meets, smallest first: text, noise, a program; tiny to over
    a chunk."""
    rng = random.Random(1)
    words = [bytes(rng.choice(b"abcdefghij klmnop\n") for _ in range(rng.randint(2, 9)))
             for _ in range(400)]
    text = b" ".join(rng.choice(words) for _ in range(600000))
    with open(sys.executable, "rb") as f:
        program = f.read()
    files = {
        "tiny.txt": text[:1500],
        "small.txt": text[:9000],
        "noise.bin": rng.randbytes(40000),
        "medium.bin": program[:100000],
        "large.txt": text[:2300000],
    }
    for name, data in files.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
    return list(files)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--lha", default=os.path.join(SOURCE, "build", "bin", "LhA"))
    parser.add_argument("--out", default=os.path.join(SOURCE, "tools", "lha", "LhA.order"))
    options = parser.parse_args()
    lha = os.path.abspath(options.lha)
    table = symbols(lha)
    runs = []
    with tempfile.TemporaryDirectory(prefix="lha-order-") as work:
        names = inputs(work)
        commands = [["a", "-o5", "-q2", "-0", "one.lzh", name] for name in names]
        commands.append(["a", "-q2", "all.lzh"] + names)
        commands.append(["a", "-f", "-q2", "fast.lzh"] + names)
        for i, command in enumerate(commands):
            profile = os.path.join(work, "profile.%d" % i)
            subprocess.run(["valgrind", "--tool=callgrind", "--dump-instr=yes",
                            "--compress-pos=no", "--callgrind-out-file=" + profile, lha] + command,
                           cwd=work, check=True, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
            runs.append(executed(profile, table))
    known = {name for _, _, name in table}
    order = [name for name in NATIVE_START if name in known]
    placed = set(order)
    for counts in runs:
        first = sorted((n for n in counts if n not in placed), key=lambda n: -counts[n])
        order += first
        placed.update(first)
    with open(options.out, "w") as f:
        f.write("".join(name + "\n" for name in order))
    print("%s: %d functions" % (options.out, len(order)))


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""The tree's own checks, run by `./dev lint` (and so by `./dev test`).

    lint.py [--root DIR] [includes|format]...

includes: every #include of a C++ or resource file keeps the layering of LAYERS below (which
          folder may include which, in the manner of Chromium's DEPS files) and only platform/
          includes operating-system headers (the exceptions are OS_HEADERS_ALLOWED);
format:   clang-format --dry-run -Werror over every C++ file, with the tree's .clang-format.

With no check named, both run. Prints one line per finding and exits 1 when there is any.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys

# Folder -> the folders whose headers its files may include (its own folder is always allowed).
# The longest matching folder prefix decides; a file in no listed folder is a finding.
LIBRARIES = ["updater/http", "updater/archive", "updater/settings", "updater/image",
             "updater/audio", "updater/ui"]
LAYERS = {
    "platform": [],
    "fileset": [],
    **{lib: ["platform", "fileset"] for lib in LIBRARIES},
    "updater/run": ["platform", "fileset", *LIBRARIES],
    "maker": ["platform", "fileset"],
    # The tools drive the libraries they name, never the update run.
    "tools/lha": ["platform", "fileset", "updater/archive"],
    "tools/packer": ["platform", "fileset"],
    "tools/settool": ["platform", "fileset", "updater/archive", "updater/http"],
    # Tests, fuzz targets and benchmarks may reach anything of ours.
    "tests": ["*"],
    "fuzz": ["*"],
    "bench": ["*"],
}

# Only the platform layer's interface is for others; its backends are its own.
PLATFORM_INTERNALS = ("platform/common/", "platform/posix/", "platform/win32/")

# Headers made by the build, by the folder that owns them.
GENERATED = {"updater/run/built_in_config.h": "updater/run"}

# Where operating-system headers may appear outside platform/: the platform suite (its util.cpp
# talks to the system directly, to check the layer against it), the Wine test tools that stand in
# for other programs, and the resource scripts.
OS_HEADERS_ALLOWED = ("tests/platform/", "tests/wine/")
RESOURCE_SUFFIX = ".rc"

# The C++20 standard library; anything else in angle brackets (but the test framework) is a
# header of the operating system or of some other library.
STANDARD_HEADERS = set("""
algorithm any array atomic barrier bit bitset cassert cctype cerrno cfenv cfloat charconv chrono
cinttypes climits clocale cmath codecvt compare complex concepts condition_variable coroutine
csetjmp csignal cstdarg cstddef cstdint cstdio cstdlib cstring ctime cuchar cwchar cwctype deque
exception execution filesystem format forward_list fstream functional future initializer_list
iomanip ios iosfwd iostream istream iterator latch limits list locale map memory memory_resource
mutex new numbers numeric optional ostream queue random ranges ratio regex scoped_allocator
semaphore set shared_mutex source_location span sstream stack stdexcept stop_token streambuf
string string_view syncstream system_error thread tuple type_traits typeindex typeinfo
unordered_map unordered_set utility valarray variant vector version
""".split())
TEST_FRAMEWORK = ("gtest/", "gmock/")
# The compiler's own vector intrinsics: part of the toolchain on every platform, not of the OS.
COMPILER_HEADERS = set("""
emmintrin.h immintrin.h nmmintrin.h pmmintrin.h smmintrin.h tmmintrin.h x86intrin.h xmmintrin.h
""".split())

CPP_SUFFIXES = (".cpp", ".h")
SKIPPED_DIRS = {".git", "__pycache__"}

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def source_files(root, suffixes):
    for folder, dirs, files in os.walk(root):
        rel_folder = os.path.relpath(folder, root)
        dirs[:] = sorted(d for d in dirs if d not in SKIPPED_DIRS and
                         not (rel_folder == "." and (d.startswith("build") or d == "out")))
        for name in sorted(files):
            if name.endswith(suffixes):
                yield os.path.normpath(os.path.join(rel_folder, name)).replace(os.sep, "/")


def area_of(path):
    best = None
    for area in LAYERS:
        if (path == area or path.startswith(area + "/")) and (best is None or len(area) > len(best)):
            best = area
    return best


def check_includes(root):
    findings = []
    for path in source_files(root, CPP_SUFFIXES + (RESOURCE_SUFFIX,)):
        area = area_of(path)
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            lines = f.readlines()
        for number, line in enumerate(lines, 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            kind, header = match.groups()
            where = f"{path}:{number}"
            if kind == "<":
                if (header in STANDARD_HEADERS or header in COMPILER_HEADERS or
                        header.startswith(TEST_FRAMEWORK)):
                    continue
                if (area == "platform" or path.startswith(OS_HEADERS_ALLOWED) or
                        path.endswith(RESOURCE_SUFFIX)):
                    continue
                findings.append(f"{where}: <{header}> is an operating-system or outside header; "
                                "only platform/ includes those")
                continue
            if area is None:
                findings.append(f"{where}: {path} lies in no folder of the layering table")
                continue
            owner = GENERATED.get(header)
            if owner is None:
                if not os.path.isfile(os.path.join(root, header)):
                    findings.append(f'{where}: "{header}" is not a path from the root of the tree')
                    continue
                owner = area_of(header)
            if header.startswith(PLATFORM_INTERNALS) and area != "platform":
                findings.append(f'{where}: "{header}" is inside the platform layer; include its '
                                "interface (platform/*.h)")
                continue
            allowed = LAYERS[area]
            if owner == area or "*" in allowed or owner in allowed:
                continue
            findings.append(f'{where}: {area}/ may not include "{header}" ({owner or "no library"});'
                            f" it may include {', '.join(allowed) or 'nothing'} besides itself")
    return findings


def check_format(root):
    # The tree is formatted by clang-format 14; other versions break some lines differently.
    clang_format = shutil.which("clang-format-14") or shutil.which("clang-format")
    if clang_format is None:
        return ["clang-format is not installed (Debian package clang-format)"]
    files = list(source_files(root, CPP_SUFFIXES))
    findings = []
    for start in range(0, len(files), 200):
        run = subprocess.run([clang_format, "--dry-run", "-Werror", *files[start:start + 200]],
                             cwd=root, capture_output=True, text=True)
        if run.returncode != 0:
            misformatted = sorted({line.split(":", 1)[0] for line in run.stderr.splitlines()
                                   if ": error: " in line})
            findings += [f"{name}: not formatted (clang-format -i {name})" for name in misformatted]
            if not misformatted:
                findings.append(run.stderr.strip() or "clang-format failed")
    return findings


CHECKS = {"includes": check_includes, "format": check_format}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=os.path.join(os.path.dirname(__file__), "..", ".."))
    parser.add_argument("checks", nargs="*", metavar="|".join(CHECKS))
    args = parser.parse_args()
    for name in args.checks:
        if name not in CHECKS:
            parser.error(f"no check {name}")
    root = os.path.abspath(args.root)
    findings = []
    for name in args.checks or CHECKS:
        findings += CHECKS[name](root)
    for finding in findings:
        print(finding)
    if findings:
        print(f"lint: {len(findings)} finding(s)", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

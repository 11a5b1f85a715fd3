"""Readers of the file set Quillet writes, and a recording stand-in archiver, for the Quillet
end-to-end tests."""

import json
import os
import shutil
import struct
import subprocess
from pathlib import Path

import harness

SET_VERSION = 14337
RECORD = struct.Struct("<64sIIIIII")  # szFile, FileLen, ArchiveFileLen, time low/high, Checksum, FileKind
EPOCH_AS_FILETIME = 116444736000000000  # 1970-01-01 in 100-ns units since 1601-01-01


def read_setfile(path):
    """(header (version, count, done), [record dict], trailer bytes) of a setfile.lst."""
    data = Path(path).read_bytes()
    header = struct.unpack_from("<III", data, 0)
    records = []
    offset = 12
    for _ in range(header[1]):
        raw, length, archive_length, low, high, checksum, kind = RECORD.unpack_from(data, offset)
        records.append({"raw": raw, "szFile": raw.split(b"\0", 1)[0].decode("latin-1"),
                        "FileLen": length, "ArchiveFileLen": archive_length,
                        "LastWriteTime": (high << 32) | low, "Checksum": checksum,
                        "FileKind": kind})
        offset += RECORD.size
    return header, records, data[offset:]


def read_setdir(path):
    """The raw 64-byte slots of a setdir.lst."""
    data = Path(path).read_bytes()
    assert len(data) % 64 == 0, len(data)
    return [data[i:i + 64] for i in range(0, len(data), 64)]


def slot(text):
    return text.encode("latin-1").ljust(64, b"\0")


def archive_checksum(data):
    """The archive sum, computed from its first bytes as the updater's peer expects."""
    if not data:
        return 0
    count = data[0] - 256 if data[0] >= 128 else data[0]
    total = 0
    for i in range(count + 1):
        if i + 1 >= len(data):
            break
        byte = data[i + 1]
        total += byte - 256 if byte >= 128 else byte
    return total & 0xFF


def filetime(path):
    return os.stat(path).st_mtime_ns // 100 + EPOCH_AS_FILETIME


def member_name(archive):
    """The stored name of the first member of a level-1 LZH archive."""
    data = Path(archive).read_bytes()
    return data[22:22 + data[21]].decode("latin-1")


def lhasa_test(archive):
    """Runs lhasa -t (Debian lhasa) on an archive; returns (ok, output)."""
    result = subprocess.run(["lhasa", "-t", str(archive)], stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, encoding="latin-1")
    return result.returncode == 0, result.stdout


def win(path):
    """A relative posix path in the file set's own form."""
    return str(path).replace("/", "\\")


STAND_IN = r'''#!/usr/bin/env python3
# Records its arguments, then writes a one-member level-1 -lh0- archive as LhA would.
import json, os, sys, struct
args = sys.argv[1:]
if "QUILLET_ARCHIVER_LOG" in os.environ:
    with open(os.environ["QUILLET_ARCHIVER_LOG"], "a") as log:
        log.write(json.dumps(args) + "\n")
archive, source = args[-2], args[-1]
data = open(source.replace("\\", "/"), "rb").read()
crc = 0
for byte in data:
    crc ^= byte
    for _ in range(8):
        crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
name = source.encode("latin-1")
header = (b"-lh0-" + struct.pack("<IIIBBB", len(data), len(data), 0x5A21, 0x20, 1, len(name))
          + name + struct.pack("<HBH", crc, ord("M"), 0))
with open(archive.replace("\\", "/"), "wb") as out:
    out.write(bytes([len(header), sum(header) & 0xFF]) + header + data + b"\0")
'''


def stand_in_bin(folder):
    """A bin folder holding a copy of Quillet beside the recording stand-in archiver; the search
    for "LhA.exe" looks in the program's own folder first. Returns (Quillet path, log path)."""
    folder = Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    quillet = folder / "Quillet"
    shutil.copy2(harness.program("Quillet"), quillet)
    archiver = folder / "LhA"
    archiver.write_text(STAND_IN)
    archiver.chmod(0o755)
    return quillet, folder / "archiver.log"


def archiver_calls(log):
    log = Path(log)
    if not log.exists():
        return []
    return [json.loads(line) for line in log.read_text().splitlines()]


def run(args, cwd, stdin=b"", env=None, timeout=60):
    """Runs a program with stdin fed from bytes; stdout and stderr as Latin-1 text with every
    byte kept (carriage returns included)."""
    full_env = dict(os.environ)
    full_env.update({k: str(v) for k, v in (env or {}).items()})
    result = subprocess.run([str(a) for a in args], cwd=str(cwd), input=stdin,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=full_env,
                            timeout=timeout)
    result.stdout = result.stdout.decode("latin-1")
    result.stderr = result.stderr.decode("latin-1")
    return result

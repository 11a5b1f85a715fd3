#!/usr/bin/env python3
"""Writes the seed corpora of every fuzz target into OUT/<target>/ (run by ./dev fuzz).

    python3 fuzz/make_seeds.py OUT [BIN]

A target declared in fuzz/<area>/CMakeLists.txt gets the files of fuzz/<area>/seeds/ (or
corpus/) when that folder exists. The targets below also get seeds made here, in the shapes the updater meets: the
test fixtures' archives, text for the encoder, the conformance streams' first frames, and lists, folder lists,
packages, settings files and HTTP responses built in the formats the updater reads. With BIN
(a folder holding Quillet and LhA), the lists also get a real set's lists made by Quillet.
"""

import re
import shutil
import struct
import subprocess
import sys
import tempfile
from pathlib import Path

FUZZ = Path(__file__).resolve().parent
SOURCE = FUZZ.parent
TESTDATA = SOURCE.parent / "shared" / "testdata"

RECORD = struct.Struct("<64sIIIIII")  # szFile, FileLen, ArchiveFileLen, time low/high, Checksum, FileKind
TIME = 0x01D90000_12345678


def record(name, length=100, checksum=0x42, time=TIME, kind=0, archive_len=0):
    return RECORD.pack(name.encode("latin-1"), length, archive_len, time & 0xFFFFFFFF,
                       time >> 32, checksum, kind)


def file_list(records, version=14337, count=None):
    count = len(records) if count is None else count
    return struct.pack("<III", version, count, 1) + b"".join(records) + bytes(16)


def server_list_seeds():
    a = record("data\\map.bin", 4000, 0x17)
    b = record("sound\\wav\\hit.wav", 2200, 0x80)
    c = record("image\\title.bmp", 30054, 0xFF)
    d = record("readme.txt", 12, 0x01)
    changed = record("data\\map.bin", 4001, 0x17)
    newer = record("readme.txt", 12, 0x01, TIME + 1)
    other_sum = record("image\\title.bmp", 30054, 0x3C)
    case = record("DATA\\MAP.BIN", 4000, 0x17)
    accented = record("Daten\\\xc4pfel.bin", 5, 0x09)
    accented_lower = record("daten\\\xe4pfel.bin", 5, 0x09)
    pairs = {
        "first_run": (file_list([a, b, c, d]), b""),
        "current": (file_list([a, b, c, d]), file_list([a, b, c, d])),
        "changes": (file_list([changed, b, other_sum, newer]), file_list([a, b, c, d])),
        "case_and_accents": (file_list([case, accented]), file_list([a, accented_lower])),
        "duplicates": (file_list([a, a, changed]), file_list([changed, a])),
        "kinds": (file_list([record("img\\x.bmp", kind=1), record("wav\\y.wav", kind=2),
                             record("z.dat", kind=7, archive_len=99)]), b""),
        "version_last": (file_list([a], version=14590), b""),
        "count_beyond_records": (file_list([a, b], count=50000), file_list([a], count=50000)),
        "hostile_names": (file_list([record("..\\up.txt"), record("C:\\x.txt"),
                                     record("it's a name.txt"), record("'" * 63)]), b""),
    }
    return {name: struct.pack("<I", len(server)) + server + kept
            for name, (server, kept) in pairs.items()}


def slots(names):
    return b"".join(n.encode("latin-1").ljust(64, b"\0") for n in names)


def folder_list_seeds():
    return {
        "quillet": slots(["data", "data\\sub", "image", "sound", "sound\\wav"]),
        "single": slots(["data"]),
        "refused_first": slots(["data\\sub", "data"]),
        "climbing": slots(["data", "..\\outside", "data\\..\\..\\x", "data\\.\\sub"]),
        "full_999": slots([f"d{i}" for i in range(999)]),
        "full_1000": slots([f"d{i}" for i in range(1000)]),
        "unterminated": b"x" * 64 + slots(["y"]),
    }


def package(dirs, entries):
    data = bytes(16) + struct.pack("<II", len(dirs), len(entries)) + bytes(8) + slots(dirs)
    for name, kind, content in entries:
        data += name.encode("latin-1").ljust(64, b"\0") + struct.pack("<III", len(content), kind, 0)
        data += content
    return data


def package_seeds():
    jpeg = min((FUZZ / "image" / "seeds").glob("*.jpg"), key=lambda p: p.stat().st_size,
               default=None)
    mpeg = TESTDATA / "mpeg1" / "l3-he_44khz.bit"
    bmp = b"BM" + bytes(52) + bytes(12)
    seeds = {
        "empty": package([], []),
        "plain": package(["data", "data\\sub"], [("data\\a.txt", 0, b"hello\r\n"),
                                                 ("data\\sub\\B.BMP", 0, bmp),
                                                 ("t.tga", 0, bytes(20)),
                                                 ("wav\\s.wav", 0, b"RIFF" + bytes(40)),
                                                 ("noext", 0, b"")]),
        "hostile": package(["..\\up"], [("..\\evil.txt", 0, b"x"), ("C:\\x", 0, b"y")]),
        "short": package(["data"], [("data\\a.txt", 0, b"hello")])[:-2],
    }
    if jpeg is not None:
        seeds["jpeg"] = package(["img"], [("img\\p.bmp", 1, jpeg.read_bytes())])
    if mpeg.exists():
        seeds["mpeg"] = package(["wav"], [("wav\\m.wav", 2, mpeg.read_bytes()[:3000])])
    return seeds


def settings_text(lines):
    text = "".join(f"{line} \r\n" for line in lines).encode("latin-1")
    return b"BM" + bytes(244) + text + bytes(1024 - len(text))


def settings_seeds():
    default = ["*Graphic 1", "*Network 1", "*ColorBPP 16", "*MotionBlur false",
               "*CameraSight OFF", "*ScreenSize 0", "*MicOption OFF", "*Sound On",
               "*CameraInvert false", "*Server1 0.0.0.0", "*Server2 0.0.0.0", "*Server3 0.0.0.0",
               "*ServerName NoServerName", "*Version 10", "*TestVersion 10", "*FullMode Off"]
    return {
        "default": settings_text(default),
        "reordered": settings_text(list(reversed(default)) + ["*Extra 5"]),
        "lower_case": settings_text([line.lower() for line in default]),
        "words": settings_text(["*ServerName Two Words", "*Server1x10.0.0.1,9", "*Sound ON",
                                "*MotionBlur untrue", "*Version -2147483648"]),
        "short": b"BM" + bytes(100),
    }


def response(body, status="200 OK", length=True, extra=()):
    lines = [f"HTTP/1.1 {status}", "Server: nginx", "Content-Type: application/octet-stream"]
    if length is True:
        lines.append(f"Content-Length: {len(body)}")
    elif length is not None:
        lines.append(f"Content-Length: {length}")
    lines += list(extra)
    return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1") + body


def http_response_seeds():
    body = bytes(range(256)) * 4
    reply = (b"UPDATE_VERSION=5\r\nUPDATE_PATH=http://127.0.0.1/updates/files\r\n"
             b"UPDATE_INFO=http://127.0.0.1/updates/setfile.lst\r\n"
             b"UPDATE_DIRINFO=http://127.0.0.1/updates/setdir.lst\r\n")
    file_transfer = b"\x00\x07\x0c"  # file transfer, pieces up to 225 bytes, 65536-byte buffer
    small_buffer = b"\x00\x01\x02"   # pieces up to 33 bytes, a 64-byte buffer
    memory = b"\x01\x07\x0c"
    return {
        "file": file_transfer + response(body),
        "file_small_buffer": small_buffer + response(body[:300]),
        "error_page": file_transfer + response(b"<html>404 Not Found</html>", "404 Not Found"),
        "no_length": file_transfer + response(body, length=None),
        "short_body": file_transfer + response(body[:100], length=1000),
        "beyond_body": file_transfer + response(body, length=10),
        "odd_lengths": file_transfer + response(b"x", extra=["Content-Length: -5"], length="  7x"),
        "one_byte_pieces": b"\x00\x00\x0c" + response(body[:64]),
        "reply": memory + response(reply, length=None),
        "reply_small_buffer": b"\x01\x03\x03" + response(reply),
    }


def conformance_heads():
    """The first frames of a few conformance streams, one per layer and frequency."""
    names = ["l1-fl1.bit", "l2-fl10.bit", "l3-he_32khz.bit", "l3-he_44khz.bit", "l3-he_48khz.bit",
             "l3-sin1k0db.bit", "l3-compl.bit"]
    return {name: (TESTDATA / "mpeg1" / name).read_bytes()[:6000]
            for name in names if (TESTDATA / "mpeg1" / name).exists()}


def archive_fixtures():
    return {p.name: p.read_bytes() for p in sorted((SOURCE / "tests/archive/fixtures").glob("*.lzh"))}


def encoder_inputs():
    """Text and bytes for the encoder, the first byte giving the copies (1 to 16)."""
    text = (SOURCE / "README.md").read_bytes()[:3000]
    return {"text": bytes([0]) + text, "text_16_copies": bytes([15]) + text[:500],
            "every_byte_4_copies": bytes([3]) + bytes(range(256))}


def quillet_lists(bin_folder):
    """(setfile.lst, setdir.lst) of a small game folder, made by Quillet; None without it."""
    quillet = Path(bin_folder).resolve() / "Quillet" if bin_folder else None
    if quillet is None or not quillet.exists():
        return None
    with tempfile.TemporaryDirectory() as work:
        game = Path(work) / "game"
        for rel, content in {"readme.txt": b"Varnholt\r\n", "data/maps/first.map": bytes(300),
                             "data/Pic.BMP": b"BM" + bytes(60), "WavBank/Step.WAV": b"RIFF"}.items():
            (game / rel).parent.mkdir(parents=True, exist_ok=True)
            (game / rel).write_bytes(content)
        subprocess.run([str(quillet)], cwd=game, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        updates = Path(work) / "updates"
        return (updates / "setfile.lst").read_bytes(), (updates / "setdir.lst").read_bytes()


MADE = {
    "http_response_fuzz": http_response_seeds,
    "server_list_fuzz": server_list_seeds,
    "folder_list_fuzz": folder_list_seeds,
    "package_fuzz": package_seeds,
    "settings_file_fuzz": settings_seeds,
    "archive_fuzz": archive_fixtures,
    "lh5_encode_fuzz": encoder_inputs,
    "audio_convert_fuzz": conformance_heads,
    "set_check_fuzz": lambda: {"response": response(file_list([record("a.txt")])),
                               "lists": struct.pack("<I", 12) + file_list([])[:12] + slots(["data"])},
}


def declared_targets():
    """{target: its area folder} of every fuzz/<area>/CMakeLists.txt."""
    targets = {}
    for cmake in sorted(FUZZ.glob("*/CMakeLists.txt")):
        for name in re.findall(r"add_executable\(\s*(\w+)", cmake.read_text()):
            targets[name] = cmake.parent
    return targets


def main(argv):
    if len(argv) not in (2, 3):
        print(__doc__, file=sys.stderr)
        return 2
    out = Path(argv[1])
    made = quillet_lists(argv[2] if len(argv) > 2 else None)
    if made is not None:
        setfile, setdir = made
        extra = {"server_list_fuzz": {"quillet_first_run": struct.pack("<I", len(setfile)) + setfile,
                                      "quillet_current": struct.pack("<I", len(setfile)) + setfile * 2},
                 "folder_list_fuzz": {"quillet": setdir},
                 "set_check_fuzz": {"quillet": struct.pack("<I", len(setfile)) + setfile + setdir}}
    else:
        extra = {}
    for target, area in declared_targets().items():
        folder = out / target
        shutil.rmtree(folder, ignore_errors=True)
        folder.mkdir(parents=True)
        for kept in ("seeds", "corpus"):
            if (area / kept).is_dir():
                for seed in sorted((area / kept).iterdir()):
                    if seed.is_file():
                        shutil.copyfile(seed, folder / seed.name)
        for name, data in {**MADE.get(target, dict)(), **extra.get(target, {})}.items():
            (folder / name).write_bytes(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

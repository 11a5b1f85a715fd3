"""The local package as the tests see it: reading what Packer wrote, writing damaged or hostile
packages by hand, and the fixtures made by the peers (cjpeg, lame)."""

import math
import re
import struct
import subprocess
from pathlib import Path

import harness

HEADER_SIZE = 32
NAME_SIZE = 64
ENTRY_SIZE = 76
CAPTION = "Varnholt installation"
COMPLETE = (CAPTION, "Installation complete")
UNSUCCESSFUL = (CAPTION, "Installation unsuccessful. Please try again")
CANCELLED = (CAPTION, "Installation cancel")
ASK_CANCEL = (CAPTION, "Do you wish to cancel installation?")


def packer(args, cwd):
    return harness.run([harness.program("Packer")] + list(args), cwd)


def _field(name):
    raw = name.encode("latin-1") if isinstance(name, str) else name
    assert len(raw) <= NAME_SIZE
    return raw + bytes(NAME_SIZE - len(raw))


def build(folders, entries, dir_count=None, entry_count=None):
    """A package of folder names and (name, kind, content) entries; the counts can be given
    other values than the lists have."""
    out = bytearray(b"test package    ")
    out += struct.pack("<II", len(folders) if dir_count is None else dir_count,
                       len(entries) if entry_count is None else entry_count)
    out += bytes(8)
    for folder in folders:
        out += _field(folder)
    for name, kind, content in entries:
        out += _field(name) + struct.pack("<III", len(content), kind, 0) + content
    return bytes(out)


def parse(data):
    """(folders, entries) of a package; entries are dicts with name, kind, content and the
    offsets of the entry (start) and of its end (end)."""
    dir_count, entry_count = struct.unpack_from("<II", data, 16)
    pos = HEADER_SIZE
    folders = []
    for _ in range(dir_count):
        folders.append(data[pos:pos + NAME_SIZE].split(b"\0")[0].decode("latin-1"))
        pos += NAME_SIZE
    entries = []
    for _ in range(entry_count):
        start = pos
        name = data[pos:pos + NAME_SIZE].split(b"\0")[0].decode("latin-1")
        length, kind = struct.unpack_from("<II", data, pos + NAME_SIZE)
        pos += ENTRY_SIZE
        entries.append({"name": name, "kind": kind, "content": data[pos:pos + length],
                        "start": start, "end": pos + length})
        pos += length
    assert pos == len(data), "package has trailing bytes"
    return folders, entries


# The header transforms of plain content.

def scramble_amounts():
    """The amounts the updater adds to header bytes, from the one table the program uses."""
    text = (harness.SOURCE / "updater" / "image" / "scramble_header.h").read_text()
    table = re.search(r"kScrambleAmounts\[[^\]]*\]\s*=\s*\{([^}]*)\}", text).group(1)
    return [int(v, 0) for v in re.findall(r"0x[0-9A-Fa-f]+|\d+", table)]


def scrambled(content, count, signature):
    amounts = scramble_amounts()
    out = bytearray(content)
    for i in range(min(count, len(out))):
        out[i] = (out[i] + amounts[i]) & 0xFF
    for i in range(min(2, len(out))):
        out[i] = signature[i]
    return bytes(out)


# Fixtures from the peers.

def make_jpeg(folder, width=37, height=23):
    """A baseline JPEG of a smooth colour ramp by cjpeg, and the picture as djpeg decodes it
    (rows top to bottom of (r, g, b) tuples)."""
    folder = Path(folder)
    pixels = bytearray()
    for y in range(height):
        for x in range(width):
            pixels += bytes((x * 255 // width, y * 255 // height, 128))
    ppm = folder / "ramp.ppm"
    ppm.write_bytes(b"P6 %d %d 255\n" % (width, height) + bytes(pixels))
    jpeg = folder / "ramp.jpg"
    subprocess.run(["cjpeg", "-baseline", "-quality", "95", "-sample", "1x1", "-outfile",
                    str(jpeg), str(ppm)], check=True)
    decoded = subprocess.run(["djpeg", "-pnm", str(jpeg)], check=True,
                             stdout=subprocess.PIPE).stdout
    header_end = _pnm_header_end(decoded)
    body = decoded[header_end:]
    rows = [[tuple(body[(y * width + x) * 3:(y * width + x) * 3 + 3]) for x in range(width)]
            for y in range(height)]
    return jpeg.read_bytes(), rows


def _pnm_header_end(data):
    fields, pos = 0, 2
    while fields < 3:
        while data[pos:pos + 1].isspace():
            pos += 1
        while not data[pos:pos + 1].isspace():
            pos += 1
        fields += 1
    return pos + 1


def make_mp3(folder, seconds=0.5):
    """A 44100 Hz stereo MP3 of a tone by lame."""
    folder = Path(folder)
    frames = int(44100 * seconds)
    samples = bytearray()
    for i in range(frames):
        v = int(8000 * math.sin(2 * math.pi * 440 * i / 44100))
        samples += struct.pack("<hh", v, -v)
    wav = folder / "tone.wav"
    wav.write_bytes(b"RIFF" + struct.pack("<I", 36 + len(samples)) + b"WAVEfmt " +
                    struct.pack("<IHHIIHH", 16, 1, 2, 44100, 44100 * 4, 4, 16) + b"data" +
                    struct.pack("<I", len(samples)) + bytes(samples))
    mp3 = folder / "tone.mp3"
    subprocess.run(["lame", "--quiet", "-b", "128", str(wav), str(mp3)], check=True)
    return mp3.read_bytes()


def unscrambled_bitmap(data):
    """(width, height, rows top to bottom of (r, g, b)) of the game's bitmap; checks that
    removing the header scramble leaves an ordinary 24-bit bitmap."""
    amounts = scramble_amounts()
    assert data[:2] == b"A8", data[:2]
    header = bytearray(data[:14])
    for i in range(2, 14):
        header[i] = (header[i] - amounts[i]) & 0xFF
    size, _, _, offset = struct.unpack_from("<IHHI", header, 2)
    assert size == len(data) and offset == 54, (size, len(data), offset)
    info, width, height, planes, bits = struct.unpack_from("<IiiHH", data, 14)
    assert (info, planes, bits) == (40, 1, 24)
    stride = (3 * width + 3) // 4 * 4
    rows = []
    for y in range(height):
        row = data[54 + (height - 1 - y) * stride:]
        rows.append([(row[3 * x + 2], row[3 * x + 1], row[3 * x]) for x in range(width)])
    return width, height, rows


def wav_format(data):
    """(channels, rate, bits, data bytes) of a plain 44-byte-header WAV file."""
    assert data[:4] == b"RIFF" and data[8:16] == b"WAVEfmt ", data[:16]
    _, _, channels, rate, _, _, bits = struct.unpack_from("<IHHIIHH", data, 16)
    assert data[36:40] == b"data"
    (length,) = struct.unpack_from("<I", data, 40)
    assert length == len(data) - 44
    return channels, rate, bits, length

#!/usr/bin/env python3
"""Draws the Parvell icon (a teal tile with a white signal pulse) at any size and writes the raw
RGBA images that the program embeds (the tray's sizes, 32x32 also the window's default icon) plus
the packaging icon files. The icon carries no status mark of its own: the program draws a badge
on it only while something waits for the user."""
import math
import struct
import sys
import zlib
from pathlib import Path

TEAL = (8, 191, 178)
NAVY = (11, 32, 43)
WHITE = (255, 255, 255)
# The sizes embedded in the program, for tray hosts at every scale.
EMBEDDED_SIZES = (16, 22, 24, 32, 48, 64)


def coverage(d):
    """Anti-aliased coverage for a signed distance d (negative inside), in pixels."""
    return max(0.0, min(1.0, 0.5 - d))


def rounded_rect_sd(x, y, w, h, r):
    qx = abs(x - w / 2) - (w / 2 - r)
    qy = abs(y - h / 2) - (h / 2 - r)
    outside = math.hypot(max(qx, 0), max(qy, 0))
    return outside + min(max(qx, qy), 0) - r


def segment_sd(px, py, ax, ay, bx, by):
    vx, vy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * vx + (py - ay) * vy) / (vx * vx + vy * vy)))
    return math.hypot(px - (ax + t * vx), py - (ay + t * vy))


def draw(size):
    s = size / 32.0
    pulse = [(5, 18), (11, 18), (14, 10), (18, 25), (21, 15), (23, 18), (27, 18)]
    pulse = [(x * s, y * s) for x, y in pulse]
    stroke = 1.6 * s
    out = bytearray()
    for j in range(size):
        for i in range(size):
            x, y = i + 0.5, j + 0.5
            tile = coverage(rounded_rect_sd(x, y, size, size, 7 * s))
            inner = coverage(rounded_rect_sd(x - 1.5 * s, y - 1.5 * s, size - 3 * s, size - 3 * s, 5.5 * s))
            colour = [NAVY[k] * (1 - inner) + TEAL[k] * inner for k in range(3)]
            line = min(segment_sd(x, y, *pulse[k], *pulse[k + 1]) for k in range(len(pulse) - 1))
            a = coverage(line - stroke / 2) * inner
            colour = [colour[k] * (1 - a) + WHITE[k] * a for k in range(3)]
            out += bytes([round(c) for c in colour] + [round(255 * tile)])
    return bytes(out)


def png(size, rgba):
    raw = b"".join(b"\0" + rgba[r * size * 4:(r + 1) * size * 4] for r in range(size))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def ico(images):
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, blobs = b"", b""
    for size, data in images:
        entries += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        blobs += data
        offset += len(data)
    return header + entries + blobs


def icns(images):
    body = b"".join(kind + struct.pack(">I", len(data) + 8) + data for kind, data in images)
    return b"icns" + struct.pack(">I", len(body) + 8) + body


def main():
    out = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).parent)
    pngs = {n: png(n, draw(n)) for n in (32, 128, 256, 512)}
    for n in EMBEDDED_SIZES:
        (out / f"icon-{n}x{n}.rgba").write_bytes(draw(n))
    (out / "32x32.png").write_bytes(pngs[32])
    (out / "128x128.png").write_bytes(pngs[128])
    (out / "128x128@2x.png").write_bytes(pngs[256])
    (out / "icon.ico").write_bytes(ico([(32, pngs[32]), (128, pngs[128]), (256, pngs[256])]))
    (out / "icon.icns").write_bytes(icns([(b"ic07", pngs[128]), (b"ic08", pngs[256]), (b"ic09", pngs[512])]))


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Draws the program's artwork: resources/logo.png (257 x 176, transparent) and
resources/icon.png (1024 x 1024). Both show the same motif: a small network of
nodes joined by links around a central hub, in the accent blue and orange.

Only the standard library is used (zlib for the PNG stream). Shapes are signed
distance functions, so edges are smoothed by one pixel of coverage.
Run: python3 scripts/make_artwork.py  (writes into resources/ next to scripts/)
"""
import math
import os
import struct
import zlib

BLUE = (42, 120, 214)
ORANGE = (235, 104, 52)
WHITE = (255, 255, 255)
DARK = (24, 62, 120)


def png(path, w, h, rgba):
    raw = bytearray()
    for y in range(h):
        raw.append(0)
        raw += rgba[y * w * 4:(y + 1) * w * 4]

    def chunk(kind, data):
        c = struct.pack(">I", len(data)) + kind + data
        return c + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
    data += chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(data)


def seg_dist(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)
    t = max(0.0, min(1.0, t))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def round_rect_dist(px, py, x0, y0, x1, y1, r):
    cx, cy = (x0 + x1) / 2, (y0 + y1) / 2
    hx, hy = (x1 - x0) / 2 - r, (y1 - y0) / 2 - r
    qx, qy = abs(px - cx) - hx, abs(py - cy) - hy
    return math.hypot(max(qx, 0), max(qy, 0)) + min(max(qx, qy), 0) - r


def render(w, h, shapes, bbox_of):
    """shapes: list of (colour, alpha, distance function, bbox). Painted in order."""
    buf = bytearray(w * h * 4)
    for colour, alpha, dist, (bx0, by0, bx1, by1) in shapes:
        for y in range(max(0, int(by0) - 2), min(h, int(by1) + 3)):
            for x in range(max(0, int(bx0) - 2), min(w, int(bx1) + 3)):
                cov = 0.5 - dist(x + 0.5, y + 0.5)
                if cov <= 0:
                    continue
                a = min(1.0, cov) * alpha
                i = (y * w + x) * 4
                da = buf[i + 3] / 255.0
                oa = a + da * (1 - a)
                for k in range(3):
                    c = (colour[k] * a + buf[i + k] * da * (1 - a)) / oa if oa > 0 else 0
                    buf[i + k] = int(round(c))
                buf[i + 3] = int(round(oa * 255))
    return buf


def motif(cx, cy, s, hub_colour, node_colour, link_colour):
    """The network motif centred at (cx, cy), scale s (1.0 = 176 px tall)."""
    nodes = [(-58, -40), (56, -46), (66, 34), (-50, 48), (4, -70), (-80, 4)]
    shapes = []
    lw = 5.5 * s
    for (nx, ny) in nodes:
        ax, ay, bx, by = cx, cy, cx + nx * s, cy + ny * s
        shapes.append((link_colour, 1.0,
                       (lambda ax, ay, bx, by: lambda x, y: seg_dist(x, y, ax, ay, bx, by) - lw / 2)(ax, ay, bx, by),
                       (min(ax, bx) - lw, min(ay, by) - lw, max(ax, bx) + lw, max(ay, by) + lw)))
    ring = [nodes[4], nodes[1], nodes[2], nodes[3], nodes[5], nodes[0], nodes[4]]
    for (n0, n1) in zip(ring, ring[1:]):
        ax, ay, bx, by = cx + n0[0] * s, cy + n0[1] * s, cx + n1[0] * s, cy + n1[1] * s
        shapes.append((link_colour, 0.55,
                       (lambda ax, ay, bx, by: lambda x, y: seg_dist(x, y, ax, ay, bx, by) - lw * 0.3)(ax, ay, bx, by),
                       (min(ax, bx) - lw, min(ay, by) - lw, max(ax, bx) + lw, max(ay, by) + lw)))
    for i, (nx, ny) in enumerate(nodes):
        r = (15 if i % 2 == 0 else 12) * s
        px, py = cx + nx * s, cy + ny * s
        col = ORANGE if i == 2 else node_colour
        shapes.append((col, 1.0, (lambda px, py, r: lambda x, y: math.hypot(x - px, y - py) - r)(px, py, r),
                       (px - r, py - r, px + r, py + r)))
    r = 27 * s
    shapes.append((hub_colour, 1.0, lambda x, y: math.hypot(x - cx, y - cy) - r, (cx - r, cy - r, cx + r, cy + r)))
    ri = 11 * s
    shapes.append((WHITE, 1.0, lambda x, y: math.hypot(x - cx, y - cy) - ri, (cx - ri, cy - ri, cx + ri, cy + ri)))
    return shapes


def main():
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "resources")
    w, h = 257, 176
    png(os.path.join(out, "logo.png"), w, h, render(w, h, motif(w / 2, h / 2 + 4, 1.0, BLUE, BLUE, DARK), None))

    n = 1024
    m = 64
    bg = [(BLUE, 1.0, lambda x, y: round_rect_dist(x, y, m, m, n - m, n - m, 200), (m, m, n - m, n - m))]
    shapes = bg + motif(n / 2, n / 2 + 20, 4.4, WHITE, WHITE, (200, 222, 255))
    png(os.path.join(out, "icon.png"), n, n, render(n, n, shapes, None))


if __name__ == "__main__":
    main()

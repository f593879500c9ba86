#!/usr/bin/python3
"""Draws Vistrel's application icon (a page with a globe) at the sizes the window system asks for.

Run it again after changing the drawing; the PNGs it writes are kept in the tree so a build
needs no Python.
"""
import os
from PIL import Image, ImageDraw

HERE = os.path.dirname(os.path.abspath(__file__))
SIZES = (16, 24, 32, 48, 64, 128, 256)


def draw(size):
    scale = 4  # draw large, then shrink: smooth edges at every size
    s = size * scale
    img = Image.new("RGBA", (s, s), (0, 0, 0, 0))
    d = ImageDraw.Draw(img)
    pad = s * 0.06
    d.rounded_rectangle((pad, pad, s - pad, s - pad), radius=s * 0.18,
                        fill=(22, 101, 170, 255), outline=(10, 60, 110, 255), width=max(1, int(s * 0.02)))
    # the globe: a white ring with a meridian and two parallels
    c = s / 2
    r = s * 0.30
    w = max(2, int(s * 0.045))
    d.ellipse((c - r, c - r, c + r, c + r), outline=(255, 255, 255, 255), width=w)
    d.ellipse((c - r * 0.45, c - r, c + r * 0.45, c + r), outline=(255, 255, 255, 255), width=w)
    d.line((c - r, c, c + r, c), fill=(255, 255, 255, 255), width=w)
    for dy in (-0.5, 0.5):
        y = c + r * dy
        half = (r * r - (r * dy) ** 2) ** 0.5
        d.line((c - half, y, c + half, y), fill=(255, 255, 255, 255), width=w)
    # a small orange corner mark, the maker's colour
    m = s * 0.16
    d.pieslice((s - pad - 2 * m, pad, s - pad, pad + 2 * m), 270, 360, fill=(245, 140, 30, 255))
    return img.resize((size, size), Image.LANCZOS)


for size in SIZES:
    draw(size).save(os.path.join(HERE, f"vistrel-{size}.png"), optimize=True)

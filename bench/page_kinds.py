#!/usr/bin/env python3
"""Bytes of a book's page images per kind of page, beside pdftoppm's full-colour PNGs.

usage: page_kinds.py export/images ppm-folder

A page's kind is read from how qeb35-render stored it: "photograph" when photographs of it are
JPEG pictures beside its background; otherwise by its background PNG: "text" for a palette of
at most 16 colours, "line art" for a larger palette, "shading" for full colour or grey (smooth
shading or a photograph the converter kept in the background). pdftoppm's pages are named
p-<n>.png with the page number padded as it pads them.
"""
import collections
import os
import re
import struct
import sys


def png_kind(path):
    with open(path, "rb") as f:
        data = f.read()
    colour_type = data[25]
    if colour_type != 3:
        return "shading"
    at = 8
    while at + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        if kind == b"PLTE":
            return "text" if length // 3 <= 16 else "line art"
        at += 12 + length
    return "line art"


def main():
    images, ppm = sys.argv[1], sys.argv[2]
    names = os.listdir(images)
    photos = collections.defaultdict(int)
    for name in names:
        m = re.fullmatch(r"bg([0-9a-f]+)-\d+\.jpg", name)
        if m:
            photos[int(m.group(1), 16)] += os.path.getsize(os.path.join(images, name))
    ppm_pages = {}
    for name in os.listdir(ppm):
        m = re.fullmatch(r"p-0*(\d+)\.png", name)
        if m:
            ppm_pages[int(m.group(1))] = os.path.getsize(os.path.join(ppm, name))
    rows = collections.defaultdict(lambda: [0, 0, 0])
    for name in names:
        m = re.fullmatch(r"bg([0-9a-f]+)\.png", name)
        if not m:
            continue
        n = int(m.group(1), 16)
        path = os.path.join(images, name)
        kind = "photograph" if n in photos else png_kind(path)
        row = rows[kind]
        row[0] += 1
        row[1] += os.path.getsize(path) + photos.get(n, 0)
        row[2] += ppm_pages.get(n, 0)
    for kind in ("text", "line art", "shading", "photograph"):
        if kind in rows:
            pages, ours, theirs = rows[kind]
            print(f"{kind:>10}: {pages:4d} pages, {ours / pages / 1024:6.0f} KB a page, "
                  f"{ours / theirs if theirs else 0:.2f}x pdftoppm's PNG "
                  f"({theirs / pages / 1024:.0f} KB)")


if __name__ == "__main__":
    main()

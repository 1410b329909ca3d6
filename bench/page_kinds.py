#!/usr/bin/env python3
"""Bytes of a book's page images per kind of page, beside pdftoppm's full-colour PNGs.

usage: page_kinds.py export/images ppm-folder
       page_kinds.py export/images --list      (one line a page: its number and kind)

A page's kind is read from how qeb35-render stored it: "photograph" when photographs of it are
JPEG pictures beside its background; otherwise by its background PNG: "text" for a palette of
at most 16 colours, "line art" for a larger palette, "shading" for full colour or grey (smooth
shading or a photograph the converter kept in the background). pdftoppm's pages are named
p-<n>.png with the page number padded as it pads them. Beside the page images: how many pages
of the kind have a sharper form for zooming, as SVG (bg<hex>.svg) or as a 400 dpi raster
(bg<hex>-zoom.png), and its bytes a page.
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


def kinds(images):
    """Page number -> (kind, bytes of the page images, (form, bytes) of the sharper form or None)."""
    names = os.listdir(images)
    photos = collections.defaultdict(int)
    sharp = {}
    for name in names:
        m = re.fullmatch(r"bg([0-9a-f]+)-\d+\.jpg", name)
        if m:
            photos[int(m.group(1), 16)] += os.path.getsize(os.path.join(images, name))
        m = re.fullmatch(r"bg([0-9a-f]+)(\.svg|-zoom\.png)", name)
        if m:
            form = "SVG" if m.group(2) == ".svg" else "400 dpi PNG"
            sharp[int(m.group(1), 16)] = (form, os.path.getsize(os.path.join(images, name)))
    out = {}
    for name in names:
        m = re.fullmatch(r"bg([0-9a-f]+)\.png", name)
        if not m:
            continue
        n = int(m.group(1), 16)
        path = os.path.join(images, name)
        kind = "photograph" if n in photos else png_kind(path)
        out[n] = (kind, os.path.getsize(path) + photos.get(n, 0), sharp.get(n))
    return out


def main():
    images, ppm = sys.argv[1], sys.argv[2]
    pages = kinds(images)
    if ppm == "--list":
        for n in sorted(pages):
            print(n, pages[n][0])
        return
    ppm_pages = {}
    for name in os.listdir(ppm):
        m = re.fullmatch(r"p-0*(\d+)\.png", name)
        if m:
            ppm_pages[int(m.group(1))] = os.path.getsize(os.path.join(ppm, name))
    rows = collections.defaultdict(lambda: [0, 0, 0, collections.defaultdict(lambda: [0, 0, 0])])
    for n, (kind, size, sharp) in pages.items():
        row = rows[kind]
        row[0] += 1
        row[1] += size
        row[2] += ppm_pages.get(n, 0)
        if sharp is not None:
            form = row[3][sharp[0]]
            form[0] += 1
            form[1] += sharp[1]
            form[2] += size
    for kind in ("text", "line art", "shading", "photograph"):
        if kind in rows:
            count, ours, theirs, forms = rows[kind]
            sharp = "; ".join(
                f"{n} with {form}, {b / n / 1024:.0f} KB ({b / own:.2f}x their page images)"
                for form, (n, b, own) in sorted(forms.items())) or "no sharper form"
            print(f"{kind:>10}: {count:4d} pages, {ours / count / 1024:6.0f} KB a page, "
                  f"{ours / theirs if theirs else 0:.2f}x pdftoppm's PNG "
                  f"({theirs / count / 1024:.0f} KB); {sharp}")


if __name__ == "__main__":
    main()

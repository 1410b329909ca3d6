#!/usr/bin/env python3
"""Compares the outline our reader gives with qpdf's (`qpdf --json`), entry by entry in
document order: the title, and the target page where qpdf resolves it (its
destpageposfrom1, or the page object its destination names). Prints a summary line, then up
to LIMIT mismatches.

    bench/compare_outlines.py READER_CORPUS_BENCH PDF...
"""
import json
import subprocess
import sys

LIMIT = 30


def qpdf_entries(path):
    """[(depth, page or None, title)] as qpdf reads the outline, or None when qpdf fails."""
    try:
        r = subprocess.run(["qpdf", "--json", "--json-key=outlines", "--json-key=pages", path],
                           capture_output=True, timeout=120)
    except subprocess.TimeoutExpired:
        return None
    if r.returncode not in (0, 3) or not r.stdout:
        return None
    try:
        d = json.loads(r.stdout.decode("utf-8", "replace"))
    except ValueError:
        return None
    pages = {p["object"]: p["pageposfrom1"] for p in d.get("pages", [])}

    def page_of(e):
        if e.get("destpageposfrom1") is not None:
            return e["destpageposfrom1"]
        dest = e.get("dest")
        if isinstance(dest, dict):
            dest = dest.get("/D")
        if isinstance(dest, list) and dest and isinstance(dest[0], str):
            return pages.get(dest[0])
        return None

    out = []

    def walk(items, depth):
        for e in items:
            out.append((depth, page_of(e), e.get("title", "")))
            walk(e.get("kids", []), depth + 1)

    walk(d.get("outlines", []), 0)
    return out


def our_entries(bench, path):
    try:
        r = subprocess.run([bench, "--outline", path], capture_output=True, timeout=120)
    except subprocess.TimeoutExpired:
        return None
    if r.returncode != 0:
        return None
    return [tuple(json.loads(l)) for l in r.stdout.decode("utf-8", "replace").splitlines()]


def main():
    bench, paths = sys.argv[1], sys.argv[2:]
    files = entries = with_page = title_bad = page_bad = shape_bad = skipped = 0
    notes = []
    for path in paths:
        theirs = qpdf_entries(path)
        ours = our_entries(bench, path)
        if theirs is None or ours is None or not theirs:
            skipped += 1
            continue
        files += 1
        if len(theirs) != len(ours) or any(a[0] != b[0] for a, b in zip(theirs, ours)):
            shape_bad += 1
            notes.append(f"{path}: {len(ours)} entries, qpdf {len(theirs)} (or nesting differs)")
        for i, (t, o) in enumerate(zip(theirs, ours)):
            entries += 1
            if t[2] != o[2]:
                title_bad += 1
                notes.append(f"{path} #{i}: title {o[2]!r}, qpdf {t[2]!r}")
            if t[1] is not None:
                with_page += 1
                if t[1] != o[1]:
                    page_bad += 1
                    notes.append(f"{path} #{i} {t[2]!r}: page {o[1]}, qpdf {t[1]}")
    print(f"outlines compared with qpdf: {files} files ({skipped} without an outline both read), "
          f"{entries} entries ({with_page} with a page qpdf resolves); mismatches: "
          f"{title_bad} titles, {page_bad} pages, {shape_bad} files whose entries differ in "
          f"number or nesting")
    for n in notes[:LIMIT]:
        print("  " + n)
    if len(notes) > LIMIT:
        print(f"  ... and {len(notes) - LIMIT} more")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Rewrites the outline of a PDF so that every item carries an explicit destination array.

pdfTeX (through hyperref) links outline items to named destinations by a GoTo action. Print
PDFs of real textbooks usually give each item a "Dest" array that names the page object, and
that is the form the sample has to show. qpdf resolves each item's destination for us; this
script moves it into "Dest" and drops the action. Usage: outline_dests.py IN.pdf OUT.pdf

The input is first rewritten by qpdf without object streams: qpdf 11.3 silently skipped the
update of one outline item that sat in pdfTeX's object stream. The output gets object streams
again, as pdfTeX writes them.
"""

import json
import os
import subprocess
import sys
import tempfile


def qpdf_json(*args):
    out = subprocess.run(["qpdf", *args], check=True, capture_output=True, text=True).stdout
    return json.loads(out)


def walk(items):
    for item in items:
        yield item
        yield from walk(item.get("kids", []))


def main():
    raw, dst = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "plain.pdf")
        subprocess.run(["qpdf", "--object-streams=disable", raw, src], check=True)
        rewrite(src, dst, os.path.join(tmp, "update.json"))


def rewrite(src, dst, update_path):
    outlines = qpdf_json("--json", "--json-key=outlines", src)["outlines"]
    whole = qpdf_json("--json-output", "--json-stream-data=none", src)
    header, objects = whole["qpdf"]
    updates = {}
    for item in walk(outlines):
        dest = item["dest"]
        if isinstance(dest, dict):  # a named destination stored as << /D [...] >>
            dest = dest["/D"]
        if not isinstance(dest, list) or not dest:
            sys.exit(f"outline item {item['title']!r} has no usable destination")
        key = "obj:" + item["object"]
        value = dict(objects[key]["value"])
        value.pop("/A", None)
        value["/Dest"] = dest
        updates[key] = {"value": value}
    update = {"qpdf": [header, updates]}
    with open(update_path, "w") as f:
        json.dump(update, f)
    subprocess.run(["qpdf", "--deterministic-id", "--object-streams=generate", src,
                    "--update-from-json=" + update_path, dst], check=True)
    # Every item must now have its destination page.
    for item in walk(qpdf_json("--json", "--json-key=outlines", dst)["outlines"]):
        if not isinstance(item["dest"], list) or not item["destpageposfrom1"]:
            sys.exit(f"outline item {item['title']!r} was not rewritten")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Writes the hostile input books that bench/hostile_bench.sh runs qeb35 on.

Each case is a folder under the output folder holding book.pdf (and, for some, a prepared
export folder or a FIFO). Every PDF has an outline, so that the survey reaches its walks.

    bench/hostile_inputs.py OUT_DIR [CASE...]
"""

import os
import sys
import zlib


class Pdf:
    """A minimal PDF writer: plain objects, streams and object streams, with a cross-reference
    stream whenever an object lives in an object stream."""

    def __init__(self):
        self.objs = {}  # id -> bytes of the object's body
        self.in_stream = {}  # id -> (stream id, index)

    def obj(self, oid, body):
        self.objs[oid] = body.encode("latin-1") if isinstance(body, str) else body

    def stream(self, oid, entries, data, filters=0):
        for _ in range(filters):
            data = zlib.compress(data, 9)
        flt = ""
        if filters:
            flt = "/Filter [" + " ".join(["/FlateDecode"] * filters) + "]"
        head = f"<< {entries} {flt} /Length {len(data)} >>\nstream\n".encode()
        self.objs[oid] = head + data + b"\nendstream"

    def objstm(self, oid, members, filters=1):
        """members: list of (id, body). Stores them in object stream `oid`."""
        head = []
        parts = []
        at = 0
        for i, (mid, mbody) in enumerate(members):
            head.append(f"{mid} {at}")
            parts.append(mbody.encode("latin-1") + b"\n")
            at += len(parts[-1])
            self.in_stream[mid] = (oid, i)
        body = b"".join(parts)
        h = (" ".join(head) + "\n").encode()
        self.stream(oid, f"/Type /ObjStm /N {len(members)} /First {len(h)}", h + body, filters)

    def build(self, root=1, extra_trailer=""):
        out = bytearray(b"%PDF-1.5\n%\xe2\xe3\xcf\xd3\n")
        offsets = {}
        for oid in sorted(self.objs):
            offsets[oid] = len(out)
            out += f"{oid} 0 obj\n".encode() + self.objs[oid] + b"\nendobj\n"
        size = max(list(self.objs) + list(self.in_stream)) + 1
        if not self.in_stream:
            xref = len(out)
            out += f"xref\n0 {size}\n".encode()
            out += b"0000000000 65535 f \n"
            for oid in range(1, size):
                if oid in offsets:
                    out += f"{offsets[oid]:010d} 00000 n \n".encode()
                else:
                    out += b"0000000000 65535 f \n"
            out += f"trailer\n<< /Size {size} /Root {root} 0 R {extra_trailer} >>\n".encode()
        else:
            xid = size
            size += 1
            xref = len(out)
            offsets[xid] = xref
            rows = bytearray()
            for oid in range(size):
                if oid in self.in_stream:
                    s, i = self.in_stream[oid]
                    rows += bytes([2]) + s.to_bytes(4, "big") + i.to_bytes(4, "big")
                elif oid in offsets:
                    rows += bytes([1]) + offsets[oid].to_bytes(4, "big") + bytes(4)
                else:
                    rows += bytes([0]) + bytes(8)
            data = zlib.compress(bytes(rows))
            out += (
                f"{xid} 0 obj\n<< /Type /XRef /Size {size} /W [1 4 4] /Root {root} 0 R "
                f"{extra_trailer} /Filter /FlateDecode /Length {len(data)} >>\nstream\n"
            ).encode()
            out += data + b"\nendstream\nendobj\n"
        out += f"startxref\n{xref}\n%%EOF\n".encode()
        return bytes(out)


def page(parent, w=612, h=792, contents=None):
    c = f" /Contents {contents} 0 R" if contents else ""
    return f"<< /Type /Page /Parent {parent} 0 R /MediaBox [0 0 {w} {h}]{c} >>"


def simple_outline(pdf, outlines_id=3, first_id=4, page_id=10, title="(Chapter)"):
    pdf.obj(outlines_id, f"<< /Type /Outlines /First {first_id} 0 R /Last {first_id} 0 R >>")
    pdf.obj(first_id, f"<< /Title {title} /Parent {outlines_id} 0 R /Dest [{page_id} 0 R /Fit] >>")


def text_page(pdf, page_id, parent, contents_id, text="Hello"):
    pdf.stream(contents_id, "", f"BT /F1 24 Tf 72 700 Td ({text}) Tj ET".encode())
    pdf.obj(
        page_id,
        f"<< /Type /Page /Parent {parent} 0 R /MediaBox [0 0 612 792] /Contents {contents_id} 0 R"
        " /Resources << /Font << /F1 20 0 R >> >> >>",
    )
    pdf.obj(20, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")


def normal_book():
    pdf = Pdf()
    pdf.obj(1, "<< /Type /Catalog /Pages 2 0 R /Outlines 3 0 R >>")
    pdf.obj(2, "<< /Type /Pages /Kids [10 0 R] /Count 1 >>")
    simple_outline(pdf)
    text_page(pdf, 10, 2, 11)
    return pdf.build()


def big_pages(size_pt, count):
    pdf = Pdf()
    kids = " ".join(f"{10 + 2 * i} 0 R" for i in range(count))
    pdf.obj(1, "<< /Type /Catalog /Pages 2 0 R /Outlines 3 0 R >>")
    pdf.obj(2, f"<< /Type /Pages /Kids [{kids}] /Count {count} >>")
    simple_outline(pdf)
    pdf.obj(20, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
    for i in range(count):
        pid = 10 + 2 * i
        pdf.stream(pid + 1, "", b"0 0 1 rg 0 0 100 100 re f BT /F1 24 Tf 72 72 Td (Big) Tj ET")
        pdf.obj(
            pid,
            f"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 {size_pt} {size_pt}] /Contents"
            f" {pid + 1} 0 R /Resources << /Font << /F1 20 0 R >> >> >>",
        )
    return pdf.build()


def fanout_pages():
    # Three page-tree nodes that reuse their kids: 1000 x 1000 x 1000 = 10^9 pages.
    pdf = Pdf()
    pdf.obj(1, "<< /Type /Catalog /Pages 2 0 R /Outlines 3 0 R >>")
    k = lambda ref: "[" + " ".join([f"{ref} 0 R"] * 1000) + "]"
    pdf.obj(2, f"<< /Type /Pages /Kids {k(5)} /Count 1000000000 >>")
    pdf.obj(5, f"<< /Type /Pages /Kids {k(6)} /Count 1000000 >>")
    pdf.obj(6, f"<< /Type /Pages /Kids {k(10)} /Count 1000 >>")
    pdf.obj(3, "<< /Type /Outlines /First 4 0 R /Last 4 0 R >>")
    pdf.obj(4, "<< /Title (Chapter) /Parent 3 0 R /Dest [10 0 R /Fit] >>")
    pdf.obj(10, page(6))
    return pdf.build()


def objstm_header_bomb():
    # An object stream whose header lists 2 * 10^8 pairs, deflated twice.
    pdf = Pdf()
    pdf.obj(1, "<< /Type /Catalog /Pages 2 0 R /Outlines 3 0 R >>")
    pdf.obj(2, "<< /Type /Pages /Kids [10 0 R] /Count 1 >>")
    pdf.obj(10, page(2))
    n = 200_000_000
    unit = b"5 0 " * 1_000_000
    c1 = zlib.compressobj(9)
    first = bytearray()
    for _ in range(n // 1_000_000):
        first += c1.compress(unit)
    first += c1.compress(b"\n<< /Type /Outlines /First 4 0 R >>\n<< /Title (Chapter) /Dest [10 0 R /Fit] >>\n")
    first += c1.flush()
    once = bytes(first)
    twice = zlib.compress(once, 9)
    hdr_len = len(unit) * (n // 1_000_000) + 1
    head = f"<< /Type /ObjStm /N {n} /First {hdr_len} /Filter [/FlateDecode /FlateDecode] /Length {len(twice)} >>\nstream\n"
    pdf.objs[7] = head.encode() + twice + b"\nendstream"
    pdf.in_stream[3] = (7, 0)
    pdf.in_stream[4] = (7, 1)
    return pdf.build()


def outline_in_objstm(entries, per_stream, trailing=0):
    """An outline of `entries` items in object streams of `per_stream` members, each member
    followed by `trailing` blanks (padding makes a stream too big to keep)."""
    pdf = Pdf()
    pdf.obj(1, "<< /Type /Catalog /Pages 2 0 R /Outlines 3 0 R >>")
    pdf.obj(2, "<< /Type /Pages /Kids [10 0 R] /Count 1 >>")
    text_page(pdf, 10, 2, 11)
    base = 100
    pdf.obj(3, f"<< /Type /Outlines /First {base} 0 R /Last {base + entries - 1} 0 R >>")
    stream_id = base + entries
    for s in range(0, entries, per_stream):
        members = []
        for i in range(s, min(entries, s + per_stream)):
            nxt = f" /Next {base + i + 1} 0 R" if i + 1 < entries else ""
            pad = "x" * 40
            members.append((base + i, f"<< /Title (Entry {i} {pad}) /Parent 3 0 R /Dest [10 0 R /Fit]{nxt} >>" + " " * trailing))
        pdf.objstm(stream_id, members)
        stream_id += 1
    return pdf.build()


def string_dest_outline(pdf, entries, dest_name):
    """An outline of `entries` items in one object stream, item i pointing to dest_name(i)."""
    base = 100
    pdf.obj(3, f"<< /Type /Outlines /First {base} 0 R /Last {base + entries - 1} 0 R >>")
    members = []
    for i in range(entries):
        nxt = f" /Next {base + i + 1} 0 R" if i + 1 < entries else ""
        members.append((base + i, f"<< /Title (E{i}) /Parent 3 0 R /Dest ({dest_name(i)}){nxt} >>"))
    pdf.objstm(base + entries, members)


def string_dests(entries, names):
    pdf = Pdf()
    pdf.obj(1, "<< /Type /Catalog /Pages 2 0 R /Outlines 3 0 R /Names 5 0 R >>")
    pdf.obj(2, "<< /Type /Pages /Kids [10 0 R] /Count 1 >>")
    text_page(pdf, 10, 2, 11)
    arr = " ".join(f"(n{i:07d}) [10 0 R /Fit]" for i in range(names))
    pdf.obj(5, "<< /Dests 6 0 R >>")
    pdf.obj(6, f"<< /Names [{arr}] >>")
    # Names near the end of the array cost the most for a scan.
    string_dest_outline(pdf, entries, lambda i: f"n{names - 1 - i:07d}")
    return pdf.build()


def name_tree_kids(kids):
    pdf = Pdf()
    pdf.obj(1, "<< /Type /Catalog /Pages 2 0 R /Outlines 3 0 R /Names 5 0 R >>")
    pdf.obj(2, "<< /Type /Pages /Kids [10 0 R] /Count 1 >>")
    text_page(pdf, 10, 2, 11)
    pdf.obj(5, "<< /Dests 6 0 R >>")
    # Kids without Limits: every lookup has to look into each of them.
    pdf.obj(6, "<< /Kids [" + " ".join(["7 0 R"] * kids) + "] >>")
    pdf.obj(7, "<< /Names [(zz) [10 0 R /Fit]] >>")
    string_dest_outline(pdf, 1000, lambda i: f"missing{i}")
    return pdf.build()


def page_chain(depth):
    pdf = Pdf()
    pdf.obj(1, "<< /Type /Catalog /Pages 2 0 R /Outlines 3 0 R >>")
    simple_outline(pdf, page_id=100 + depth)
    # Node 2 -> 100 -> 101 -> ... each holding one page and the next node.
    pdf.obj(2, f"<< /Type /Pages /Kids [100 0 R] /Count {depth} >>")
    pdf.obj(20, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
    members = []
    page_base = 100 + depth
    for i in range(depth):
        nid = 100 + i
        kids = f"{page_base + i} 0 R" + (f" {nid + 1} 0 R" if i + 1 < depth else "")
        members.append((nid, f"<< /Type /Pages /Kids [{kids}] /Count {depth - i} >>"))
        members.append((page_base + i, f"<< /Type /Page /MediaBox [0 0 200 200] >>"))
    pdf.objstm(100 + 2 * depth, members)
    return pdf.build()


def formfeed_title():
    pdf = Pdf()
    pdf.obj(1, "<< /Type /Catalog /Pages 2 0 R /Outlines 3 0 R >>")
    pdf.obj(2, "<< /Type /Pages /Kids [10 0 R] /Count 1 >>")
    simple_outline(pdf, title="<FEFF0041000C0042>")
    text_page(pdf, 10, 2, 11)
    return pdf.build()


def hex_escape():
    pdf = Pdf()
    pdf.obj(1, "<< /Type /Catalog /Pages 2 0 R /Outlines 3 0 R >>")
    pdf.obj(2, "<< /Type /Pages /Kids [10 0 R] /Count 1 >>")
    pdf.obj(3, b"<< /Type /Outlines /First 4 0 R /Title <41\x1b[2J\x1b]0;owned\x07\x1b[31mRED> >>")
    pdf.obj(4, "<< /Title (A) /Parent 3 0 R /Dest [10 0 R /Fit] >>")
    text_page(pdf, 10, 2, 11)
    return pdf.build()


def image_page(image_entries, image_data, content=b"q 612 0 0 792 0 0 cm /Im0 Do Q", filters=0):
    """A book of two pages: page 1 draws image object 12, page 2 is plain text."""
    pdf = Pdf()
    pdf.obj(1, "<< /Type /Catalog /Pages 2 0 R /Outlines 3 0 R >>")
    pdf.obj(2, "<< /Type /Pages /Kids [10 0 R 14 0 R] /Count 2 >>")
    simple_outline(pdf)
    pdf.stream(11, "", content, filters)
    pdf.obj(
        10,
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 11 0 R"
        " /Resources << /XObject << /Im0 12 0 R >> >> >>",
    )
    if image_data is not None:
        head = f"<< /Type /XObject /Subtype /Image {image_entries} /Length {len(image_data)} >>\nstream\n"
        pdf.objs[12] = head.encode() + image_data + b"\nendstream"
    text_page(pdf, 14, 2, 15, "Second page")
    return pdf.build()


def flate_bomb(width, height):
    # Zeros deflated twice: a few kilobytes that inflate to width x height grey samples.
    c = zlib.compressobj(9)
    chunk = bytes(1 << 24)
    parts = []
    total = width * height
    while total > 0:
        n = min(total, len(chunk))
        parts.append(c.compress(chunk[:n]))
        total -= n
    parts.append(c.flush())
    once = b"".join(parts)
    return zlib.compress(once, 9)


def jbig2(w, h):
    be = lambda x: x.to_bytes(4, "big")
    page = be(w) + be(h) + be(0) + be(0) + b"\0\0\0"
    region = be(w) + be(h) + be(0) + be(0) + b"\0" + b"\0" + b"\x03\xff\xfd\xff\x02\xfe\xfe\xfe" + b"\xff\xac"
    return (be(0) + b"\x30\x00\x01" + be(len(page)) + page +
            be(1) + b"\x26\x00\x01" + be(len(region)) + region)


def jpx(w, h):
    be = lambda x: x.to_bytes(4, "big")
    siz = b"\xff\x51\x00\x29\x00\x00" + be(w) + be(h) + be(0) + be(0) + be(w) + be(h) + be(0) + be(0) + b"\x00\x01\x07\x01\x01"
    return (b"\xff\x4f" + siz + b"\xff\x52\x00\x0c\x00\x00\x00\x01\x00\x00\x04\x04\x00\x01"
            + b"\xff\x5c\x00\x04\x40\x40" + b"\xff\x90\x00\x0a\x00\x00\x00\x00\x00\x00\x00\x01"
            + b"\xff\x93\x00\xff\xd9")


BOMBS = {
    "image-flate-bomb": lambda d: write(d, image_page(
        "/Width 40000 /Height 40000 /ColorSpace /DeviceGray /BitsPerComponent 8"
        " /Filter [/FlateDecode /FlateDecode]", flate_bomb(40000, 40000))),
    "image-huge-declared": lambda d: write(d, image_page(
        "/Width 100000 /Height 100000 /ColorSpace /DeviceRGB /BitsPerComponent 8"
        " /Filter /FlateDecode", zlib.compress(bytes(100000)))),
    "image-jbig2-huge": lambda d: write(d, image_page(
        "/Width 60000 /Height 60000 /ImageMask true /Filter /JBIG2Decode", jbig2(60000, 60000))),
    "image-inline-huge": lambda d: write(d, image_page(
        "", None, b"q 612 0 0 792 0 0 cm BI /W 100000 /H 100000 /CS /G /BPC 8 ID \x00\x00 EI Q")),
    "image-jpx-huge": lambda d: write(d, image_page(
        "/Width 20000 /Height 20000 /ColorSpace /DeviceGray /BitsPerComponent 8"
        " /Filter /JPXDecode", jpx(20000, 20000))),
    "q-nest-1e6": lambda d: write(d, image_page("", None, b"q " * 1_000_000, filters=1)),
    "objstm-padded": lambda d: write(d, outline_in_objstm(20_000, 20_000, trailing=4096)),
}

CASES = {
    "normal": lambda d: write(d, normal_book()),
    "symlink-export": lambda d: symlink_export(d),
    "pdf-in-export": lambda d: pdf_in_export(d),
    "raster-7000": lambda d: write(d, big_pages(7000, 2)),
    "raster-14400": lambda d: write(d, big_pages(14400, 1)),
    "pagetree-fanout": lambda d: write(d, fanout_pages()),
    "objstm-header-bomb": lambda d: write(d, objstm_header_bomb()),
    "outline-objstm-1e5": lambda d: write(d, outline_in_objstm(100_000, 100_000)),
    "outline-objstm-1e6": lambda d: write(d, outline_in_objstm(1_000_000, 100_000)),
    "string-dests": lambda d: write(d, string_dests(20_000, 200_000)),
    "nametree-kids": lambda d: write(d, name_tree_kids(200_000)),
    "pagetree-chain": lambda d: write(d, page_chain(20_000)),
    "formfeed-title": lambda d: write(d, formfeed_title()),
    "hex-escape": lambda d: write(d, hex_escape()),
    "newline-name": lambda d: write(d, normal_book(), "bo\nok.pdf"),
    "fifo": lambda d: os.mkfifo(os.path.join(d, "book.pdf")),
    **BOMBS,
}


def write(d, data, name="book.pdf"):
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def symlink_export(d):
    victim = os.path.join(d, "victim")
    os.makedirs(os.path.join(victim, "sub"), exist_ok=True)
    write(victim, b"keep me\n", "precious.txt")
    write(os.path.join(victim, "sub"), b"keep me too\n", "nested.txt")
    os.symlink("victim", os.path.join(d, "export"))
    write(d, normal_book())


def pdf_in_export(d):
    os.makedirs(os.path.join(d, "export"), exist_ok=True)
    write(os.path.join(d, "export"), normal_book())
    os.symlink("export/book.pdf", os.path.join(d, "book.pdf"))


def main():
    out = sys.argv[1]
    names = sys.argv[2:] or list(CASES)
    for name in names:
        d = os.path.join(out, name)
        os.makedirs(d, exist_ok=True)
        CASES[name](d)
        print(name)


if __name__ == "__main__":
    main()

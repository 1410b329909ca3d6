#!/usr/bin/env bash
# Regenerates the committed PDF fixtures: a small three-page document with an outline
# (book.pdf), written by hand below, and its encrypted and compressed variants made by qpdf.
set -euo pipefail
cd "$(dirname "$0")"

python3 - <<'PY'
objs = {}
# Titles: "Глава 1" in UTF-16BE, and PDFDocEncoded text with a bullet (0x80).
glava = "<FEFF" + "".join(f"{ord(c):04X}" for c in "Глава 1") + ">"
objs[1] = "<</Type /Catalog /Pages 2 0 R /Outlines 10 0 R /Names << /Dests 20 0 R >> /Dests 21 0 R>>"
objs[2] = "<</Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 /MediaBox [0 0 1 1]>>"
objs[3] = "<</Type /Page /Parent 2 0 R /MediaBox [0 0 595.276 841.89] /Contents 6 0 R>>"
objs[4] = "<</Type /Page /Parent 2 0 R /BleedBox [9 9 604.28 850.89] /MediaBox [0 0 612 792]>>"
objs[5] = "<</Type /Page /Parent 2 0 R /CropBox [0 0 612.0 792.0]>>"
objs[6] = "<</Length 44>>\nstream\nBT /F1 12 Tf 72 712 Td (Secret text) Tj ET\n\nendstream"
objs[10] = "<</Type /Outlines /First 11 0 R /Last 14 0 R /Count 4>>"
objs[11] = f"<</Title {glava} /Parent 10 0 R /Next 12 0 R /First 15 0 R /Last 15 0 R /Dest [4 0 R /XYZ 0 792 0]>>"
objs[12] = "<</Title (Named \\200 string) /Parent 10 0 R /Prev 11 0 R /Next 13 0 R /Dest (sec.3)>>"
objs[13] = "<</Title (GoTo action) /Parent 10 0 R /Prev 12 0 R /Next 14 0 R /A << /S /GoTo /D /first >>>>"
objs[14] = "<</Title (Nowhere) /Parent 10 0 R /Prev 13 0 R /Dest (missing)>>"
objs[15] = "<</Title (Child) /Parent 11 0 R /Dest [5 0 R /Fit]>>"
objs[20] = "<</Kids [22 0 R]>>"
objs[21] = "<</first [3 0 R /Fit]>>"
objs[22] = "<</Limits [(sec.1) (sec.3)] /Names [(sec.1) [3 0 R /Fit] (sec.3) << /D [5 0 R /Fit] >>]>>"
out = b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n"
offs = {}
for i in sorted(objs):
    offs[i] = len(out)
    out += f"{i} 0 obj\n{objs[i]}\nendobj\n".encode()
x = len(out)
size = max(objs) + 1
out += f"xref\n0 {size}\n0000000000 65535 f \n".encode()
for i in range(1, size):
    out += (f"{offs[i]:010} 00000 n \n" if i in offs else "0000000000 00000 f \n").encode()
out += f"trailer\n<</Size {size} /Root 1 0 R /ID [<0123456789abcdef0123456789abcdef> <0123456789abcdef0123456789abcdef>]>>\nstartxref\n{x}\n%%EOF\n".encode()
open("book.pdf", "wb").write(out)
PY

q() { qpdf --static-id --allow-weak-crypto "$@"; }
q --encrypt "" owner 40 -- book.pdf rc4-40-empty-user-pw.pdf
q --encrypt "" owner 128 --use-aes=n -- book.pdf rc4-128-empty-user-pw.pdf
q --encrypt "" owner 128 --use-aes=y -- book.pdf aes128-empty-user-pw.pdf
q --encrypt "" owner 128 --use-aes=y --cleartext-metadata -- book.pdf aes128-cleartext-metadata.pdf
q --encrypt "" owner 256 -- book.pdf aes256-empty-user-pw.pdf
q --encrypt user owner 128 --use-aes=n -- book.pdf rc4-128-user-pw.pdf
q --object-streams=generate book.pdf book-objstm.pdf
q --object-streams=generate --encrypt "" owner 128 --use-aes=y -- book.pdf aes128-objstm.pdf
q --encrypt "" owner 256 --force-R5 -- book.pdf aes256-r5-empty-user-pw.pdf
q --encrypt user owner 256 -- book.pdf aes256-user-pw.pdf
q --encrypt "" owner 128 --use-aes=n --force-V4 -- book.pdf rc4-v4-empty-user-pw.pdf
q --object-streams=generate --encrypt "" owner 256 -- book.pdf aes256-objstm.pdf

#!/usr/bin/env bash
# Makes a small textbook-like PDF for bench/book_bench.sh: 14 pages with an outline, each a
# lesson of text with a tinted box, a link and either a photograph (half or nearly the whole
# text width, the pdfTeX sample's 440-pixel pictures) or a line drawing beside a smooth gradient.
# Debian's manuals are text and line art; this is the kind of page a school textbook is made of.
#
# usage: bench/textbook_pdf.sh out.pdf
# needs: pdflatex (texlive-latex-base, texlive-latex-recommended), pdfimages (poppler-utils),
#   python3, and the pdfTeX sample (texlive-pictures-doc or texlive-doc)
set -euo pipefail

out=${1:?usage: bench/textbook_pdf.sh out.pdf}
sample=/usr/share/doc/texlive-doc/pdftex/samplepdftex/samplepdf.pdf
for tool in pdflatex pdfimages python3; do
  command -v "$tool" >/dev/null || { echo "$tool not found" >&2; exit 1; }
done
[[ -f $sample ]] || { echo "$sample not found" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/qeb_textbook.XXXXXX")
trap 'rm -rf "$work"' EXIT
pdfimages -j "$sample" "$work/img"
python3 - "$work" <<'EOF'
import random, struct, sys, zlib

work = sys.argv[1]

def png(path, width, height, pixel):
    rows = b"".join(b"\0" + bytes(c for x in range(width) for c in pixel(x, y))
                    for y in range(height))
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data)))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))

# An orange-to-white shading, as a diagram's shaded area or a coloured background would be.
png(f"{work}/gradient.png", 600, 200,
    lambda x, y: (255, 140 + 115 * x // 599, 255 * x // 599))

random.seed(7)
words = ("the of and to in is that for it as was with be by on not this are or from at which "
         "but have an they you were there been one all we their has would when if so no will "
         "more can out up about into them than some could these only other its time new like "
         "over also two may after first any most now").split()

def para(sentences):
    return " ".join(" ".join(random.choice(words) for _ in range(random.randint(8, 18)))
                    .capitalize() + "." for _ in range(sentences))

tex = [r"""\documentclass[11pt]{article}
\usepackage{graphicx,color}
\definecolor{note}{rgb}{1,0.96,0.8}
\usepackage[colorlinks,linkcolor=blue]{hyperref}
\begin{document}
\tableofcontents"""]
photos = ["img-000.jpg", "img-005.jpg"]
for i in range(1, 13):
    tex.append(r"\newpage\section{Lesson %d: topic %d}\label{s%d}" % (i, i, i))
    tex.append(para(6) + r" See section~\ref{s%d}." % (i % 12 + 1) + "\n")
    tex.append(r"\noindent\colorbox{note}{\parbox{0.95\textwidth}{\textbf{Remember.} %s}}"
               % para(2) + "\n")
    if i % 2 == 0:
        width = "0.9" if i % 4 == 0 else "0.5"
        tex.append(r"\begin{center}\includegraphics[width=%s\textwidth]{%s}\\ \small Figure %d."
                   r"\end{center}" % (width, photos[i // 2 % 2], i))
    else:
        tex.append(r"""\begin{center}\setlength{\unitlength}{1mm}\begin{picture}(60,40)
\color{blue}\put(20,20){\circle{30}}\color{red}\put(20,20){\vector(1,0){15}}
\color{black}\put(37,19){$r$}\end{picture}\quad
\includegraphics[width=0.4\textwidth]{gradient.png}\end{center}""")
    tex.append(r"\subsection{Exercises}" + para(5) + "\n\n" + para(4) + "\n")
tex.append(r"\end{document}")
with open(f"{work}/book.tex", "w") as f:
    f.write("\n".join(tex))
EOF
(cd "$work" && for _ in 1 2; do
  pdflatex -interaction=batchmode book.tex >/dev/null || { tail -20 book.log >&2; exit 1; }
done)
cp "$work/book.pdf" "$out"
echo "$out"

#!/usr/bin/env bash
# Compares qeb35-render with "pdftoppm -r 200 -png" (which only renders the page images) on the
# same PDFs: the committed sample, a 300-page book with text and images generated here, and a
# real manual from a Debian documentation package when one is installed. For each tool it prints
# wall time, CPU time (user + system) and peak memory, then the ratios qeb35-render / pdftoppm.
#
# usage: bench/render_bench.sh [path/to/qeb35-render]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
render=${1:-}
if [[ -z $render ]]; then
  for c in "$root"/build/*/src/qeb35-render "$root"/build/*/src/render/qeb35-render \
    "$root"/build/src/qeb35-render; do
    if [[ -x $c ]]; then render=$c; break; fi
  done
fi
if [[ -z $render ]]; then render=$(command -v qeb35-render || true); fi
if [[ -z $render || ! -x $render ]]; then
  echo "qeb35-render not found: build it or pass its path" >&2
  exit 1
fi
for tool in pdftoppm pdfinfo; do
  command -v "$tool" >/dev/null || { echo "$tool not found (Debian package poppler-utils)" >&2; exit 1; }
done
[[ -x /usr/bin/time ]] || { echo "/usr/bin/time not found (Debian package time)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/qeb_render_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# A300.pdf: 300 A4 pages, each with a heading, 50 lines of text and a picture (12 distinct
# pictures, deflate-compressed RGB), built with the standard library of Python only.
make_book() {
  python3 - "$1" <<'PY'
import random, sys, zlib
random.seed(35)
words = ("quadratic equation root discriminant formula parabola vertex axis coefficient "
         "solution theorem proof example exercise answer graph function value square number "
         "integer rational factor product sum difference term constant linear system").split()
W, H = 480, 320
images = []
for k in range(12):
    rows = bytearray()
    for y in range(H):
        rows.append(0)
        for x in range(W):
            d = ((x - 240 - 10 * k) ** 2 + (y - 160) ** 2) // (40 + k)
            rows += bytes(((x + 9 * k) & 255, (y * 2 + d) & 255, (d * 3 + k * 20) & 255))
    images.append(zlib.compress(bytes(rows), 6))
objs = []
def add(body):
    objs.append(body)
    return len(objs)
catalog = add(None); pages = add(None)
font = add(b"<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman /Encoding /WinAnsiEncoding >>")
bold = add(b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >>")
img_ids = []
for data in images:
    img_ids.append(add(b"<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceRGB "
                       b"/BitsPerComponent 8 /Filter /FlateDecode /DecodeParms << /Predictor 15 /Colors 3 "
                       b"/Columns %d >> /Length %d >>\nstream\n" % (W, H, W, len(data)) + data + b"\nendstream"))
kids = []
for n in range(1, 301):
    lines = [b"BT /F2 16 Tf 56 790 Td (Chapter %d. Page %d) Tj ET" % ((n - 1) // 20 + 1, n)]
    y = 760
    for i in range(50):
        text = " ".join(random.choice(words) for _ in range(random.randint(9, 13)))
        x = 56 if not (420 <= y <= 640) else 300
        if x == 300:
            text = " ".join(text.split()[:5])
        lines.append(b"BT /F1 10 Tf %d %d Td (%s) Tj ET" % (x, y, text.encode()))
        y -= 14
    lines.append(b"q 230 0 0 153 56 440 cm /Im%d Do Q" % (n % 12))
    content = zlib.compress(b"\n".join(lines))
    cid = add(b"<< /Length %d /Filter /FlateDecode >>\nstream\n" % len(content) + content + b"\nendstream")
    xo = b" ".join(b"/Im%d %d 0 R" % (i, img_ids[i]) for i in range(12))
    kids.append(add(b"<< /Type /Page /Parent %d 0 R /MediaBox [0 0 595.276 841.89] /Contents %d 0 R "
                    b"/Resources << /Font << /F1 %d 0 R /F2 %d 0 R >> /XObject << %s >> >> >>"
                    % (pages, cid, font, bold, xo)))
objs[catalog - 1] = b"<< /Type /Catalog /Pages %d 0 R >>" % pages
objs[pages - 1] = b"<< /Type /Pages /Count %d /Kids [%s] >>" % (len(kids), b" ".join(b"%d 0 R" % k for k in kids))
out = bytearray(b"%PDF-1.5\n%\xe2\xe3\xcf\xd3\n")
offsets = []
for i, body in enumerate(objs, 1):
    offsets.append(len(out))
    out += b"%d 0 obj\n" % i + body + b"\nendobj\n"
xref = len(out)
out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1)
for off in offsets:
    out += b"%010d 00000 n \n" % off
out += b"trailer\n<< /Size %d /Root %d 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objs) + 1, catalog, xref)
open(sys.argv[1], "wb").write(out)
PY
}

# measure NAME OUTDIR CMD...: runs the command, prints one row and sets wall/cpu/peak.
measure() {
  local name=$1 out=$2
  shift 2
  rm -rf "$out" && mkdir -p "$out"
  if ! /usr/bin/time -f '%e %U %S %M' -o "$work/time.txt" "$@" >/dev/null 2>"$work/err.txt"; then
    echo "  $name failed:" >&2
    cat "$work/err.txt" >&2
    return 1
  fi
  read -r wall user sys kb <"$work/time.txt"
  cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.2f", u + s }')
  peak=$(awk -v k="$kb" 'BEGIN { printf "%.1f", k / 1024 }')
  local size
  size=$(du -sk "$out" | awk '{ printf "%.1f", $1 / 1024 }')
  printf '  %-13s wall %7.2f s   cpu %7.2f s   peak %7.1f MB   output %7.1f MB\n' \
    "$name" "$wall" "$cpu" "$peak" "$size"
}

bench_pdf() {
  local label=$1 pdf=$2
  local pages
  pages=$(pdfinfo "$pdf" 2>/dev/null | awk '/^Pages:/ { print $2 }')
  echo "$label: $pdf ($pages pages)"
  measure qeb35-render "$work/render" "$render" --split-pages 1 --page-filename %03d.page \
    --embed cifjO --dest-dir "$work/render" --bg-format png --css-filename qeb.css --hdpi 200 \
    --vdpi 200 --debug 0 --zoom 1 --fallback 1 "$pdf" index.xhtml || return 0
  local r_wall=$wall r_cpu=$cpu r_peak=$peak
  measure pdftoppm "$work/ppm" pdftoppm -r 200 -png "$pdf" "$work/ppm/p" || return 0
  awk -v a="$r_wall" -v b="$wall" -v c="$r_cpu" -v d="$cpu" -v e="$r_peak" -v f="$peak" \
    'BEGIN { printf "  ratio qeb35-render/pdftoppm: wall %.2f   cpu %.2f   peak %.2f\n", a / b, c / d, e / f }'
  rm -rf "$work/render" "$work/ppm"
}

echo "qeb35-render: $render"
echo "machine: $(nproc) cores; resolution 200 dpi"

if [[ -f $root/samples/textbook.pdf ]]; then
  bench_pdf sample "$root/samples/textbook.pdf"
else
  echo "sample: skipped, $root/samples/textbook.pdf not found"
fi

if command -v python3 >/dev/null; then
  make_book "$work/book300.pdf"
  bench_pdf "generated book" "$work/book300.pdf"
  rm -f "$work/book300.pdf"
else
  echo "generated book: skipped, python3 is needed to generate it"
fi

manual=
for c in /usr/share/doc/texlive-doc/latex/lshort-russian/lshortru.pdf \
  /usr/share/doc/texlive-doc/texlive/texlive-en/texlive-en.pdf \
  /usr/share/doc/gnucobol3/gnucobol.pdf.gz; do
  if [[ -f $c ]]; then manual=$c; break; fi
done
if [[ -z $manual ]]; then
  echo "manual: skipped, none of texlive-lang-cyrillic (lshortru.pdf), texlive-base (texlive-en.pdf)" \
    "or gnucobol3 (gnucobol.pdf.gz) documentation is installed"
else
  if [[ $manual == *.gz ]]; then
    gzip -dc "$manual" >"$work/manual.pdf"
    bench_pdf manual "$work/manual.pdf"
  else
    bench_pdf manual "$manual"
  fi
fi

#!/usr/bin/env bash
# How heavy a book made with the built-in converter is, and how long it takes: converts real PDFs
# with "QEB_CONVERTER=builtin qeb35" and, side by side in the same run, renders them with
# "pdftoppm -r 200 -png"; prints per PDF the bytes of the whole book and of the page images per
# page (and beside them pdftoppm's full-colour PNGs), the same per kind of page (text, line art,
# shading, photograph: bench/page_kinds.py), the bytes a browser reads to open one page
# document (the middle one), the SSIM of the page images (with the photographs stored as JPEG
# pasted in, and of those photographs alone) against the pages drawn in full colour,
# and the wall and CPU times of both tools. Beside the page images, the pages drawn sharper for
# zooming (SVG, or a 400 dpi PNG where the SVG is refused, and a drawing for the canvas where
# it is refused for its size): how many, their bytes, and
# (bench/zoom_bench.mjs, a few pages of each kind)
# how sharp the page looks at 200 % and 300 % on a phone of density 3 with and without them,
# its paint time at page width and theirs at 300 % (QEB_ZOOM_PAGES=0 leaves that out).
#
# usage: bench/book_bench.sh [build folder] [book.pdf ...]
#   build folder: holds src/qeb35, src/qeb35-render, bench/page_ssim and qeb3data (default build/ci)
#   PDFs: default the Russian TeX Live manual (text), the pdfTeX sample (photographs) and the
#   dvipdfmx TUG 2003 slides (a drawing on every page), those that are installed;
#   bench/textbook_pdf.sh makes a textbook-like one (text with photographs and shading)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/ci}" && pwd)
shift || true
pdfs=("$@")
if ((${#pdfs[@]} == 0)); then
  for c in /usr/share/doc/texlive-doc/texlive/texlive-ru/texlive-ru.pdf \
    /usr/share/doc/texlive-doc/pdftex/samplepdftex/samplepdf.pdf \
    /usr/share/doc/texlive-doc/dvipdfmx/tug2003-slides.pdf; do
    [[ -f $c ]] && pdfs+=("$c")
  done
fi
((${#pdfs[@]})) || { echo "no PDF given and none of the default ones installed" >&2; exit 1; }
needed=(src/qeb35 src/qeb35-render bench/page_ssim qeb3data/qeb35/page.tpl)
[[ ${QEB_ZOOM_PAGES:-2} == 0 ]] || needed+=(bench/edge_energy)
for f in "${needed[@]}"; do
  [[ -e $build/$f ]] || { echo "$build/$f not found: build the project first" >&2; exit 1; }
done
for tool in pdftoppm pdfinfo node; do
  command -v "$tool" >/dev/null || { echo "$tool not found" >&2; exit 1; }
done
[[ -x /usr/bin/time ]] || { echo "/usr/bin/time not found (Debian package time)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/qeb_book_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home"
ln -s "$build/qeb3data" "$work/home/qeb3data"

kb() { awk -v b="$1" -v n="$2" 'BEGIN { printf "%.0f KB", b / n / 1024 }'; }
mb() { awk -v b="$1" 'BEGIN { printf "%.1f MB", b / 1048576 }'; }

echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg); resolution 200 dpi"
for pdf in "${pdfs[@]}"; do
  name=$(basename "$pdf")
  pages=$(pdfinfo "$pdf" 2>/dev/null | awk '/^Pages:/ { print $2 }')
  echo "$name: $pages pages, $(kb "$(stat -c %s "$pdf")" 1) PDF"
  rm -rf "$work/book" "$work/ppm" && mkdir -p "$work/book" "$work/ppm"
  cp "$pdf" "$work/book/$name"
  if ! (cd "$work/book" && HOME=$work/home QEB_CONVERTER=builtin \
    /usr/bin/time -f '%e %U %S' -o "$work/qeb.time" "$build/src/qeb35" "$name" >/dev/null 2>&1); then
    echo "  qeb35 failed:" && tail -3 "$work/book/convert.error.log" 2>/dev/null
    continue
  fi
  /usr/bin/time -f '%e %U %S' -o "$work/ppm.time" pdftoppm -r 200 -png "$pdf" "$work/ppm/p" 2>/dev/null
  read -r q_wall q_user q_sys <"$work/qeb.time"
  read -r p_wall p_user p_sys <"$work/ppm.time"
  book=$(du -sb "$work/book/export" | cut -f1)
  # The backgrounds and the photographs stored beside them as JPEG.
  images=$(find "$work/book/export/images" \( -name 'bg*.png' -o -name 'bg*.jpg' \) ! -name '*-zoom.png' -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }')
  photos=$(find "$work/book/export/images" -name 'bg*.jpg' -printf '%s\n' | awk '{ n++; s += $1 } END { printf "%d (%.0f KB)", n, s / 1024 }')
  echo "  whole book:      $(kb "$book" "$pages") a page ($(mb "$book") in all)"
  ppm_images=$(find "$work/ppm" -name 'p*.png' -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }')
  echo "  page images:     $(kb "$images" "$pages") a page;" \
    "$(awk -v a="$images" -v b="$ppm_images" 'BEGIN { printf "%.2f", a / b }')x the" \
    "full-colour PNGs of pdftoppm ($(kb "$ppm_images" "$pages") a page); photographs as JPEG: $photos"
  count() { find "$work/book/export/images" -name "$1" -printf '%s\n' | awk '{ n++; s += $1 } END { print n + 0, s + 0 }'; }
  read -r svg_pages svg_bytes <<<"$(count 'bg*.svg')"
  read -r zoom_pages zoom_bytes <<<"$(count 'bg*-zoom.png')"
  read -r draw_pages draw_bytes <<<"$(count 'bg*-draw.js')"
  sharp_bytes=$((svg_bytes + zoom_bytes + draw_bytes))
  echo "  sharper forms:   $svg_pages pages as SVG, $(kb "$svg_bytes" "$((svg_pages > 0 ? svg_pages : 1))") each;" \
    "$zoom_pages as 400 dpi PNG, $(kb "$zoom_bytes" "$((zoom_pages > 0 ? zoom_pages : 1))") each;" \
    "$draw_pages as drawings for the canvas, $(kb "$draw_bytes" "$((draw_pages > 0 ? draw_pages : 1))") each;" \
    "book without them $(kb "$((book - sharp_bytes))" "$pages") a page, with them" \
    "$(awk -v a="$book" -v b="$((book - sharp_bytes))" 'BEGIN { printf "%.2f", a / b }')x"
  python3 "$root/bench/page_kinds.py" "$work/book/export/images" "$work/ppm" | sed 's/^/  /'
  node "$root/bench/page_transfer.mjs" "$work/book/export" | sed 's/^/  /'
  "$build/bench/page_ssim" "$pdf" "$work/book/export/images" 200 | sed "s/^/  /"
  if [[ ${QEB_ZOOM_PAGES:-2} != 0 ]]; then
    node "$root/bench/zoom_bench.mjs" "$work/book/export" "$pdf" "$build" "${QEB_ZOOM_PAGES:-2}" | sed 's/^/  /'
  fi
  awk -v a="$q_wall" -v b="$q_user" -v c="$q_sys" -v d="$p_wall" -v e="$p_user" -v f="$p_sys" 'BEGIN {
    printf "  qeb35 (builtin): wall %6.2f s  cpu %6.2f s\n", a, b + c
    printf "  pdftoppm:        wall %6.2f s  cpu %6.2f s\n", d, e + f
    printf "  ratio qeb35/pdftoppm: wall %.2f  cpu %.2f\n", a / d, (b + c) / (e + f) }'
done

#!/usr/bin/env bash
# How big the EPUB of a book is beside its book folder, and how long qeb35-epub takes: converts
# each PDF with "QEB_CONVERTER=builtin qeb35" (not timed here), then prints the pages, the bytes
# of the book folder and of the EPUB, and the wall time and peak memory of qeb35-epub; with
# --check, epubcheck's closing count too.
#
# usage: bench/epub_bench.sh [--check] [build folder] [book.pdf ...]
#   build folder: holds src/qeb35, src/qeb35-render, src/qeb35-epub and qeb3data (default build/ci)
#   PDFs: default the Russian LaTeX introduction (153 pages), if installed
set -euo pipefail

check=0
if [[ ${1:-} == --check ]]; then check=1; shift; fi
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/ci}" && pwd)
shift || true
pdfs=("$@")
if ((${#pdfs[@]} == 0)); then
  c=/usr/share/doc/texlive-doc/latex/lshort-russian/lshortru.pdf
  [[ -f $c ]] && pdfs+=("$c")
fi
((${#pdfs[@]})) || { echo "no PDF given and the default one is not installed" >&2; exit 1; }
for f in src/qeb35 src/qeb35-render src/qeb35-epub qeb3data/qeb35/page.tpl; do
  [[ -e $build/$f ]] || { echo "$build/$f not found: build the project first" >&2; exit 1; }
done
[[ -x /usr/bin/time ]] || { echo "/usr/bin/time not found (Debian package time)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home"
ln -s "$build/qeb3data" "$work/home/qeb3data"
printf '%-28s %6s %12s %12s %8s %8s %s\n' pdf pages folder_B epub_B epub_s peak_MB epubcheck
for pdf in "${pdfs[@]}"; do
  name=$(basename "$pdf")
  dir="$work/${name%.pdf}"
  mkdir -p "$dir"
  cp "$pdf" "$dir/book.pdf"
  (cd "$dir" && HOME=$work/home QEB_CONVERTER=builtin "$build/src/qeb35" book.pdf >/dev/null)
  (cd "$dir" && /usr/bin/time -f '%e %M' -o time.txt "$build/src/qeb35-epub" book.pdf >/dev/null)
  read -r secs kb <"$dir/time.txt"
  verdict=-
  if ((check)); then
    verdict=$(java -XX:TieredStopAtLevel=1 -XX:+UseSerialGC -jar /usr/share/java/epubcheck.jar "$dir/book.epub" 2>&1 | grep -E '^Messages:' || true)
  fi
  printf '%-28s %6s %12s %12s %8s %8s %s\n' "$name" "$(ls "$dir/export/pages" | wc -l)" \
    "$(du -sb "$dir/export" | cut -f1)" "$(stat -c %s "$dir/book.epub")" "$secs" \
    "$((kb / 1024))" "$verdict"
done

#!/usr/bin/env bash
# qeb35-epub on tampered book folders: makes the sample book once, spoils a copy of it in one way
# per row, runs qeb35-epub on it (60 s and 2 GB at most) and prints the exit status, wall time,
# peak memory and the harm seen in what it wrote (a script or frame in a page, a file from outside
# the book, a remote load); "-" when none.
#
# usage: bench/epub_hostile.sh [build folder]   (default build/dev; holds src/qeb35-epub)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/dev}" && pwd)
for f in src/qeb35 src/qeb35-epub qeb3data; do
  [[ -e $build/$f ]] || { echo "$build/$f not found: build the project first" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/book"
ln -s "$build/qeb3data" "$work/home/qeb3data"
cp "$root/samples/textbook.pdf" "$work/book/book.pdf"
(cd "$work/book" && HOME=$work/home PATH=$build/fakebin:$PATH "$build/src/qeb35" book.pdf >/dev/null)

page=export/pages/page2.xhtml
frame_end='</div></div>'  # a page frame closes here; tampered markup goes just before it
inject() {  # inject MARKUP, or the markup on standard input: puts it inside page 2's first frame
  if (($#)); then printf '%s' "$1" >markup.txt; else cat >markup.txt; fi
  python3 - "$page" markup.txt <<'PY'
import sys
path = sys.argv[1]
markup = open(sys.argv[2], encoding='utf-8').read()
s = open(path, encoding='utf-8').read()
at = s.index('class="pf')
at = s.index('>', at) + 1
open(path, 'w', encoding='utf-8').write(s[:at] + markup + s[at:])
PY
}
spoil() {  # spoil CASE: in the current folder
  case $1 in
    svg-script) inject '<svg><script>alert(1)</script><rect onload="alert(2)"/></svg>' ;;
    iframe-js) inject '<iframe src="javascript:alert(1)"></iframe><base href="https://evil.example/"><meta http-equiv="refresh" content="0;url=https://evil.example/">' ;;
    form-js) inject '<form action="javascript:alert(1)"><button>go</button></form>' ;;
    remote-img) inject '<img src="https://evil.example/x.png"><div style="background:url(https://evil.example/y.png)">x</div>' ;;
    image-link) rm export/images/bg1.png; ln -s /etc/passwd export/images/bg1.png ;;
    css-link) rm export/styles/qeb.css; ln -s /etc/passwd export/styles/qeb.css ;;
    css-remote) printf '@import url(https://evil.example/a.css);\n' >>export/styles/qeb.css ;;
    deep-60000) python3 -c "print('<span>'*60000)" | inject ;;
    page-350MB) head -c 350000000 /dev/zero | tr '\0' 'x' >"$page" ;;
    fifo-page) rm "$page"; mkfifo "$page" ;;
    devzero-page) rm "$page"; ln -s /dev/zero "$page" ;;
    images-300000) python3 -c "print('<img src=\"https://evil.example/x.png\">'*300000)" | inject ;;
  esac
}
harm() {  # harm CASE STATUS: what the EPUB carries that it must not
  local epub=book.epub
  if [[ $2 == 124 ]]; then echo "hangs"; return; fi
  if (($2 > 128)); then echo "crash (signal $(($2 - 128)))"; return; fi
  [[ -f $epub ]] || { echo "-"; return; }
  local all
  all=$(unzip -p "$epub" 2>/dev/null | tr -d '\0' | head -c 50000000 || true)
  if grep -q 'root:x:0:0' <<<"$all"; then echo "EPUB holds /etc/passwd"; return; fi
  if grep -qiE '<script|<iframe|<base |http-equiv|onload=|javascript:' <<<"$all"; then
    echo "script, frame or refresh kept"; return
  fi
  if grep -qE 'evil\.example' <<<"$all"; then echo "remote load kept"; return; fi
  echo "-"
}

printf '%-15s %6s %8s %8s %s\n' case status wall_s peak_MB harm
for c in svg-script iframe-js form-js remote-img image-link css-link css-remote deep-60000 \
  page-350MB fifo-page devzero-page images-300000; do
  dir=$work/$c
  cp -a "$work/book" "$dir"
  (
    cd "$dir"
    spoil "$c"
    rm -f book.epub
    set +e
    /usr/bin/time -f '%e %M' -o time.txt timeout 60 prlimit --as=2147483648 \
      "$build/src/qeb35-epub" book.pdf >out.txt 2>err.txt
    status=$?
    set -e
    read -r secs kb < <(tail -n 1 time.txt)
    printf '%-15s %6s %8s %8s %s\n' "$c" "$status" "$secs" "$((kb / 1024))" "$(harm "$c" "$status")"
  )
  rm -rf "$dir"
done

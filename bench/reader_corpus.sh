#!/usr/bin/env bash
# Reader corpus: builds a set of PDFs of the shapes a publisher's shelf holds (PDF 2.0 and loose
# headers, every encryption the standard handler offers, predictors, object streams, real
# manuals) and damaged variants of them (truncated, cross-reference table cut, offsets shifted,
# junk before the header, wrong startxref, no /Size, no endobj), then prints, per group, how
# many files `qpdf --check` passes, passes with warnings or fails, and how many of each the
# reader opens (build/<dir>/bench/reader_corpus_bench). Last, the outlines the first build reads
# are compared with qpdf's entry by entry (bench/compare_outlines.py) on these files and on
# every PDF under /usr/share/doc.
#
#   bench/reader_corpus.sh build/ci [build-before]   # figures; a second build is compared
#   KEEP=1 bench/reader_corpus.sh build/ci           # keep the files (path printed)
set -euo pipefail
src="$(cd "$(dirname "$0")/.." && pwd)"
builds=("$@")
[ ${#builds[@]} -ge 1 ] || builds=(build/ci)
work="$(mktemp -d)"
[ -n "${KEEP:-}" ] || trap 'rm -rf "$work"' EXIT
cd "$work"

fix="$src/tests/testdata/pdf"
q() { qpdf --static-id --allow-weak-crypto "$@" 2>/dev/null || true; }
mkdir -p sound damaged
base="$fix/book.pdf"
cp "$base" sound/book.pdf
cp "$fix"/*.pdf sound/
# Sound shapes made with qpdf.
q --encrypt "" owner 256 --force-R5 -- "$base" sound/aes256-r5.pdf
q --encrypt "" owner 256 -- "$base" sound/aes256-r6.pdf
q --encrypt "" owner 128 --use-aes=n --force-V4 -- "$base" sound/rc4-v4.pdf
q --encrypt "" owner 128 --use-aes=y --cleartext-metadata -- "$base" sound/aes128-clear-meta.pdf
q --encrypt "" owner 256 --cleartext-metadata -- "$base" sound/aes256-clear-meta.pdf
q --object-streams=generate --encrypt "" owner 256 -- "$base" sound/aes256-objstm.pdf
q --object-streams=generate --compress-streams=y "$base" sound/objstm.pdf
q --qdf "$base" sound/qdf.pdf
q --linearize "$base" sound/linearized.pdf
q --object-streams=generate --linearize "$base" sound/linearized-objstm.pdf
q --encrypt user owner 256 -- "$base" sound/aes256-user-pw.pdf
# Headers other than %PDF-1.0 to 1.7 followed by a line end.
for h in "%PDF-2.0" "%PDF-1.8" "%PDF-1.3 " "%PDF-1.4	"; do
  n="header-$(echo "$h" | tr -c 'a-zA-Z0-9.' '_')"
  python3 - "$base" "sound/$n.pdf" "$h" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
nl = data.index(b"\n")
# The header line and its line end replaced by as many bytes, so every offset stays right.
head = sys.argv[3].encode()
head = (head + b"\n" * (nl + 1))[: nl + 1]
open(sys.argv[2], "wb").write(head + data[nl + 1 :])
PY
done
# Real manuals.
for f in /usr/share/doc/texlive-doc/texlive/texlive-ru/texlive-ru.pdf \
         /usr/share/doc/texlive-doc/latex/lshort-russian/lshortru.pdf \
         /usr/share/doc/octave/octave.pdf; do
  [ -f "$f" ] && cp "$f" "sound/real-$(basename "$f")"
done

# Damaged variants of every sound file with an empty user password.
for f in sound/*.pdf; do
  n="$(basename "$f" .pdf)"
  case "$n" in *user-pw*) continue ;; esac
  python3 - "$f" "damaged/$n" <<'PY'
import re, sys
data = open(sys.argv[1], "rb").read()
out = sys.argv[2]
def w(tag, b):
    open(f"{out}-{tag}.pdf", "wb").write(b)
sx = data.rfind(b"startxref")
m = re.search(rb"startxref\s+(\d+)", data[sx:])
x = int(m.group(1)) if m else 0
# startxref pointing elsewhere
w("wrong-startxref", data[:sx] + b"startxref\n%d\n%%%%EOF\n" % max(0, x - 7))
# junk before the header (offsets count from the header)
w("junk-before-header", b"garbage from an upload\n" * 10 + data)
# junk before the header where the offsets count from the file's start
w("prefix-absolute", b"\x00" * 300 + data)
# bytes inserted in the middle: every later offset misses
mid = len(data) // 3
w("shifted-offsets", data[:mid] + b"\n" + b" " * 37 + b"\n" + data[mid:])
# truncated: the last tenth of the file lost
w("truncated", data[: len(data) * 9 // 10])
# table cut: the cross-reference data zeroed
if data[x:x + 4] == b"xref":
    w("table-garbled", data[:x + 5] + b"9" * 30 + data[x + 35:])
    w("no-size", re.sub(rb"/Size\s+\d+", lambda m: b" " * len(m.group(0)), data))
# missing endobj once in the middle
i = data.find(b"endobj", mid)
if i > 0:
    w("missing-endobj", data[:i] + b"      " + data[i + 6:])
PY
done

summary() {
  local dir="$1" bin="$2" tag="${3//\//_}"
  local files=("$dir"/*.pdf)
  "$bin" "${files[@]}" > "answers-$(basename "$dir")-$tag.txt"
  for f in "${files[@]}"; do
    local out rc=0
    out="$(qpdf --check "$f" 2>&1)" || rc=$?
    case $rc in 0) echo "sound $f" ;; 3) echo "warnings $f" ;; *) echo "fails $f" ;; esac
  done > "qpdf-$(basename "$dir").txt"
  python3 - "qpdf-$(basename "$dir").txt" "answers-$(basename "$dir")-$tag.txt" "$dir" "$3" <<'PY'
import sys
q = dict(l.split(" ", 1)[::-1] for l in open(sys.argv[1], errors="replace").read().split("\n") if l)
q = {k.strip(): v for k, v in q.items()}
ans = {}
worst_t = worst_m = 0.0
for l in open(sys.argv[2], errors="replace"):
    verdict, t, mb, path, *_ = l.split(" ", 4) + [""]
    ans[path] = (verdict, l)
    worst_t = max(worst_t, float(t)); worst_m = max(worst_m, float(mb))
print(f"{sys.argv[3]} [{sys.argv[4]}]: slowest {worst_t:.2f} s, largest {worst_m:.0f} MB")
for kind in ("sound", "warnings", "fails"):
    files = [p for p, k in q.items() if k == kind]
    ok = [p for p in files if ans.get(p, ("",))[0] == "ok"]
    bad = [p for p in files if ans.get(p, ("",))[0] in ("crashed", "limit")]
    print(f"  qpdf {kind:8}: {len(files):3} files, reader opens {len(ok):3}, crash/limit {len(bad)}")
    for p in files:
        if p not in ok and kind != "fails":
            print("    not opened:", ans.get(p, ("", "?"))[1].strip()[:160])
PY
}

for b in "${builds[@]}"; do
  bin="$(cd "$src" && realpath "$b")/bench/reader_corpus_bench"
  [ -x "$bin" ] || { echo "no $bin: build the bench first" >&2; exit 1; }
  summary sound "$bin" "$b"
  summary damaged "$bin" "$b"
done
# Outlines against qpdf's, entry by entry: the corpus, then every PDF under /usr/share/doc.
mapfile -t real < <(find /usr/share/doc -name '*.pdf' 2>/dev/null | sort)
python3 "$src/bench/compare_outlines.py" "$(cd "$src" && realpath "${builds[0]}")/bench/reader_corpus_bench" \
  sound/*.pdf damaged/*.pdf "${real[@]}"
[ -z "${KEEP:-}" ] || echo "files kept in $work"

#!/usr/bin/env bash
# Books per hour: the same PDFs converted one after another by hand (qeb35 on each), then by
# qeb35-batch --engine local, then by qeb35-batch --engine slurm on a one-node Slurm started
# with scripts/slurm-local.sh (left out when it cannot start). Prints the figures and the ratio
# of each to converting by hand.
#
#   bench/batch_bench.sh build/dev [--jobs N] book.pdf ...
#
# Each PDF is copied into a folder of its own under a fresh shelf, so every method starts from
# the same files and no book is skipped. The converter is QEB_CONVERTER's (builtin where no
# Docker engine runs), the data folder the build's (HOME is pointed at it).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?usage: $0 BUILD_DIR [--jobs N] PDF...}" && pwd)
shift
jobs=2
if [[ ${1:-} == --jobs ]]; then
  jobs=$2
  shift 2
fi
(($# > 0)) || { echo "usage: $0 BUILD_DIR [--jobs N] PDF..." >&2; exit 2; }
bin=$build/src
export QEB_CONVERTER=${QEB_CONVERTER:-builtin}
work=$(mktemp -d /tmp/qeb35-batch-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home"
ln -s "$build/qeb3data" "$work/home/qeb3data"
export HOME=$work/home

# A fresh shelf with the PDFs, each in its folder, and its list.
shelf() {
  local dir=$work/$1 i=0
  mkdir -p "$dir"
  for pdf in "${pdfs[@]}"; do
    i=$((i + 1))
    local name
    name=$(basename "$pdf" .pdf)
    mkdir -p "$dir/$i-$name"
    cp "$pdf" "$dir/$i-$name/$name.pdf"
    echo "$i-$name/$name.pdf" >>"$dir/books.txt"
  done
}
pdfs=("$@")
now() { date +%s.%N; }
rate() { awk -v n="$1" -v s="$2" 'BEGIN { printf "%.0f", n * 3600 / s }'; }

shelf by-hand
start=$(now)
converted=0
while IFS= read -r line; do
  if (cd "$work/by-hand/$(dirname "$line")" && "$bin/qeb35" "$(basename "$line")" >/dev/null 2>&1); then
    converted=$((converted + 1))
  fi
done <"$work/by-hand/books.txt"
hand_s=$(awk -v a="$start" -v b="$(now)" 'BEGIN { print b - a }')
books=${#pdfs[@]}
hand_rate=$(rate "$books" "$hand_s")
printf '%-28s %3d books (%d converted) in %6.1f s: %5d books/hour\n' "by hand, one after another" \
  "$books" "$converted" "$hand_s" "$hand_rate"

run_batch() {
  local label=$1 dir=$2
  shift 2
  local start status=0
  start=$(now)
  "$bin/qeb35-batch" "$@" "$work/$dir/books.txt" >"$work/$dir.out" 2>&1 || status=$?
  local s
  s=$(awk -v a="$start" -v b="$(now)" 'BEGIN { print b - a }')
  printf '%-28s %3d books in %6.1f s: %5d books/hour, %.2fx by hand (exit %d; %s)\n' "$label" \
    "$books" "$s" "$(rate "$books" "$s")" "$(awk -v a="$hand_s" -v b="$s" 'BEGIN { print a / b }')" \
    "$status" "$(tail -1 "$work/$dir.out" | sed 's/; report:.*//')"
}

shelf local
run_batch "qeb35-batch local --jobs $jobs" local --engine local --jobs "$jobs"

export QEB_SLURM_DIR=$work/slurm SLURM_CONF=$work/slurm/slurm.conf
if "$root/scripts/slurm-local.sh" start >"$work/slurm-start.out" 2>&1; then
  shelf slurm
  run_batch "qeb35-batch slurm --jobs $jobs" slurm --engine slurm --jobs "$jobs"
  "$root/scripts/slurm-local.sh" stop >/dev/null 2>&1 || true
else
  echo "slurm: left out: $(tail -1 "$work/slurm-start.out")"
fi

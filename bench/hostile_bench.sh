#!/usr/bin/env bash
# Runs qeb35 (built-in converter) on each hostile input of bench/hostile_inputs.py under a
# memory cap and a timeout, and prints one line per case: exit status, wall time, peak memory
# and the harm done (book made or not, pages drawn blank, what the error said). With no CASE
# named it also runs two conversions of one book at once, nine times.
#
#   bench/hostile_bench.sh BUILD_DIR [CASE...]
#
# Environment: LIMIT_S (timeout, default 60), LIMIT_KB (virtual memory cap, default 2 GB).
set -u
build=$(realpath "$1")
shift
named=$#
here=$(dirname "$(realpath "$0")")
limit_s=${LIMIT_S:-60}
limit_kb=${LIMIT_KB:-2097152}
work=$(mktemp -d /tmp/hostile.XXXXXX)
mkdir -p "$work/home"
ln -s "$build/qeb3data" "$work/home/qeb3data"
python3 "$here/hostile_inputs.py" "$work/cases" "$@" >/dev/null

# Resident memory of process $1 and all its descendants, in KB.
tree_kb() {
  ps -eo pid=,ppid=,rss= | awk -v root="$1" '
    { parent[$1] = $2; rss[$1] = $3 }
    END {
      for (p in parent) {
        q = p
        while (q != "" && q != root && q > 1) q = parent[q]
        if (q == root) sum += rss[p]
      }
      print sum + 0
    }'
}

run() {  # run CASE_DIR PDF_NAME LIMIT_S -> prints "status seconds peak_MB"
  local dir=$1 pdf=$2 limit_s=$3
  (
    cd "$dir" || exit 99
    ulimit -v "$limit_kb"
    HOME="$work/home" QEB_CONVERTER=builtin /usr/bin/time -f '%e %M' -o time.txt \
      timeout "$limit_s" "$build/src/qeb35" "$pdf" >stdout.txt 2>stderr.txt
    echo $? >status.txt
  ) &
  # The converter's memory is not in qeb35's figures when a killed run leaves it unwaited:
  # the tree is sampled while it runs.
  local pid=$! peak=0 kb
  while kill -0 "$pid" 2>/dev/null; do
    kb=$(tree_kb "$pid")
    [ "$kb" -gt "$peak" ] && peak=$kb
    sleep 0.2
  done
  wait "$pid"
  read -r secs kb < <(tail -n1 "$dir/time.txt")
  [ "${kb:-0}" -gt "$peak" ] && peak=$kb
  echo "$(cat "$dir/status.txt") $secs $((peak / 1024))"
}

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg), limits ${limit_s} s, $((limit_kb / 1024)) MB"
printf '%-22s %6s %8s %9s  %s\n' case status time_s peak_MB harm
for dir in "$work"/cases/*/; do
  name=$(basename "$dir")
  note=""
  pdf=book.pdf
  case $name in
    newline-name) pdf=$'bo\nok.pdf' ;;
  esac
  limit=$limit_s
  [ "$name" = fifo ] && limit=10
  read -r status secs mb < <(run "$dir" "$pdf" "$limit")
  [ "$status" = 124 ] && note="killed by the timeout, no book"
  case $name in
    image-* | q-nest-* | objstm-* | outline-* | pagetree-*)
      if [ "$status" = 0 ]; then
        blank=$(grep -o 'page [0-9]* is drawn blank: [^"]*' "$dir/convert.error.log" 2>/dev/null |
          head -n1 | cut -c1-70)
        if [ -f "$dir/export/index.xhtml" ]; then
          note="book made${blank:+; $blank}"
        else
          note="status 0 but NO BOOK"
        fi
      elif [ "$status" != 124 ]; then
        note="no book"
      fi ;;
  esac
  case $name in
    symlink-export)
      if [ -f "$dir/victim/precious.txt" ] && [ -f "$dir/victim/sub/nested.txt" ]; then
        note="$note victim folder intact"
      else
        note="$note victim folder EMPTIED"
      fi ;;
    pdf-in-export)
      [ -f "$dir/export/book.pdf" ] && note="$note pdf kept" || note="$note PDF DELETED" ;;
    formfeed-title)
      if [ -f "$dir/export/index.xhtml" ]; then
        if python3 -c 'import sys, xml.dom.minidom as m; [m.parse(f) for f in sys.argv[1:]]' \
          "$dir/export/index.xhtml" "$dir"/export/pages/*.xhtml 2>/dev/null; then
          note="$note documents parse as XML"
        else
          note="$note documents DO NOT PARSE as XML"
        fi
      fi ;;
    hex-escape | newline-name)
      if grep -q $'\x1b\|\x07' "$dir/convert.error.log" "$dir/stderr.txt" "$dir/stdout.txt" ||
        grep -q '^bo$\|^ok.pdf' "$dir/convert.error.log" "$dir/convert.log"; then
        note="$note RAW CONTROL CHARACTERS in logs"
      else
        note="$note logs escaped"
      fi ;;
  esac
  [ "$status" != 0 ] && note="$note: $(tail -n1 "$dir/stderr.txt" | cut -c1-90 | tr -d '\033\007')"
  printf '%-22s %6s %8s %9s  %s\n' "$name" "$status" "$secs" "$mb" "$note"
done

# Two runs at once on one PDF, nine times: how often both report success.
if [ "$named" -gt 0 ]; then
  rm -rf "$work"
  exit 0
fi
both=0
for i in 1 2 3 4 5 6 7 8 9; do
  d="$work/twice$i"
  python3 "$here/hostile_inputs.py" "$d" normal >/dev/null
  (cd "$d/normal" && HOME="$work/home" QEB_CONVERTER=builtin "$build/src/qeb35" book.pdf \
    >/dev/null 2>a.err; echo $? >a.status) &
  (cd "$d/normal" && HOME="$work/home" QEB_CONVERTER=builtin "$build/src/qeb35" book.pdf \
    >/dev/null 2>b.err; echo $? >b.status) &
  wait
  [ "$(cat "$d/normal/a.status")" = 0 ] && [ "$(cat "$d/normal/b.status")" = 0 ] && both=$((both + 1))
done
printf '%-22s %s\n' two-runs "both exited 0 in $both of 9 trials"
rm -rf "$work"

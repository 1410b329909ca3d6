#!/usr/bin/env bash
# Builds the fuzz targets with clang++, libFuzzer, ASan and UBSan (QEB_FUZZ=ON) in build/fuzz and
# runs them for a bounded time. Fails on any crash, sanitizer report, leak, timeout (25 s for one
# input: the slowest seed needs a few seconds under the sanitizers on a busy machine) or
# out-of-memory.
#
#   scripts/fuzz.sh [seconds] [target]
#
# With a target, it alone runs for all the seconds. Without one, open_fuzzer (the whole PDF
# reader) runs for half of them and every other target shares the rest, so that a short run
# still reaches each of them.
set -euo pipefail

seconds=${1:-120}
only=${2:-}
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/fuzz
# The libraries are built with the sanitizers too; recovery off, so a finding ends the run.
san="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all"

cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQEB_FUZZ=ON -DQEB_BUILD_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="$san" -DCMAKE_C_FLAGS="$san" >/dev/null

if [ -n "$only" ]; then
  plan=("$only:$seconds")
else
  others=()
  for src in "$root"/fuzz/*_fuzzer.cc; do
    name=$(basename "$src" .cc)
    [ "$name" != open_fuzzer ] && others+=("$name")
  done
  share=$((seconds / 2 / ${#others[@]}))
  [ "$share" -ge 1 ] || share=1
  plan=("open_fuzzer:$((seconds - share * ${#others[@]}))")
  for name in "${others[@]}"; do
    plan+=("$name:$share")
  done
fi
targets=()
for p in "${plan[@]}"; do
  targets+=("${p%%:*}")
done
ninja -C "$build" -j2 "${targets[@]}"

fuzz() {  # fuzz TARGET SECONDS
  local target=$1 secs=$2
  local corpus_name=${target%_fuzzer}
  local work=$build/corpus/$corpus_name
  local artifacts=$build/artifacts/$corpus_name/
  mkdir -p "$work" "$artifacts"
  # The committed corpus seeds the run; what the fuzzer finds stays in build/fuzz.
  cp -n "$root/fuzz/corpus/$corpus_name"/* "$work"/ 2>/dev/null || true
  echo "fuzzing $target for ${secs}s; corpus $work, findings in $artifacts"
  local log=$build/$target.log
  # The progress lines go to a log; on failure its tail tells what was found.
  if ! "$build/fuzz/$target" "$work" \
    -max_total_time="$secs" -timeout=25 -rss_limit_mb=2048 -max_len=65536 \
    -artifact_prefix="$artifacts" -print_final_stats=1 >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "fuzzing $target failed; see $log and $artifacts" >&2
    return 1
  fi
  grep -E '^(Done|stat::number_of_executed_units|stat::peak_rss_mb)' "$log" || tail -n 5 "$log"
}

for p in "${plan[@]}"; do
  fuzz "${p%%:*}" "${p##*:}"
done

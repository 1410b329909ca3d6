#!/usr/bin/env bash
# Builds the fuzz targets with clang++ and libFuzzer (QEB_FUZZ=ON) in build/fuzz and runs the
# open fuzzer for a bounded time. Fails on any crash, leak, timeout or out-of-memory.
#
#   scripts/fuzz.sh [seconds] [target]      defaults: 120 open_fuzzer
set -euo pipefail

seconds=${1:-120}
target=${2:-open_fuzzer}
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/fuzz
san="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all"

cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQEB_FUZZ=ON -DQEB_BUILD_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="$san" -DCMAKE_C_FLAGS="$san" >/dev/null
ninja -C "$build" -j2 "$target"

corpus_name=${target%_fuzzer}
work=$build/corpus/$corpus_name
artifacts=$build/artifacts/$corpus_name/
mkdir -p "$work" "$artifacts"
# The committed corpus seeds the run; what the fuzzer finds stays in build/fuzz.
cp -n "$root/fuzz/corpus/$corpus_name"/* "$work"/ 2>/dev/null || true

echo "fuzzing $target for ${seconds}s; corpus $work, crashes in $artifacts"
log=$build/$target.log
# The progress lines go to a log; on failure its tail tells what was found.
if ! "$build/fuzz/$target" "$work" \
  -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
  -artifact_prefix="$artifacts" -print_final_stats=1 >"$log" 2>&1; then
  tail -n 60 "$log"
  echo "fuzzing $target failed; see $log and $artifacts" >&2
  exit 1
fi
grep -E '^(Done|stat::number_of_executed_units|stat::peak_rss_mb)' "$log" || tail -n 5 "$log"

#!/usr/bin/env bash
# Configures, builds and runs every test of the project.
set -euo pipefail
cd "$(dirname "$0")/.."
(cd viewer && npm ci --no-audit --no-fund)
# Tests and benchmarks on, whatever an earlier run-sample.sh left in the cache.
cmake --preset ci -DQEB_BUILD_TESTS=ON -DQEB_BUILD_BENCH=ON >/dev/null
cmake --build build/ci -j"$(nproc)"
ctest --test-dir build/ci --output-on-failure --no-tests=error -j"$(nproc)"

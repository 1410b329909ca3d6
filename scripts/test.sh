#!/usr/bin/env bash
# Configures, builds and runs every test of the project.
set -euo pipefail
cd "$(dirname "$0")/.."
(cd viewer && npm ci --no-audit --no-fund)
cmake --preset ci >/dev/null
cmake --build build/ci -j"$(nproc)"
ctest --test-dir build/ci --output-on-failure -j"$(nproc)"

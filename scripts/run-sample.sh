#!/usr/bin/env bash
# Sets everything up on a fresh Debian machine and converts the bundled sample textbook.
# The book lands in samples/export; open samples/export/index.xhtml in a browser.
# Uses the built-in page converter, so no Docker engine is needed (QEB_CONVERTER=docker runs
# the pdf2htmlEX container instead).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
(cd viewer && npm ci --no-audit --no-fund)
cmake --preset ci -DQEB_BUILD_TESTS=OFF -DQEB_BUILD_BENCH=OFF >/dev/null
cmake --build build/ci -j"$(nproc)"
if [[ $(id -u) -eq 0 ]]; then
  cmake --install build/ci >/dev/null   # qeb35 in /usr/local/bin, data in /opt/qeb3data
  bin=/usr/local/bin
else
  cmake -S . -B build/ci -DQEB_DATA_ROOT="$HOME/qeb3data" -DCMAKE_INSTALL_PREFIX="$HOME/.local" >/dev/null
  cmake --install build/ci >/dev/null   # qeb35 in ~/.local/bin, data in ~/qeb3data
  bin="$HOME/.local/bin"
fi
cd samples
QEB_CONVERTER="${QEB_CONVERTER:-builtin}" "$bin/qeb35" textbook.pdf
echo "Book written to $(pwd)/export/index.xhtml"

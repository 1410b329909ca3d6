#!/usr/bin/env bash
# Installs every Debian package that building, testing and running qeb35 needs. Idempotent.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates
  libfmt-dev libre2-dev libgumbo-dev zlib1g-dev nettle-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev clang-format
  qpdf
  libpoppler-cpp-dev libpoppler-glib-dev poppler-utils libpng-dev libimagequant-dev
  libjpeg62-turbo-dev
  nodejs chromium fonts-dejavu-core
  libzip-dev epubcheck
  python3-fonttools python3-brotli
  slurm-wlm munge
)
# npm comes with Node.js from some sources and as Debian's own package from others.
if ! command -v npm >/dev/null 2>&1; then packages+=(npm); fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  sudo_cmd=()
  if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends \
    "${missing[@]}"
fi

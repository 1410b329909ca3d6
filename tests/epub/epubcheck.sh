#!/usr/bin/env bash
# Makes the sample book with one converter (fake: our fake docker; builtin: qeb35-render), packs
# it with qeb35-epub and has epubcheck read the EPUB. Fails on any error or warning.
# Usage: epubcheck.sh fake|builtin <folder of qeb35> <build folder> <sample.pdf>
set -euo pipefail
converter=$1 bin=$2 build=$3 pdf=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/book"
ln -s "$build/qeb3data" "$work/home/qeb3data"
cp "$pdf" "$work/book/book.pdf"
cd "$work/book"
if [[ $converter == builtin ]]; then
  HOME=$work/home QEB_CONVERTER=builtin "$bin/qeb35" book.pdf >/dev/null
else
  HOME=$work/home PATH=$build/fakebin:$PATH "$bin/qeb35" book.pdf >/dev/null
fi
"$bin/qeb35-epub" book.pdf
# Without binfmt support the jar cannot run as /usr/bin/epubcheck; java runs it the same way.
# One short check: the JVM's quick compiler alone and its simplest collector halve its CPU time.
out=$(java -XX:TieredStopAtLevel=1 -XX:+UseSerialGC -jar /usr/share/java/epubcheck.jar book.epub 2>&1) || true
echo "$out"
grep -q "No errors or warnings detected" <<<"$out"

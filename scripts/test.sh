#!/usr/bin/env bash
# Sets up, builds and runs every test: the normal build, the Debian package installed and run
# (in CI), then the same tests under AddressSanitizer and UndefinedBehaviorSanitizer, the
# 32-bit layout check, a replay of every fuzz target's corpus and a few seconds of fuzzing
# each.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)

echo "== 32-bit layout of the binary interfaces"
g++ -m32 -std=c++20 -fsyntax-only -I. -Iinclude tests/layout/layout32.cpp
echo "layout ok"

echo "== build and test"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

echo "== deployment: three hosts behind HAProxy on one shared store (network namespaces)"
python3 tests/deploy/scaleout_test.py build/bin/corvane

echo "== the Debian package, installed and run as its unit would (CI, or CORVANE_PACKAGE_TEST=1)"
bash scripts/package_test.sh build

echo "== build and test with AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCORVANE_SANITIZE=ON -DCORVANE_BENCH=OFF >/dev/null
ninja -C build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"

echo "== fuzz targets: replay of the seed corpora, then a few seconds of fuzzing each"
bash fuzz/ci_smoke.sh

#!/usr/bin/env bash
# Configures and builds the fuzz targets in their own build directory (default build-fuzz/):
# clang-19, everything compiled for libFuzzer with ASan and UBSan, tests and benchmarks off.
#
# Usage: fuzz/build_fuzz.sh [BUILD_DIR]
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build-fuzz}"

for tool in clang-19 clang++-19 cmake ninja; do
  command -v "$tool" >/dev/null || { echo "fuzz: $tool not found (apt-get install -y clang-19 libclang-rt-19-dev)" >&2; exit 1; }
done

cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19 \
  -DCORVANE_FUZZ=ON -DCORVANE_TESTS=OFF -DCORVANE_BENCH=OFF | { grep -E "^-- fuzz_" || true; }
ninja -C "$build" ${CORVANE_JOBS:+-j "$CORVANE_JOBS"} fuzz_all  # CORVANE_JOBS bounds the parallel jobs

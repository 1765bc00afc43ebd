#!/usr/bin/env bash
# Measures how deep the server's own code goes on its threads' stacks: runs the every-path
# test of tests/e2e/test_stack.py (logins, STLS and direct TLS, retrieval, XMIT, selectors,
# the commit) with the extension using no stack, under a preloaded library that paints each
# thread's stack, and prints the deepest use in bytes below a thread's start. The figure is
# what module/threads.cpp's OWN_STACK must hold with room to spare.
#
#   bench/stack_depth.sh [BUILD_DIR]   (default build/; not for sanitizer builds, whose
#                                      runtime must come first in the preload order)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build}
paint=$build/bin/libstack_paint.so
[ -f "$paint" ] || { echo "stack_depth: $paint not built (ninja -C $build stack_paint)" >&2; exit 1; }
report=$(mktemp)
trap 'rm -f "$report"' EXIT
(cd "$root/tests/e2e" &&
  LD_PRELOAD="$paint" CORVANE_STACK_PAINT="$report" CORVANE_BIN="$build/bin/corvane" \
  CORVANE_STACK_EXTENSION_SO="$build/bin/libstack_extension.so" CORVANE_STACK_EXTENSION_BYTES=0 \
  timeout 600 python3 -m unittest -q test_stack.EveryPathAtSmallStacks) >/dev/null 2>&1 ||
  { echo "stack_depth: the stack test failed" >&2; exit 1; }
sort -n "$report" | awk '{ n++; v[n] = $1 } END { if (n == 0) { print "no thread reported"; exit 1 }
  printf "threads measured: %d, deepest: %d bytes, median: %d bytes\n", n, v[n], v[int((n + 1) / 2)] }'

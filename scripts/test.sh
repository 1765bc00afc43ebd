#!/usr/bin/env bash
# Sets up, builds and runs every test: the normal build, the Debian package installed and run
# (in CI), then the same tests under AddressSanitizer and UndefinedBehaviorSanitizer, the
# end-to-end tests under ThreadSanitizer, the 32-bit layout check, a replay of every fuzz
# target's corpus and a few seconds of fuzzing each.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)

echo "== 32-bit layout of the binary interfaces"
g++ -m32 -std=c++20 -fsyntax-only -I. -Iinclude tests/layout/layout32.cpp
echo "layout ok"

echo "== the include graph: every include is one its folder declares, and the folders form no cycle"
python3 scripts/include_graph.py

echo "== build and test"
cmake -S . -B build -G Ninja -DCORVANE_USER_SOURCES=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

echo "== deployment: three hosts behind HAProxy on one shared store (network namespaces)"
python3 tests/deploy/scaleout_test.py build/bin/corvane

echo "== deployment: three hosts on a replicated GlusterFS volume, with faults (network namespaces, FUSE)"
python3 tests/deploy/glusterfs_test.py build/bin/corvane

echo "== the Debian package, installed and run as its unit would (CI, or CORVANE_PACKAGE_TEST=1)"
bash scripts/package_test.sh build

echo "== build and test with AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -G Ninja -DCORVANE_USER_SOURCES=ON -DCMAKE_BUILD_TYPE=Debug -DCORVANE_SANITIZE=ON -DCORVANE_BENCH=OFF >/dev/null
ninja -C build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"

echo "== end-to-end tests (and the threaded unit areas) under ThreadSanitizer"
# Settings change on the host's thread while sessions read them, so the real server runs its
# end-to-end tests under ThreadSanitizer; the harness fails a test on any report the server
# prints. Only the unit areas that run threads are built too, to keep this step short.
cmake -S . -B build-tsan -G Ninja -DCORVANE_USER_SOURCES=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_SANITIZE=thread -DCORVANE_BENCH=OFF >/dev/null
tsan_units=(unit_config unit_listener unit_baselib unit_maildrop unit_module unit_events unit_session unit_tcpip unit_hostmail)
ninja -C build-tsan -j "$jobs" corvane corvanep test_extension "${tsan_units[@]}"
# ThreadSanitizer needs a fixed memory layout; where the kernel randomises more address bits
# than it expects, run without address randomisation (when the system lets us).
no_aslr=()
if setarch "$(uname -m)" -R true 2>/dev/null; then
  no_aslr=(setarch "$(uname -m)" -R)
fi
export TSAN_OPTIONS="suppressions=$PWD/tests/sanitizers/tsan.supp:second_deadlock_stack=1"
export G_SLICE=always-malloc # GLib's slice allocator hides its reuse of memory from TSan
for unit in "${tsan_units[@]}"; do
  # That test hands the thread a 32 KiB stack of its own, on which ThreadSanitizer cannot start
  # a thread (it needs far more for itself); it runs in the other two builds.
  "${no_aslr[@]}" "build-tsan/bin/$unit" --gtest_brief=1 --gtest_filter=-TcpTlsStack.ServerSideRunsOnTheSessionThreadStack
done
"${no_aslr[@]}" ctest --test-dir build-tsan -L e2e --output-on-failure -j "$jobs"
unset TSAN_OPTIONS G_SLICE

echo "== fuzz targets: replay of the seed corpora, then a few seconds of fuzzing each"
bash fuzz/ci_smoke.sh

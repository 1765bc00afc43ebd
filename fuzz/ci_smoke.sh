#!/usr/bin/env bash
# CI entry for the fuzz targets: builds the fuzz configuration and replays every seed corpus
# once (no fuzzing), so a parser change that crashes on a known input fails fast.
#
# Usage: fuzz/ci_smoke.sh [BUILD_DIR]   (default build-fuzz/)
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build-fuzz}"

"$root/fuzz/build_fuzz.sh" "$build"

export ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

# The targets' files go to a directory of this run (a memory file system when there is one),
# removed at the end also when a target crashed and could not clean up after itself.
tmp_parent=/tmp
[ -w /dev/shm ] && tmp_parent=/dev/shm
export CORVANE_FUZZ_TMP="$(mktemp -d "$tmp_parent/cp_fuzz_run.XXXXXX")"
trap 'rm -rf "$CORVANE_FUZZ_TMP"' EXIT

count=0
failed=()
while read -r target; do
  [ -n "$target" ] || continue
  name="${target#fuzz_}"
  seeds="$root/fuzz/corpus/$name"
  if [ ! -d "$seeds" ] || [ -z "$(ls -A "$seeds")" ]; then
    failed+=("$name (no seed corpus)")
    continue
  fi
  mkdir -p "$build/fuzz/artifacts/$name"
  if "$build/fuzz/$target" -runs=0 -artifact_prefix="$build/fuzz/artifacts/$name/" "$seeds" >"$build/fuzz/$target.smoke.log" 2>&1; then
    count=$((count + 1))
  else
    failed+=("$name (log: $build/fuzz/$target.smoke.log)")
  fi
done <"$build/fuzz/targets.txt"

if [ "${#failed[@]}" -gt 0 ]; then
  printf 'fuzz smoke: failed: %s\n' "${failed[@]}" >&2
  exit 1
fi
echo "fuzz smoke: $count corpora replayed clean"

#!/usr/bin/env bash
# CI entry for the fuzz targets: builds the fuzz configuration, replays every seed corpus
# once, so a parser change that crashes on a known input fails fast, then fuzzes each target
# for a few seconds, so a harness that cannot run longer than its replay is noticed too.
#
# Usage: fuzz/ci_smoke.sh [BUILD_DIR]   (default build-fuzz/)
# CORVANE_FUZZ_SECONDS: seconds of fuzzing per target (default 5; 0 replays only).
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

seconds="${CORVANE_FUZZ_SECONDS:-5}"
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
  log="$build/fuzz/$target.smoke.log"
  if ! "$build/fuzz/$target" -runs=0 -artifact_prefix="$build/fuzz/artifacts/$name/" "$seeds" >"$log" 2>&1; then
    failed+=("$name (seed corpus; log: $log)")
    continue
  fi
  if [ "$seconds" -gt 0 ]; then
    # New inputs go to the build tree; the seed corpus in the repository stays as it is.
    work="$build/fuzz/corpus/$name"
    mkdir -p "$work"
    if ! "$build/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
         -artifact_prefix="$build/fuzz/artifacts/$name/" "$work" "$seeds" >>"$log" 2>&1; then
      failed+=("$name (fuzzing; artifacts: $build/fuzz/artifacts/$name/, log: $log)")
      continue
    fi
  fi
  count=$((count + 1))
done <"$build/fuzz/targets.txt"

if [ "${#failed[@]}" -gt 0 ]; then
  printf 'fuzz smoke: failed: %s\n' "${failed[@]}" >&2
  exit 1
fi
echo "fuzz smoke: $count targets clean (seed corpora replayed, ${seconds}s of fuzzing each)"

#!/usr/bin/env bash
# Builds the fuzz targets (clang-19, libFuzzer with ASan and UBSan in build-fuzz/), replays
# each seed corpus, then fuzzes each target for a bounded time.
#
# Usage: fuzz/run_fuzz.sh [SECONDS] [TARGET...]   (SECONDS per target, default 20; targets
# named without the fuzz_ prefix, default all). New inputs go to build-fuzz/fuzz/corpus/<name>/,
# crashes to build-fuzz/fuzz/artifacts/<name>/; the seed corpus in fuzz/corpus/ is not changed.
# CORVANE_FUZZ_SKIP_BUILD=1 uses the targets as built (for several runs side by side).
set -euo pipefail

seconds="${1:-20}"
shift || true
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${CORVANE_FUZZ_BUILD:-$root/build-fuzz}"

if [ "${CORVANE_FUZZ_SKIP_BUILD:-0}" != 1 ]; then
  "$root/fuzz/build_fuzz.sh" "$build"
fi

if [ "$#" -gt 0 ]; then
  targets=("$@")
else
  mapfile -t targets < <(sed -e '/^$/d' -e 's/^fuzz_//' "$build/fuzz/targets.txt")
fi

export ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

# The targets' files go to a directory of this run (a memory file system when there is one),
# removed at the end also when a target crashed and could not clean up after itself.
tmp_parent=/tmp
[ -w /dev/shm ] && tmp_parent=/dev/shm
export CORVANE_FUZZ_TMP="$(mktemp -d "$tmp_parent/cp_fuzz_run.XXXXXX")"
trap 'rm -rf "$CORVANE_FUZZ_TMP"' EXIT

failed=()
for name in "${targets[@]}"; do
  binary="$build/fuzz/fuzz_$name"
  seeds="$root/fuzz/corpus/$name"
  work="$build/fuzz/corpus/$name"
  artifacts="$build/fuzz/artifacts/$name"
  mkdir -p "$work" "$artifacts" "$seeds"
  echo "== fuzz_$name: replaying the seed corpus"
  if ! "$binary" -runs=0 "$seeds"; then
    failed+=("$name (seed corpus)")
    continue
  fi
  echo "== fuzz_$name: fuzzing for ${seconds}s"
  if ! "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 \
       -artifact_prefix="$artifacts/" "$work" "$seeds"; then
    failed+=("$name (see $artifacts)")
  fi
done

if [ "${#failed[@]}" -gt 0 ]; then
  printf 'fuzz: failed: %s\n' "${failed[@]}" >&2
  exit 1
fi
echo "fuzz: all ${#targets[@]} targets ran clean"

#!/usr/bin/env bash
# Fails when an ELF file under the given files or directories has a run path (RUNPATH or RPATH)
# with an empty or relative entry: the loader resolves those against the current directory, so
# a library planted there would be loaded by whoever runs the program, root included. Allowed
# entries are absolute paths and paths from $ORIGIN (the file's own directory).
# Usage: scripts/check_runpath.sh PATH...
set -euo pipefail
if [ "$#" -eq 0 ]; then
  echo "usage: $0 FILE-OR-DIRECTORY..." >&2
  exit 2
fi

checked=0
bad=0
while IFS= read -r -d '' file; do
  # ELF files only: the first four bytes are 0x7f 'E' 'L' 'F'.
  [ "$(head -c 4 "$file" | od -An -c | tr -d ' ')" = '177ELF' ] || continue
  checked=$((checked + 1))
  while IFS= read -r path; do
    # An empty entry: a leading or trailing colon, two in a row, or nothing at all.
    IFS=: read -r -a entries <<<"$path:sentinel"
    for entry in "${entries[@]::${#entries[@]}-1}"; do
      case "$entry" in
        /* | '$ORIGIN' | '$ORIGIN/'* | '${ORIGIN}' | '${ORIGIN}/'*) ;;
        *)
          if [ -z "$entry" ]; then
            echo "$file: run path [$path] has an empty entry (the current directory)" >&2
          else
            echo "$file: run path [$path] has the relative entry '$entry'" >&2
          fi
          bad=$((bad + 1))
          ;;
      esac
    done
  done < <(readelf -d "$file" 2>/dev/null | sed -n 's/.*(\(RUNPATH\|RPATH\)).*\[\(.*\)\]$/\2/p')
done < <(find "$@" -type f -print0)

if [ "$bad" -ne 0 ]; then
  echo "$bad unsafe run path entr$([ "$bad" -eq 1 ] && echo y || echo ies) in $checked ELF files" >&2
  exit 1
fi
echo "run paths of $checked ELF files: no empty or relative entries"

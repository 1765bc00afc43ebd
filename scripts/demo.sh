#!/usr/bin/env bash
# Sets up, builds and runs the server on a ready-made demo base directory (loopback only):
# plain POP3 on 127.0.0.1:1110 (STLS offered), direct TLS on 127.0.0.1:1995, user demo/demo.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build corvane corvanep
base=${CORVANE_DEMO_BASE:-$PWD/demo-base}
if [ ! -f "$base/CORVANE.INI" ]; then
  ./build/bin/corvane init --demo "$base"
fi
exec ./build/bin/corvane serve --base "$base"

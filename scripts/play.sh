#!/usr/bin/env bash
# Builds the game optimised, builds the demo content into build/data and starts the game there.
# Extra arguments are passed to the game (for example: Window).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
build="$root/build/release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVAR_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"
data="$root/build/data"
bash "$root/scripts/content.sh" "$build" "$data"
cd "$data"
exec "$build/tolvar" "$@"

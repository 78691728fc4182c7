#!/usr/bin/env bash
# Soaks the compound mission: scripted random play for a length of game time (default 20m;
# "90s", "20m", "1h" or plain seconds), faster than real time, in the sanitizer build of the
# tests. Fails if the heap in use grows after the warm-up, the game warns, or anything leaks.
# A second argument picks the play's seed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
length=${1:-20m}
seed=${2:-38}
case "$length" in
  *h) seconds=$(( ${length%h} * 3600 )) ;;
  *m) seconds=$(( ${length%m} * 60 )) ;;
  *s) seconds=${length%s} ;;
  *) seconds=$length ;;
esac
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -eq 0 ]; then
  echo "soak.sh: the length must be a number of seconds, or end in s, m or h: $length" >&2
  exit 2
fi
bash "$root/scripts/setup.sh"
build="$root/build/test"
export CMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER:-$(command -v ccache || true)}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS="-O1 -g" \
  -DTOLVAR_SANITIZE=ON -DTOLVAR_WERROR=ON -DTOLVAR_TESTS=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target tests_content_soak tolvar-content tolvar-script
cd "$build"
export SDL_AUDIODRIVER=dummy GALLIUM_DRIVER=${GALLIUM_DRIVER:-llvmpipe}
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TOLVAR_SOURCE_DIR="$root" TOLVAR_BINARY_DIR="$build"
export TOLVAR_SOAK_SECONDS=$seconds TOLVAR_SOAK_SEED=$seed
exec "$build/tests_content_soak"

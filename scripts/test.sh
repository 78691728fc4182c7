#!/usr/bin/env bash
# Builds everything with the sanitizers and runs the whole test suite, then a short fuzz smoke run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
# Layers, lowest first: a file includes from its own layer or below only (tests/, tools/, bench/
# and fuzz/ are exempt).
layers="core host platform world level render engine_objects game humans ai weapons level_objects app"
upward=$(cd "$root" && grep -rHoE '^#include "[a-z_]+/[a-z_]+' --include='*.cpp' --include='*.h' $layers 2>/dev/null |
  awk -v order="$layers" 'BEGIN { n = split(order, o, " "); for (i = 1; i <= n; i++) rank[o[i]] = i }
  function layer(path, p) { split(path, p, "/"); return p[1] p[2] == "platformhost" ? "host" : p[1] }
  { split($0, a, ":"); if (rank[layer(substr(a[2], 11))] > rank[layer(a[1])]) print }') || true
[ -z "$upward" ] || { echo "includes from a higher layer:"; echo "$upward"; exit 1; }
jobs=$(nproc)
build="$root/build/test"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS="-O1 -g" \
  -DTOLVAR_SANITIZE=ON -DTOLVAR_WERROR=ON -DTOLVAR_TESTS=ON >/dev/null
cmake --build "$build" -j "$jobs"
export SDL_AUDIODRIVER=dummy
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir "$build" -j "$jobs" --output-on-failure --timeout 300 | tee "$build/ctest.log"
summary=$(grep -E "tests passed, [0-9]+ tests? failed out of [0-9]+" "$build/ctest.log" | tail -1)
total=$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$summary")
failed=$(sed -E 's/.*passed, ([0-9]+) tests? failed.*/\1/' <<<"$summary")

# The benchmarks must keep building; they are run by hand (scripts/bench.sh).
bench="$root/build/bench"
cmake -S "$root" -B "$bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVAR_TESTS=OFF -DTOLVAR_BENCH=ON -DTOLVAR_WERROR=ON >/dev/null
cmake --build "$bench" -j "$jobs"

# Fuzz smoke: every loader of outside files for a few seconds each.
fuzz="$root/build/fuzz"
CC=clang CXX=clang++ cmake -S "$root" -B "$fuzz" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS="-O1 -g" \
  -DTOLVAR_FUZZ=ON -DTOLVAR_TESTS=OFF >/dev/null
cmake --build "$fuzz" -j "$jobs"
seconds=${TOLVAR_FUZZ_SECONDS:-20}
shopt -s nullglob
for f in "$fuzz"/fuzz_*; do
  [ -x "$f" ] || continue
  echo "fuzz: $(basename "$f") for ${seconds}s"
  work=$(mktemp -d)
  (cd "$work" && "$f" -max_total_time="$seconds" -rss_limit_mb=2048 -print_final_stats=0 >"$work/log" 2>&1) || {
    tail -50 "$work/log"; echo "fuzz: $(basename "$f") found a fault"; exit 1; }
  rm -rf "$work"
done
echo "tests: $((total - failed)) passed, $failed failed"

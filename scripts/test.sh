#!/usr/bin/env bash
# Builds everything with the sanitizers and runs the whole test suite, then builds the benchmarks
# and gives every fuzz target a short run. Every step runs even when one before it failed; the
# end lists what failed (the layer check, builds, tests by name, fuzz targets) and the exit code
# is then 1.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
failed=()
fail() {
  failed+=("$1")
  echo "test.sh: FAILED: $1" >&2
}

bash "$root/scripts/setup.sh" || fail "set-up (scripts/setup.sh)"
# The set-up installs what every test needs: a test that would skip for want of it fails.
export TOLVAR_REQUIRE_ALL=${TOLVAR_REQUIRE_ALL:-1}

# Layers, lowest first: a file includes from its own layer or below only (tests/, tools/, bench/
# and fuzz/ are exempt).
layers="core host platform world level render engine_objects game humans ai weapons level_objects app"
upward=$(cd "$root" && grep -rHoE '^#include "[a-z_]+/[a-z_]+' --include='*.cpp' --include='*.h' $layers 2>/dev/null |
  awk -v order="$layers" 'BEGIN { n = split(order, o, " "); for (i = 1; i <= n; i++) rank[o[i]] = i }
  function layer(path, p) { split(path, p, "/"); return p[1] p[2] == "platformhost" ? "host" : p[1] }
  { split($0, a, ":"); if (rank[layer(substr(a[2], 11))] > rank[layer(a[1])]) print }')
if [ -n "$upward" ]; then
  echo "includes from a higher layer:"
  echo "$upward"
  fail "includes from a higher layer"
fi
jobs=$(nproc)

# The test suite, in one build with the sanitizers.
build="$root/build/test"
export SDL_AUDIODRIVER=dummy
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
total=0
broken=0
if cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS="-O1 -g" \
     -DTOLVAR_SANITIZE=ON -DTOLVAR_WERROR=ON -DTOLVAR_TESTS=ON >/dev/null &&
   cmake --build "$build" -j "$jobs" -- -k 0; then
  ctest --test-dir "$build" -j "$jobs" --output-on-failure --timeout 300 | tee "$build/ctest.log"
  code=${PIPESTATUS[0]}
  summary=$(grep -E "tests passed, [0-9]+ tests? failed out of [0-9]+" "$build/ctest.log" | tail -1)
  if [ -n "$summary" ]; then
    total=$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$summary")
    broken=$(sed -E 's/.*passed, ([0-9]+) tests? failed.*/\1/' <<<"$summary")
  fi
  # ctest lists the failed tests after its summary, one a line: "  123 - Suite.Name (Failed)".
  while IFS= read -r name; do
    fail "test $name"
  done < <(sed -n '/^The following tests FAILED:/,$p' "$build/ctest.log" | sed -nE 's/^[[:space:]]+[0-9]+ - (.*)$/\1/p')
  if [ "$code" -ne 0 ] && [ "$broken" -eq 0 ]; then
    fail "ctest (exit code $code)"
  fi
else
  fail "test build (build/test)"
fi

# The benchmarks must keep building; they are run by hand (scripts/bench.sh).
bench="$root/build/bench"
cmake -S "$root" -B "$bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVAR_TESTS=OFF -DTOLVAR_BENCH=ON \
    -DTOLVAR_WERROR=ON >/dev/null &&
  cmake --build "$bench" -j "$jobs" || fail "bench build (build/bench)"

# Fuzz smoke: every loader of outside files for a few seconds each, several at a time. A target
# that finds a fault keeps its log and the input that shows it in build/fuzz/found/<target>.
fuzz="$root/build/fuzz"
if CC=clang CXX=clang++ cmake -S "$root" -B "$fuzz" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS="-O1 -g" \
     -DTOLVAR_FUZZ=ON -DTOLVAR_TESTS=OFF >/dev/null &&
   cmake --build "$fuzz" -j "$jobs"; then
  seconds=${TOLVAR_FUZZ_SECONDS:-20}
  found="$fuzz/found"
  rm -rf "$found"
  fuzzing=$(( jobs > 2 ? jobs / 2 : 1 ))
  run_fuzz() {
    local target=$1 work
    work=$(mktemp -d)
    if (cd "$work" && "$target" -max_total_time="$seconds" -rss_limit_mb=2048 -print_final_stats=0 >log 2>&1); then
      rm -rf "$work"
    else
      mkdir -p "$found"
      mv "$work" "$found/$(basename "$target")"
    fi
  }
  shopt -s nullglob
  for f in "$fuzz"/fuzz_*; do
    [ -x "$f" ] || continue
    echo "fuzz: $(basename "$f") for ${seconds}s"
    run_fuzz "$f" &
    while [ "$(jobs -rp | wc -l)" -ge "$fuzzing" ]; do wait -n; done
  done
  wait
  for d in "$found"/*; do
    tail -50 "$d/log"
    fail "fuzz target $(basename "$d") found a fault (see build/fuzz/found/$(basename "$d"))"
  done
else
  fail "fuzz build (build/fuzz)"
fi

echo "tests: $((total - broken)) passed, $broken failed"
if [ ${#failed[@]} -gt 0 ]; then
  echo "test.sh: ${#failed[@]} failed:"
  printf '  %s\n' "${failed[@]}"
  exit 1
fi
echo "test.sh: everything passed"

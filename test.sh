#!/usr/bin/env bash
# Installs what is missing, builds everything (the benches in a Release configuration too) and
# runs every test:
#   1. the fuzz targets, each for a bounded time (clang, libFuzzer);
#   2. the concurrency tests (threads, start and stop) under ThreadSanitizer and under
#      AddressSanitizer;
#   3. every test of the normal build (last, so its summary closes the output).
# Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")"

./scripts/install-deps.sh

JOBS=$(nproc)
BUILD=build/main
TSAN=build/tsan
FUZZ=build/fuzz
FUZZ_SECONDS=${FUZZ_SECONDS:-20}

cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$BUILD" -j "$JOBS"

# The benches in a Release configuration as well: their figures are taken there, and -O3 brings
# warnings of its own.
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVIK_BUILD_GUI=OFF
cmake --build build/release -j "$JOBS" --target benches

# 1. Fuzz targets, seeded from fuzz/corpus/<target>/.
CC=clang CXX=clang++ cmake -S . -B "$FUZZ" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTARVIK_FUZZ=ON -DTARVIK_WERROR=OFF -DTARVIK_BUILD_GUI=OFF
cmake --build "$FUZZ" -j "$JOBS" --target fuzz_targets
for corpus in fuzz/corpus/*/; do
  name=$(basename "$corpus")
  work=$(mktemp -d)
  echo "fuzz: $name for ${FUZZ_SECONDS}s"
  if ! "$FUZZ/fuzz/$name" -max_total_time="$FUZZ_SECONDS" -rss_limit_mb=4096 \
      "$work" "$corpus" >"$work.log" 2>&1; then
    tail -40 "$work.log"
    echo "fuzz: $name failed (crash input in the current folder)"
    exit 1
  fi
  rm -rf "$work" "$work.log"
done

# 2. The concurrency tests under ThreadSanitizer.
cmake -S . -B "$TSAN" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTARVIK_SANITIZE=thread -DTARVIK_BUILD_GUI=OFF
cmake --build "$TSAN" -j "$JOBS" --target concurrency_tests
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/tsan.supp" \
  ctest --test-dir "$TSAN" --output-on-failure -j "$JOBS" --timeout 600 -L concurrency

# The same programs under AddressSanitizer and UndefinedBehaviorSanitizer.
ASAN=build/asan
cmake -S . -B "$ASAN" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTARVIK_SANITIZE=address -DTARVIK_BUILD_GUI=OFF
cmake --build "$ASAN" -j "$JOBS" --target concurrency_tests
ASAN_OPTIONS="detect_leaks=1" UBSAN_OPTIONS="halt_on_error=1 print_stacktrace=1" \
  ctest --test-dir "$ASAN" --output-on-failure -j "$JOBS" --timeout 600 -L concurrency

# 3. Every test.
ctest --test-dir "$BUILD" --output-on-failure -j "$JOBS" --timeout 300

#!/usr/bin/env bash
# Builds and runs the tests: the normal build, an ASan+UBSan build, the tests
# labelled "threads" under TSan, then each fuzz target for a bounded time.
# Usage: scripts/test.sh [--no-setup]
set -euo pipefail
cd "$(dirname "$0")/.."
[ "${1:-}" = "--no-setup" ] || bash scripts/setup.sh

JOBS=$(nproc)
FUZZ_SECONDS=${FUZZ_SECONDS:-60}
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

configure() { cmake -S . -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_COMPILE_WARNING_AS_ERROR=ON "${@:2}" >/dev/null; }

echo "== normal build"
configure build/normal -DOSKELL_BENCH=ON
cmake --build build/normal -j "$JOBS"
ctest --test-dir build/normal -j "$JOBS" --output-on-failure --timeout 300

echo "== ASan+UBSan build"
configure build/asan -DOSKELL_SANITIZE=address
cmake --build build/asan -j "$JOBS"
ctest --test-dir build/asan -j "$JOBS" --output-on-failure --timeout 300

echo "== TSan build (tests labelled threads)"
configure build/tsan -DOSKELL_SANITIZE=thread -DOSKELL_EXAMPLES=OFF
cmake --build build/tsan -j "$JOBS" --target oskell_threads_tests
ctest --test-dir build/tsan -j "$JOBS" -L threads --output-on-failure --timeout 300 --no-tests=error

echo "== fuzz targets (${FUZZ_SECONDS} s each)"
configure build/fuzz -DOSKELL_FUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
cmake --build build/fuzz -j "$JOBS"
bash scripts/fuzz.sh build/fuzz "$FUZZ_SECONDS"

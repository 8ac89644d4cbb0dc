#!/usr/bin/env bash
# Builds and runs the example host. Usage: scripts/run-example.sh [--no-setup]
set -euo pipefail
cd "$(dirname "$0")/.."
[ "${1:-}" = "--no-setup" ] || bash scripts/setup.sh
cmake -S . -B build/example -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSKELL_TESTS=OFF >/dev/null
cmake --build build/example -j "$(nproc)" --target oskell_host
./build/example/examples/oskell_host

#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build side by side for a bounded time, each
# on a copy of its seed corpus. Usage: scripts/fuzz.sh <build dir> <seconds>
set -euo pipefail
build=$(cd "$1" && pwd)
seconds=$2
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The runtime's log files go below the user data folder: keep them in the work folder.
export XDG_DATA_HOME="$work/data"
# The targets' temporary files too.
export TMPDIR="$work/tmp"
mkdir -p "$TMPDIR"
# Every allocation keeps its stack in the sanitizer's record, which is never
# freed: the deep stacks of a recursive reader would fill memory long before
# the live heap grows. A few frames tell enough.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}malloc_context_size=4"
pids=()
names=()
for target in "$build"/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  mkdir -p "$work/$name/corpus" "$work/$name/run"
  if [ -d "$root/fuzz/corpus/$name" ]; then cp -r "$root/fuzz/corpus/$name/." "$work/$name/corpus/"; fi
  (cd "$work/$name/run" && "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
     -print_final_stats=1 "$work/$name/corpus" >"$work/$name/log" 2>&1) &
  pids+=($!)
  names+=("$name")
done
failed=0
for i in "${!pids[@]}"; do
  if wait "${pids[$i]}"; then
    echo "fuzz ${names[$i]}: $(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$work/${names[$i]}/log" || true)"
  else
    echo "fuzz ${names[$i]}: FAILED"; tail -n 60 "$work/${names[$i]}/log"; failed=1
  fi
done
echo "${#pids[@]} fuzz targets run"
exit $failed

#!/usr/bin/env bash
# Runs every benchmark: the Google Benchmark programs built into BUILD/bench and the
# whole-process scripts bench/*.sh (each gets the build folder as its argument).
set -uo pipefail
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
status=0
for b in "$build"/bench/*; do
  [ -x "$b" ] && [ -f "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" --benchmark_min_time=0.2 || status=1
done
for s in "$here"/*.sh; do
  [ "$(basename "$s")" = run.sh ] && continue
  echo "== $(basename "$s")"
  bash "$s" "$build" || status=1
done
exit $status

#!/usr/bin/env bash
# Peak memory of the check engine for 1,000 and 10,000 pieces against the local service:
# the growth between the two should stay small (the engine keeps nothing per piece but the
# results it must report).
set -euo pipefail
build=${1:-build}
bench="$build/bench/engine_bench"
[ -x "$bench" ] || { echo "engine_bench not built"; exit 0; }
peak() { "$bench" "$1" | awk '/^peak memory/ { print $3 }'; }
small=$(peak 1000)
large=$(peak 10000)
echo "peak memory, 1000 pieces   ${small} KB"
echo "peak memory, 10000 pieces  ${large} KB"
echo "growth                     $(( (large - small) / 1024 )) MB"

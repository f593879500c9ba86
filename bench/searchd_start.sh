#!/usr/bin/env bash
# Time from the start of `orvanta-searchd serve` to its first answer on an index of a million
# passages (SEARCHD_START_PASSAGES), with BASE_BUILD=DIR that build's program beside this one.
# The index build takes a minute or two per program.
set -euo pipefail
build=${1:-build}
bench="$build/bench/searchd_bench"
[ -x "$bench" ] || { echo "searchd_bench not built"; exit 0; }
programs=(--program "now=$build/app/orvanta-searchd")
if [ -n "${BASE_BUILD:-}" ]; then
  programs+=(--program "before=$BASE_BUILD/app/orvanta-searchd")
fi
"$bench" --passages "${SEARCHD_START_PASSAGES:-1000000}" --clients 1 --queries 50 "${programs[@]}" |
  grep -E '^(corpus|==|index build|server start|throughput)'

#!/usr/bin/env bash
# Runs each libFuzzer target built into BUILD/fuzz for SECONDS seconds.
set -uo pipefail
build=${1:-build-fuzz}
seconds=${2:-60}
status=0
for f in "$build"/fuzz/*; do
  [ -x "$f" ] && [ -f "$f" ] || continue
  name=$(basename "$f")
  corpus="$build/fuzz-corpus/$name"
  mkdir -p "$corpus"
  echo "== $name ($seconds s)"
  mkdir -p "$build/fuzz-artifacts/$name"
  "$f" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=1024 -artifact_prefix="$build/fuzz-artifacts/$name/" "$corpus" || status=1
done
exit $status

#!/usr/bin/env bash
# orvanta-check --jobs 8 on 8 documents against the local search service, timed against the
# same 8 checks one after the other (8 processes in turn). Once with no pause after a piece
# (the work itself) and once with the built-in pacing of 200-299 ms (what a user waits for).
# Usage: bench/cli_jobs.sh [BUILD]
set -euo pipefail
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
check="$build/app/orvanta-check"
searchd="$build/app/orvanta-searchd"
if [ ! -x "$check" ] || [ ! -x "$searchd" ]; then
  echo "cli_jobs: orvanta-check or orvanta-searchd not built, skipped"
  exit 0
fi
work=$(mktemp -d)
trap 'kill "$server" 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$work/tmp" "$work/cache"
export TMPDIR="$work/tmp" XDG_CACHE_HOME="$work/cache"
unset XDG_RUNTIME_DIR
"$searchd" index "$here/../samples/corpus" "$work/index.sqlite" >/dev/null
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
"$searchd" serve "$work/index.sqlite" --listen "127.0.0.1:$port" --threads 8 >/dev/null 2>&1 &
server=$!
for _ in $(seq 100); do
  python3 -c "import socket; socket.create_connection(('127.0.0.1',$port),0.2)" 2>/dev/null && break
  sleep 0.05
done
docs=()
for i in 1 2 3 4 5 6 7 8; do
  cp "$here/../samples/thesis.docx" "$work/thesis$i.docx"
  docs+=("$work/thesis$i.docx")
done
now() { date +%s.%N; }
for pause in 0 200-299; do
  start=$(now)
  for d in "${docs[@]}"; do
    "$check" --quiet --search-host "http://127.0.0.1:$port" --pause "$pause" "$d" >/dev/null
  done
  one=$(now)
  "$check" --quiet --search-host "http://127.0.0.1:$port" --pause "$pause" --jobs 8 "${docs[@]}" \
    >/dev/null
  end=$(now)
  python3 - "$pause" "$start" "$one" "$end" <<'PY'
import sys
pause, start, one, end = sys.argv[1], *map(float, sys.argv[2:])
seq, par = one - start, end - one
print(f"pause {pause:>7} ms: 8 checks one after the other {seq:7.2f} s, "
      f"--jobs 8 {par:7.2f} s  ({seq / par:4.1f}x)")
PY
done

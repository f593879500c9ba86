#!/usr/bin/env bash
# A whole check of the 20,000-paragraph document in the desktop program's checking window
# against orvanta-check, both asking the same orvanta-searchd on loopback: the window takes a
# loopback service for the user's own and paces itself as orvanta-check --pause 0 does.
# Paired runs (farm-bench), the ratio window / command line; the bound is 1.2.
# Usage: bench/desktop_pacing.sh [BUILD] [RUNS]
set -euo pipefail
build=${1:-build}
runs=${2:-${DESKTOP_PACING_RUNS:-3}}
here=$(cd "$(dirname "$0")" && pwd)
tool="$build/bench-tools/desktop_check_tool"
check="$build/app/orvanta-check"
searchd="$build/app/orvanta-searchd"
for f in "$tool" "$check" "$searchd"; do
  [ -x "$f" ] || { echo "desktop_pacing: $f not built, skipped"; exit 0; }
done
[ -e /usr/share/debian-reference ] || { echo "desktop_pacing: debian-reference-zh-cn missing, skipped"; exit 0; }
command -v farm-bench >/dev/null || { echo "desktop_pacing: farm-bench missing, skipped"; exit 0; }
tool=$(cd "$(dirname "$tool")" && pwd)/$(basename "$tool")
check=$(cd "$(dirname "$check")" && pwd)/$(basename "$check")
work=$(mktemp -d)
trap 'kill "$server" 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$work/tmp" "$work/config" "$work/gui" "$work/cli" "$work/cache"
# Private folders of their own, and no settings file but the environment's host.
export TMPDIR="$work/tmp" XDG_CONFIG_HOME="$work/config" QT_QPA_PLATFORM=offscreen
unset XDG_RUNTIME_DIR ORVANTA_SEARCH_PRIVATE
/usr/bin/python3 "$here/document_short.py" 20000 "$work/short20000.docx" >/dev/null
cp "$work/short20000.docx" "$work/gui/doc.docx"
cp "$work/short20000.docx" "$work/cli/doc.docx"
"$searchd" index "$here/../samples/corpus" "$work/index.sqlite" >/dev/null
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
"$searchd" serve "$work/index.sqlite" --listen "127.0.0.1:$port" --threads 4 >/dev/null 2>&1 &
server=$!
for _ in $(seq 100); do
  python3 -c "import socket; socket.create_connection(('127.0.0.1',$port),0.2)" 2>/dev/null && break
  sleep 0.05
done
host="http://127.0.0.1:$port"
export ORVANTA_SEARCH_HOST="$host" ORVANTA_VERIFY_HOST="$host"
echo "20,000 short paragraphs against orvanta-searchd on loopback, $runs paired runs"
# Each run starts afresh: no resume journal is offered (orvanta-check --no-resume; the window
# asks no question without a terminal's answer and starts afresh).
farm-bench -n "$runs" --warmup 0 --timeout 3000 \
  --vs "$check --quiet --no-resume --search-host $host --pause 0 $work/cli/doc.docx" \
  -- "$tool" "$work/gui/doc.docx"
# And against orvanta-check with its own loopback service over the same corpus (--corpus: no
# pause at all); its index is built by the warm-up run and cached.
export XDG_CACHE_HOME="$work/cache"
echo "the same, against orvanta-check --corpus (its own service over the same corpus)"
farm-bench -n "$runs" --warmup 1 --timeout 3000 \
  --vs "$check --quiet --no-resume --corpus $here/../samples/corpus $work/cli/doc.docx" \
  -- "$tool" "$work/gui/doc.docx"

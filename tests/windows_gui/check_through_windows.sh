#!/usr/bin/env bash
# A check through the windows under Wine: orvanta-searchd.exe indexes the sample corpus and
# serves it on loopback, asking for a code every few queries, and the Windows test program of
# the dialogs checks the sample thesis against it.
#   check_through_windows.sh WINE_PREFIX TEST_PROGRAM.exe ORVANTA_SEARCHD.exe SAMPLES_DIR
# (The service runs as a program of its own: linked into a Qt program, its JPEG encoder would
# meet the other libjpeg that Qt brings.)
set -euo pipefail
source "$(dirname "$0")/wine_session.sh"
program=$2 searchd=$3 samples=$4
work=$(mktemp -d)
trap 'end_wine; rm -rf "$work"' EXIT
"$WINE" "$searchd" index "$(windows_path "$samples/corpus")" "$(windows_path "$work")\\corpus.sqlite" \
  >"$work/index.log" 2>&1 || { cat "$work/index.log" >&2; exit 1; }
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"$WINE" "$searchd" serve "$(windows_path "$work")\\corpus.sqlite" --listen "127.0.0.1:$port" \
  --threads 2 --verify-every 9 --verify-code 4321 >"$work/serve.log" 2>&1 &
for _ in $(seq 300); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.2
done
(exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null ||
  { echo "orvanta-searchd.exe did not listen:" >&2; cat "$work/serve.log" >&2; exit 1; }
export ORVANTA_SEARCH_HOST=http://127.0.0.1:$port ORVANTA_VERIFY_HOST=http://127.0.0.1:$port
export ORVANTA_SAMPLES=$(windows_path "$samples")
"$WINE" "$program"

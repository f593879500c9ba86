#!/usr/bin/env bash
# How long orvanta-check takes to end after its first SIGINT while a query is held by a search
# host that never answers, and by one that drips 100 bytes every half second (faster than
# curl's low-speed limit, so only the stop ends it). Median of 3 runs each, in seconds, beside
# the limits it is measured against: the 15 s low-speed limit and the 20 s grace.
# Usage: bench/stop_latency.sh [BUILD]
set -euo pipefail
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
check="$build/app/orvanta-check"
if [ ! -x "$check" ]; then
  echo "stop_latency: orvanta-check not built, skipped"
  exit 0
fi
work=$(mktemp -d)
host=
trap '[ -n "$host" ] && kill "$host" 2>/dev/null; rm -rf "$work"' EXIT
mkdir -p "$work/tmp" "$work/cache"
export TMPDIR="$work/tmp" XDG_CACHE_HOME="$work/cache"
unset XDG_RUNTIME_DIR
cp "$here/../samples/thesis.docx" "$work/thesis.docx"
cat > "$work/host.py" <<'PY'
import socket, sys, threading, time
drip = sys.argv[1] == "drip"
listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(16)
print(listener.getsockname()[1], flush=True)
def serve(c):
    try:
        c.recv(65536)
        if drip:
            c.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 100000000\r\n\r\n")
            while True:
                c.sendall(b"x" * 100)
                time.sleep(0.5)
        time.sleep(3600)
    except OSError:
        pass
while True:
    threading.Thread(target=serve, args=(listener.accept()[0],), daemon=True).start()
PY
for kind in silent drip; do
  python3 "$work/host.py" "$kind" > "$work/port" &
  host=$!
  for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.05; done
  port=$(cat "$work/port")
  times=()
  for run in 1 2 3; do
    "$check" --quiet --search-host "http://127.0.0.1:$port" --pause 0 "$work/thesis.docx" \
      >/dev/null 2>&1 &
    child=$!
    # Reading the thesis takes well under a second; by then its first query is held.
    sleep 1.5
    start=$(date +%s.%N)
    kill -INT "$child"
    wait "$child" || true
    times+=("$(python3 -c "import time; print(time.time() - $start)")")
  done
  kill "$host" 2>/dev/null || true
  host=
  python3 - "$kind" "${times[@]}" <<'PY'
import statistics, sys
kind, times = sys.argv[1], [float(t) for t in sys.argv[2:]]
print(f"first SIGINT to exit, host that {'drips' if kind == 'drip' else 'never answers'}: "
      f"median {statistics.median(times):5.2f} s of {len(times)} (low-speed limit 15 s, grace 20 s)")
PY
done

#!/usr/bin/env bash
# Renewel in the background: the real program against a description served on loopback
# (status 404, so it only waits). Prints, over several runs, the time from start to its first
# description request and its resident memory while it idles, the state it spends the day in.
# Usage: bench/renewel_idle.sh [BUILD] [RUNS]
set -euo pipefail
build=${1:-build}
runs=${2:-5}
program="$build/app/Renewel"
if [ ! -x "$program" ]; then
  echo "renewel_idle: $program not built, skipped"
  exit 0
fi
exec /usr/bin/python3 - "$program" "$runs" <<'PY'
import http.server, os, statistics, subprocess, sys, tempfile, threading, time

program, runs = sys.argv[1], int(sys.argv[2])
hits = []
cv = threading.Condition()

class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        with cv:
            hits.append(time.monotonic())
            cv.notify_all()
        self.send_response(404)
        self.send_header("Content-Length", "0")
        self.end_headers()
    def log_message(self, *args):
        pass

server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
threading.Thread(target=server.serve_forever, daemon=True).start()
url = "http://127.0.0.1:%d/download/UpdateInfo.xml" % server.server_address[1]

def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0

first, rss = [], []
for _ in range(runs):
    with tempfile.TemporaryDirectory() as tmp:
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen", ORVANTA_UPDATE_URL=url,
                   ORVANTA_UPDATE_FIRST_WAIT_MS="0", TMPDIR=tmp)
        with cv:
            hits.clear()
        start = time.monotonic()
        proc = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with cv:
            cv.wait_for(lambda: hits, timeout=60)
            got = list(hits)
        time.sleep(1.0)  # settled into its wait
        rss.append(rss_kib(proc.pid))
        proc.kill()
        proc.wait()
        if got:
            first.append((got[0] - start) * 1000)

print("renewel start to first description request: median %.0f ms (min %.0f, max %.0f, %d runs)"
      % (statistics.median(first), min(first), max(first), len(first)))
print("renewel resident memory while idle: median %.1f MiB (min %.1f, max %.1f)"
      % (statistics.median(rss) / 1024, min(rss) / 1024, max(rss) / 1024))
PY

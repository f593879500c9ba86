#!/usr/bin/env bash
# Vistrel's start-up and memory: the real program against a page served on loopback, under a
# virtual X server. Prints, over several runs, the time from starting the program to the
# request for the start page (Chromium up and navigating) and to the page's load event, and
# the peak memory of the program and of its Chromium helper processes. Run as root, it measures
# twice: as root (Chromium's sandbox off) and as the user nobody (sandbox on), for comparison.
# Usage: bench/vistrel_startup.sh [BUILD] [RUNS]
set -euo pipefail
build=${1:-build}
runs=${2:-5}
program="$build/app/Zentrix/Vistrel"
if [ ! -x "$program" ]; then
  echo "vistrel_startup: $program not built, skipped"
  exit 0
fi
if ! command -v xvfb-run >/dev/null; then
  echo "vistrel_startup: xvfb-run missing, skipped"
  exit 0
fi
exec xvfb-run -a /usr/bin/python3 - "$program" "$runs" <<'PY'
import http.server, os, pwd, shutil, signal, statistics, subprocess, sys, tempfile, threading, time

program, runs = os.path.abspath(sys.argv[1]), int(sys.argv[2])
PAGE = b"""<!doctype html><html><head><meta charset="utf-8"><title>Quillora</title></head>
<body><h1>Quillora</h1><p>\xe6\xb5\x8b\xe8\xaf\x95</p>
<script>addEventListener('load', function () { new Image().src = '/pc/loaded'; });</script>
</body></html>"""
seen = {}
lock = threading.Condition()

class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        with lock:
            seen.setdefault(self.path, time.monotonic())
            lock.notify_all()
        body = PAGE if self.path == "/pc/" else b""
        self.send_response(200 if body else 404)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass

server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
threading.Thread(target=server.serve_forever, daemon=True).start()
site = "http://127.0.0.1:%d" % server.server_address[1]

def tree(pid):
    """The program and every process below it (Chromium's zygotes, renderer, utility)."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as f:
                    ppid = int(f.read().rsplit(")", 1)[1].split()[1])
                children.setdefault(ppid, []).append(int(entry))
            except OSError:
                pass
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(children.get(p, []))
    return out

def status_kb(pid, key):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith(key + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0

def pss_kb(pid):
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0

def viewer_of(proc, as_user):
    """The Vistrel process: the program itself, or the first process below runuser."""
    if not as_user:
        return proc.pid
    below = tree(proc.pid)[1:]
    return below[0] if below else proc.pid

def measure(label, as_user):
    navigate, loaded, main_peak, tree_peak, tree_pss = [], [], [], [], []
    home = tempfile.mkdtemp(prefix="vistrel-bench-")
    env = {"ORVANTA_SITE_URL": site, "DISPLAY": os.environ["DISPLAY"], "HOME": home,
           "XDG_RUNTIME_DIR": home, "PATH": "/usr/bin:/bin"}
    command = [program]
    if as_user:
        user = pwd.getpwnam(as_user)
        if os.environ.get("XAUTHORITY"):
            # The virtual X server's cookie, for the other user alone.
            cookie = os.path.join(home, "Xauthority")
            shutil.copyfile(os.environ["XAUTHORITY"], cookie)
            os.chown(cookie, user.pw_uid, user.pw_gid)
            os.chmod(cookie, 0o600)
            env["XAUTHORITY"] = cookie
        os.chown(home, user.pw_uid, user.pw_gid)
        os.chmod(home, 0o700)
        command = [shutil.which("runuser"), "-u", as_user, "--", "env", "-i"] + ["%s=%s" % kv for kv in env.items()] + [program]
    elif os.environ.get("XAUTHORITY"):
        env["XAUTHORITY"] = os.environ["XAUTHORITY"]
    try:
        for run in range(runs):
            with lock:
                seen.clear()
            start = time.monotonic()
            proc = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            with lock:
                ok = lock.wait_for(lambda: "/pc/loaded" in seen or proc.poll() is not None, timeout=60)
                ok = ok and "/pc/loaded" in seen
            viewer = viewer_of(proc, as_user)
            if ok:
                navigate.append(seen["/pc/"] - start)
                loaded.append(seen["/pc/loaded"] - start)
                # Let the first paint settle, then read the peaks the kernel kept for each process.
                time.sleep(1.0)
                pids = tree(viewer)
                main_peak.append(status_kb(viewer, "VmHWM"))
                tree_peak.append(sum(status_kb(p, "VmHWM") for p in pids))
                tree_pss.append(sum(pss_kb(p) for p in pids))
            os.kill(viewer, signal.SIGTERM)
            try:
                proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                for p in reversed(tree(proc.pid)):
                    os.kill(p, signal.SIGKILL)
                proc.wait()
            if not ok:
                print("%s, run %d: the page did not load" % (label, run))
                return False
    finally:
        shutil.rmtree(home, ignore_errors=True)

    def ms(values):
        return "median %6.0f ms  (min %.0f, max %.0f)" % (
            statistics.median(values) * 1000, min(values) * 1000, max(values) * 1000)

    def mb(values):
        return "median %6.1f MB  (max %.1f)" % (statistics.median(values) / 1024, max(values) / 1024)

    print("Vistrel start-up, %s, %d runs, page on loopback, Xvfb" % (label, runs))
    print("  start -> GET /pc/ (engine up)        %s" % ms(navigate))
    print("  start -> page load event             %s" % ms(loaded))
    print("  peak RSS, Vistrel process            %s" % mb(main_peak))
    print("  peak RSS, summed over its processes  %s" % mb(tree_peak))
    print("  PSS after load, all its processes    %s" % mb(tree_pss))
    return True

status = 0
if os.geteuid() == 0:
    if not measure("as root (sandbox off)", None):
        status = 1
    if shutil.which("runuser") and os.access(program, os.X_OK):
        if not measure("as nobody (sandbox on)", "nobody"):
            status = 1
else:
    if not measure("sandbox on", None):
        status = 1
server.shutdown()
sys.exit(status)
PY

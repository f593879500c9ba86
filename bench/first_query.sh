#!/usr/bin/env bash
# From the click on "开始检测" to the first query, on the 20,000-paragraph document: the
# checking window under Xvfb against the command line's run control, medians of paired runs.
set -euo pipefail
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
tool="$(cd "$build" 2>/dev/null && pwd || true)/bench-tools/first_query_tool"
[ -x "$tool" ] || { echo "first_query_tool not built"; exit 0; }
command -v xvfb-run >/dev/null || { echo "first_query: xvfb-run missing, skipped"; exit 0; }
[ -e /usr/share/debian-reference ] || { echo "first_query: debian-reference-zh-cn missing, skipped"; exit 0; }
exec xvfb-run -a -s "-screen 0 1024x768x24" /usr/bin/python3 - "$tool" "$here" \
  "${2:-${FIRST_QUERY_ROUNDS:-5}}" <<'PY'
import os, statistics, subprocess, sys, tempfile
tool, here, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
work = tempfile.mkdtemp(prefix="orvanta-first-query-")
doc = os.path.join(work, "short20000.docx")
subprocess.run(["/usr/bin/python3", os.path.join(here, "document_short.py"), "20000", doc],
               check=True, stdout=subprocess.DEVNULL)
times = {"cli": [], "gui": []}
for _ in range(rounds):
    for mode in ("cli", "gui"):
        out = subprocess.run([tool, mode, doc], cwd=work, capture_output=True, text=True)
        if out.returncode != 0:
            print("%s: exit %d %s" % (mode, out.returncode, out.stderr.strip()[:200]))
            continue
        times[mode].append(float(out.stdout.strip()))
cli, gui = statistics.median(times["cli"]), statistics.median(times["gui"])
print("20,000 short paragraphs, click to first query, median of %d paired runs" % rounds)
print("  run control as orvanta-check  %8.1f ms" % cli)
print("  checking window (Xvfb)        %8.1f ms" % gui)
print("  window / command line         %8.2f" % (gui / cli))
subprocess.run(["rm", "-rf", work])
PY

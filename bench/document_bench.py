#!/usr/bin/env python3
"""Driver of document_bench.sh: runs each contender as its own process and reads its wall
time and peak resident memory from wait4.

usage: document_bench.py TOOL TEMPLATE THESIS_SCRIPT
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

PYTHON_DOCX_WALK = r"""
import sys, time, docx
from docx.oxml.ns import qn
start = time.perf_counter()
d = docx.Document(sys.argv[1])
n = kept = chars = 0
for p in d.element.body.iter(qn("w:p")):
    n += 1
    text = "".join(t.text or "" for t in p.iter(qn("w:t")))
    chars += sum(1 for c in text if not c.isspace())
    in_table = any(a.tag == qn("w:tbl") for a in p.iterancestors())
    inline = next(p.iter("{http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing}inline"), None)
    if not in_table and inline is None and len(text.strip()) >= 5:
        kept += 1
print("python-docx walked %d paragraphs, kept %d, %d characters in %.1f ms" % (n, kept, chars, (time.perf_counter() - start) * 1000))
"""


def measure(args, cwd=None):
    start = time.monotonic()
    proc = subprocess.Popen(args, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    out = proc.stdout.read().decode("utf-8", "replace")
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    return time.monotonic() - start, usage.ru_maxrss, proc.returncode, out.strip()


def main():
    tool, template, thesis_script = sys.argv[1:4]
    work = tempfile.mkdtemp(prefix="orvanta-document-bench-")
    try:
        thesis = os.path.join(work, "thesis.docx")
        print(subprocess.run(["/usr/bin/python3", thesis_script, thesis], check=True,
                             capture_output=True, text=True).stdout.strip())
        rows = []
        for name, args in [
            ("orvanta read", [tool, "read", thesis]),
            ("orvanta read + report", [tool, "report", thesis, template]),
            ("python-docx walk", ["/usr/bin/python3", "-c", PYTHON_DOCX_WALK, thesis]),
        ]:
            seconds, rss, code, out = measure(args)
            rows.append((name, seconds, rss, code))
            print("  " + out.replace("\n", "\n  "))
        profile = "file://" + os.path.join(work, "lo-profile")
        convert = ["soffice", "-env:UserInstallation=" + profile, "--headless", "--norestore",
                   "--convert-to", "doc", "--outdir", os.path.join(work, "lo"), thesis]
        for name in ("LibreOffice to .doc (new profile)", "LibreOffice to .doc (warm profile)"):
            seconds, rss, code, _ = measure(convert)
            rows.append((name, seconds, rss, code))
        print("%-36s %10s %14s" % ("", "time", "peak memory"))
        for name, seconds, rss, code in rows:
            flag = "" if code == 0 else "  (exit %d)" % code
            print("%-36s %8.3f s %11.1f MB%s" % (name, seconds, rss / 1024.0, flag))
        ours = rows[0][1]
        print("python-docx / orvanta read, whole processes: %.1fx" % (rows[2][1] / ours))
        print("report written in %.3f s after reading" % (rows[1][1] - rows[0][1]))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()

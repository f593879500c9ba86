#!/usr/bin/env python3
"""Driver of document_bench.sh: builds the documents of every shape, then runs each contender
on each as its own process, round after round (paired runs), and prints the median wall time
and peak resident memory (from wait4) per document and contender.

Shapes: the thesis of few, long paragraphs (document_thesis.py), the same with 219
photographs (about 21 MB); Debian's Chinese reference
manual through pandoc, mixed paragraphs, lists and tables (package debian-reference-zh-cn);
5,000, 20,000 and 80,000 short paragraphs of the manual's sentences (document_short.py).

Contenders: the floor (document_bench_tool floor: the main part unzipped and run through a
streaming XML parser), what writing a file of the document's size over an earlier one costs
(document_bench_tool replace: the part of any report that carries the whole document along),
orvanta's reading alone (document_bench_tool read), orvanta-check's
read + report (limit keys that drop every piece, so no query is made and the report holds the
whole text; with BASE_BUILD set, that build's too, the figures before a change), python-docx's
open + walk and open + walk + save, LibreOffice's conversion to text. Per document: read +
report against the floor, and its peak memory against 3 times the main part's size + 40 MiB.

usage: document_bench.py BUILD_DIR [ROUNDS]
"""
import glob
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
PY = "/usr/bin/python3"
MANUAL_HTML = "/usr/share/debian-reference/ch[0-9]*.zh-cn.html"

PYTHON_DOCX = r"""
import sys, docx
from docx.oxml.ns import qn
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
if len(sys.argv) > 2:
    d.save(sys.argv[2])
"""

KEYS = r"""
import sys, docx
from docx.oxml.ns import qn
chars = set()
for t in docx.Document(sys.argv[1]).element.body.iter(qn("w:t")):
    chars.update(t.text or "")
chars -= set(" ,\t\r\n\u3000")
open(sys.argv[2], "w", encoding="utf-8").write(",".join(sorted(chars)))
"""


def measure(args, cwd=None):
    start = time.monotonic()
    proc = subprocess.Popen(args, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    err = proc.stderr.read().decode("utf-8", "replace")
    _, status, usage = os.wait4(proc.pid, 0)
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        print("  %s: exit %d %s" % (os.path.basename(args[0]), code, err.strip()[:200]))
    return time.monotonic() - start, usage.ru_maxrss, code


def build_documents(work):
    docs = []
    thesis = os.path.join(work, "thesis.docx")
    subprocess.run([PY, os.path.join(HERE, "document_thesis.py"), thesis], check=True,
                   stdout=subprocess.DEVNULL)
    docs.append(("thesis, 2,016 long", thesis))
    photos = os.path.join(work, "photos.docx")
    subprocess.run([PY, os.path.join(HERE, "document_thesis.py"), photos, "--photos", "219"],
                   check=True, stdout=subprocess.DEVNULL)
    docs.append(("thesis, 219 pictures", photos))
    chapters = sorted(glob.glob(MANUAL_HTML))
    if chapters:
        manual = os.path.join(work, "manual.docx")
        subprocess.run(["pandoc", "--quiet", "-f", "html", "-t", "docx", "-o", manual] + chapters,
                       check=True)
        docs.append(("manual, 13,800 mixed", manual))
        for n in (5000, 20000, 80000):
            path = os.path.join(work, "short%d.docx" % n)
            subprocess.run([PY, os.path.join(HERE, "document_short.py"), str(n), path],
                           check=True, stdout=subprocess.DEVNULL)
            docs.append(("%s short" % format(n, ","), path))
    else:
        print("debian-reference-zh-cn is not installed: only the thesis is measured")
    for _, path in docs:
        subprocess.run([PY, "-c", KEYS, path, path + ".keys"], check=True)
    return docs


def main():
    build = sys.argv[1]
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    tool = os.path.join(build, "bench-tools", "document_bench_tool")
    check = os.path.join(build, "app", "orvanta-check")
    work = tempfile.mkdtemp(prefix="orvanta-document-bench-")
    try:
        docs = build_documents(work)
        profile = "file://" + os.path.join(work, "lo-profile")
        base = os.environ.get("BASE_BUILD")
        checks = [("orvanta-check read + report", check)]
        if base:
            checks.append(("  the same, before", os.path.join(base, "app", "orvanta-check")))
        contenders = [
            ("floor: unzip + streaming parse", lambda d: [tool, "floor", d]),
            ("orvanta read", lambda d: [tool, "read", d]),
        ] + [
            (name, lambda d, c=c: [c, "--quiet", "--search-host", "http://127.0.0.1:9",
                                   "--limit-keys", d + ".keys", d])
            for name, c in checks
        ] + [
            # After the checks, so that they write where they always did in the round: the
            # first large write after python-docx's and LibreOffice's outputs costs more.
            ("copy + replace by rename", lambda d: [tool, "replace", d]),
        ] + [
            ("python-docx open + walk", lambda d: [PY, "-c", PYTHON_DOCX, d]),
            ("python-docx open + walk + save",
             lambda d: [PY, "-c", PYTHON_DOCX, d, d + ".saved.docx"]),
            ("soffice --convert-to txt",
             lambda d: ["soffice", "-env:UserInstallation=" + profile, "--headless",
                        "--norestore", "--convert-to", "txt", "--outdir",
                        os.path.join(work, "lo"), d]),
        ]
        measure(contenders[-1][1](docs[0][1]))  # LibreOffice makes its profile once
        path_of = dict(docs)
        results = {}
        for _ in range(rounds):
            for label, path in docs:
                for name, make in contenders:
                    results.setdefault((label, name), []).append(measure(make(path)))
        print("median of %d paired rounds; whole processes" % rounds)
        print("%-22s %-32s %9s %10s" % ("document", "contender", "time", "peak mem"))
        for label, _ in docs:
            for name, _ in contenders:
                runs = results[(label, name)]
                t = statistics.median(r[0] for r in runs)
                m = statistics.median(r[1] for r in runs) / 1024.0
                bad = "" if all(r[2] == 0 for r in runs) else "  (failed)"
                print("%-22s %-32s %7.3f s %7.1f MB%s" % (label, name, t, m, bad))
            med = {n: statistics.median(r[0] for r in results[(label, n)]) for n, _ in contenders}
            print("%-22s read+report / python-docx walk+save %.2f; read / python-docx walk %.2f"
                  % ("", med["orvanta-check read + report"] /
                     med["python-docx open + walk + save"],
                     med["orvanta read"] / med["python-docx open + walk"]))
            floor = results[(label, "floor: unzip + streaming parse")]
            replace = statistics.median(
                r[0] / f[0] for r, f in zip(results[(label, "copy + replace by rename")], floor))
            print("%-22s copy + replace by rename / floor %.2f (in any report as large)" %
                  ("", replace))
            xml = zipfile.ZipFile(path_of[label]).getinfo("word/document.xml").file_size
            limit = 3 * xml / 1048576.0 + 40
            for name, _ in checks:
                runs = results[(label, name)]
                floor = results[(label, "floor: unzip + streaming parse")]
                ratio = statistics.median(r[0] / f[0] for r, f in zip(runs, floor))
                rss = statistics.median(r[1] for r in runs) / 1024.0
                print("%-22s %s: read+report / floor %.2f; peak %.1f MiB, limit %.1f MiB "
                      "(3 x document.xml %.1f MiB + 40)%s" %
                      ("", name.strip(), ratio, rss, limit, xml / 1048576.0,
                       "" if rss <= limit else "  OVER"))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()

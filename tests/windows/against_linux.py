#!/usr/bin/env python3
"""The Windows programs under Wine against the Linux build, on the same sample.

  against_linux.py CASE --wine-run SCRIPT --prefix DIR --app DIR --linux-app DIR
                   --samples DIR --work DIR

CASE is one of:
  check     orvanta-check.exe --corpus samples\\corpus samples\\thesis.docx --json, run from a
            folder whose name has Chinese characters and spaces, gives what the Linux
            orvanta-check gives: every JSON field but the paths, and the report's text.
  chinese   the same for a document whose own name has Chinese characters and spaces, given
            by its full Windows path.
  searchd   orvanta-searchd.exe indexes and serves the sample corpus; the Linux orvanta-check
            checks the sample against it and gets what it gets from its own local service.
  doc       a .doc on a machine without LibreOffice is refused, naming LibreOffice and .docx.
  package   the zip, unpacked into a folder of its own, checks the sample from yet another
            folder as the Linux build does; it holds the programs, orvanta.dm and README.txt.

Exit status 77 is a skip (no Linux build to compare with).
"""

import argparse
import json
import os
import pathlib
import re
import shutil
import socket
import subprocess
import sys
import time
import zipfile
import xml.etree.ElementTree as ET

SKIP = 77
W = "{http://schemas.openxmlformats.org/wordprocessingml/2006/main}"


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def wine(args, options, cwd, timeout=300):
    command = [options.wine_run, options.prefix] + args
    return subprocess.run(command, cwd=cwd, capture_output=True, timeout=timeout)


def windows_path(path):
    # Wine's Z: drive is the Unix root.
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def fresh_samples(options, folder):
    if os.path.exists(folder):
        shutil.rmtree(folder)
    os.makedirs(os.path.join(folder, "samples"))
    shutil.copytree(os.path.join(options.samples, "corpus"), os.path.join(folder, "samples", "corpus"))
    shutil.copy(os.path.join(options.samples, "thesis.docx"), os.path.join(folder, "samples", "thesis.docx"))
    return folder


# What differs between any two reports: the report's number and the time of the check.
VOLATILE = [re.compile(r"VIP\d+"), re.compile(r"\d{4}-\d{2}-\d{2}( \d{2}:\d{2}(:\d{2})?)?"),
            re.compile(r"\d{4}年\d{1,2}月\d{1,2}日( ?\d{1,2}[:：]\d{2}([:：]\d{2})?)?")]


def masked(text):
    for pattern in VOLATILE:
        text = pattern.sub("#", text)
    return text


def report_text(path):
    """The report's body text, paragraph by paragraph, its number and times masked."""
    with zipfile.ZipFile(path) as z:
        root = ET.fromstring(z.read("word/document.xml"))
    paragraphs = []
    for p in root.iter(W + "p"):
        paragraphs.append(masked("".join(t.text or "" for t in p.iter(W + "t"))))
    return paragraphs


def linux_check(options, folder, extra, document="thesis.docx"):
    env = dict(os.environ)
    env["XDG_CACHE_HOME"] = os.path.join(options.work, "linux-cache")
    result = subprocess.run([os.path.join(options.linux_app, "orvanta-check")] + extra +
                            ["--json", "samples/" + document], cwd=folder, capture_output=True,
                            env=env, timeout=300)
    if result.returncode != 0:
        fail("the Linux orvanta-check ended with %d: %s" %
             (result.returncode, result.stderr.decode(errors="replace")))
    return json.loads(result.stdout.decode())


def compare(linux, windows, linux_report, windows_report):
    for key in sorted(set(linux) | set(windows)):
        if key in ("document", "report"):
            continue
        if linux.get(key) != windows.get(key):
            fail("field %s differs:\n  Linux:   %s\n  Windows: %s" %
                 (key, json.dumps(linux.get(key), ensure_ascii=False)[:400],
                  json.dumps(windows.get(key), ensure_ascii=False)[:400]))
    a = report_text(linux_report)
    b = report_text(windows_report)
    if a != b:
        for i, (x, y) in enumerate(zip(a, b)):
            if x != y:
                fail("report paragraph %d differs:\n  Linux:   %s\n  Windows: %s" % (i, x, y))
        fail("the reports have %d and %d paragraphs" % (len(a), len(b)))


def windows_check(options, folder, document_argument, cwd):
    result = wine([os.path.join(options.app, "orvanta-check.exe"), "--corpus", "samples\\corpus",
                   document_argument, "--json"], options, cwd)
    if result.returncode != 0:
        fail("orvanta-check.exe ended with %d: %s" %
             (result.returncode, result.stderr.decode(errors="replace")))
    out = json.loads(result.stdout.decode())
    if not out.get("report"):
        fail("no report: %s" % json.dumps(out, ensure_ascii=False))
    return out


def case_check(options, chinese_name):
    base = os.path.join(options.work, "论文 检测" if not chinese_name else "我的 文件夹")
    name = "我的 论文 初稿" if chinese_name else "thesis"
    linux_folder = fresh_samples(options, os.path.join(options.work, "linux"))
    os.rename(os.path.join(linux_folder, "samples", "thesis.docx"),
              os.path.join(linux_folder, "samples", name + ".docx"))
    linux = linux_check(options, linux_folder, ["--corpus", "samples/corpus"], name + ".docx")
    folder = fresh_samples(options, base)
    if chinese_name:
        document = os.path.join(folder, "samples", "我的 论文 初稿.docx")
        os.rename(os.path.join(folder, "samples", "thesis.docx"), document)
        argument = windows_path(document)
        report = os.path.join(folder, "samples", "我的 论文 初稿_文章相似度检测报告.doc")
    else:
        argument = "samples\\thesis.docx"
        report = os.path.join(folder, "samples", "thesis_文章相似度检测报告.doc")
    windows = windows_check(options, folder, argument, folder)
    if windows["report"] != windows_path(report):
        fail("the report is at %s, not %s" % (windows["report"], windows_path(report)))
    if not os.path.exists(report):
        fail("no report file at " + report)
    compare(linux, windows, os.path.join(linux_folder, "samples", name + "_文章相似度检测报告.doc"),
            report)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def case_searchd(options):
    folder = fresh_samples(options, os.path.join(options.work, "检索 服务"))
    searchd = os.path.join(options.app, "orvanta-searchd.exe")
    result = wine([searchd, "index", "samples\\corpus", "corpus.db"], options, folder)
    if result.returncode != 0:
        fail("orvanta-searchd.exe index ended with %d: %s" %
             (result.returncode, result.stderr.decode(errors="replace")))
    port = free_port()
    server = subprocess.Popen([options.wine_run, options.prefix, searchd, "serve", "corpus.db",
                               "--listen", "127.0.0.1:%d" % port], cwd=folder,
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        deadline = time.time() + 60
        while True:
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                break
            except OSError:
                if server.poll() is not None:
                    fail("orvanta-searchd.exe serve ended: " + server.stderr.read().decode(errors="replace"))
                if time.time() > deadline:
                    fail("orvanta-searchd.exe did not listen on port %d" % port)
                time.sleep(0.2)
        host = "http://127.0.0.1:%d" % port
        remote_folder = fresh_samples(options, os.path.join(options.work, "remote"))
        remote = linux_check(options, remote_folder,
                             ["--search-host", host, "--verify-host", host, "--pause", "0"])
        local_folder = fresh_samples(options, os.path.join(options.work, "local"))
        local = linux_check(options, local_folder, ["--corpus", "samples/corpus"])
        compare(local, remote, os.path.join(local_folder, "samples", "thesis_文章相似度检测报告.doc"),
                os.path.join(remote_folder, "samples", "thesis_文章相似度检测报告.doc"))
    finally:
        server.terminate()
        try:
            server.wait(timeout=10)
        except subprocess.TimeoutExpired:
            server.kill()


def case_doc(options):
    folder = os.path.join(options.work, "旧 格式")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    # A real Word 97 document, made from the sample by the host's LibreOffice.
    soffice = shutil.which("soffice")
    if soffice is None:
        print("SKIP: no LibreOffice on this machine to make a .doc with")
        sys.exit(SKIP)
    profile = os.path.join(options.work, "profile")
    made = subprocess.run([soffice, "-env:UserInstallation=" + pathlib.Path(profile).as_uri(),
                           "--headless", "--convert-to", "doc", "--outdir", folder,
                           os.path.join(options.samples, "thesis.docx")], capture_output=True,
                          timeout=240)
    if made.returncode != 0 or not os.path.exists(os.path.join(folder, "thesis.doc")):
        fail("LibreOffice made no .doc: " + made.stderr.decode(errors="replace"))
    os.rename(os.path.join(folder, "thesis.doc"), os.path.join(folder, "论文.doc"))
    env_probe = wine(["cmd", "/c", "if exist \"%ProgramFiles%\\LibreOffice\\program\\soffice.exe\" echo yes"],
                     options, folder)
    if b"yes" in env_probe.stdout:
        print("SKIP: LibreOffice is installed in this Wine prefix")
        sys.exit(SKIP)
    result = wine([os.path.join(options.app, "orvanta-check.exe"), "--corpus",
                   windows_path(os.path.join(options.samples, "corpus")), "论文.doc"], options, folder)
    text = (result.stdout + result.stderr).decode(errors="replace")
    if result.returncode != 1:
        fail("a .doc without LibreOffice ended with %d (not 1): %s" % (result.returncode, text))
    if "安装 LibreOffice" not in text or ".docx" not in text:
        fail("the refusal does not say to install LibreOffice or save as .docx: " + text)


def case_package(options):
    unpacked = os.path.join(options.work, "解压 到 这里")
    shutil.rmtree(unpacked, ignore_errors=True)
    with zipfile.ZipFile(options.package) as z:
        names = z.namelist()
        z.extractall(unpacked)
    top = os.path.splitext(os.path.basename(options.package))[0]
    for name in ("orvanta-check.exe", "orvanta-searchd.exe", "orvanta.dm", "README.txt"):
        if top + "/" + name not in names:
            fail("the zip lacks %s/%s (it holds %s)" % (top, name, names))
    with open(os.path.join(unpacked, top, "README.txt"), "rb") as f:
        readme = f.read().decode("utf-8-sig")
    if "cmd" not in readme or "orvanta-check.exe --corpus" not in readme or "检测" not in readme:
        fail("README.txt does not say how to run a check from cmd")
    linux_folder = fresh_samples(options, os.path.join(options.work, "linux"))
    linux = linux_check(options, linux_folder, ["--corpus", "samples/corpus"])
    folder = fresh_samples(options, os.path.join(options.work, "另一个 文件夹"))
    elsewhere = os.path.join(options.work, "别处")
    os.makedirs(elsewhere, exist_ok=True)
    result = wine([os.path.join(unpacked, top, "orvanta-check.exe"), "--corpus",
                   windows_path(os.path.join(folder, "samples", "corpus")),
                   windows_path(os.path.join(folder, "samples", "thesis.docx")), "--json"],
                  options, elsewhere)
    if result.returncode != 0:
        fail("the unpacked orvanta-check.exe ended with %d: %s" %
             (result.returncode, result.stderr.decode(errors="replace")))
    compare(linux, json.loads(result.stdout.decode()),
            os.path.join(linux_folder, "samples", "thesis_文章相似度检测报告.doc"),
            os.path.join(folder, "samples", "thesis_文章相似度检测报告.doc"))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("case", choices=["check", "chinese", "searchd", "doc", "package"])
    for name in ("--wine-run", "--prefix", "--app", "--linux-app", "--samples", "--work", "--package"):
        parser.add_argument(name, default="")
    options = parser.parse_args()
    if options.case != "doc" and not os.path.exists(os.path.join(options.linux_app, "orvanta-check")):
        print("SKIP: no Linux build to compare with (configure with ORVANTA_LINUX_BUILD)")
        return SKIP
    os.makedirs(options.work, exist_ok=True)
    if options.case == "check":
        case_check(options, chinese_name=False)
    elif options.case == "chinese":
        case_check(options, chinese_name=True)
    elif options.case == "searchd":
        case_searchd(options)
    elif options.case == "package":
        case_package(options)
    else:
        case_doc(options)
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())

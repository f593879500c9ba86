#!/usr/bin/env python3
"""Driver of report_notes.sh: the report step on a long document with many footnotes, to see
that the body merge stays linear in the document's size. The document is Debian's Chinese
reference manual through pandoc (about 13,800 paragraphs; package debian-reference-zh-cn),
or as many generated paragraphs when it is not installed, with 500 footnotes added, spread
evenly over the body. Prints the median of the rounds of document_bench_tool's "read" and
"report" figures (the report step: marked copy, merge with notes and styles, save), for each
tool given, side by side.

usage: report_notes.py TEMPLATE TOOL [OTHER_TOOL ...] [--rounds N]
"""
import glob
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import zipfile

from lxml import etree

MANUAL_HTML = "/usr/share/debian-reference/ch[0-9]*.zh-cn.html"
W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
NOTES = 500


def w(name):
    return "{%s}%s" % (W, name)


def base_document(work):
    path = os.path.join(work, "base.docx")
    chapters = sorted(glob.glob(MANUAL_HTML))
    if chapters:
        subprocess.run(["pandoc", "--quiet", "-f", "html", "-t", "docx", "-o", path] + chapters,
                       check=True)
        return path, "Debian reference manual"
    md = os.path.join(work, "base.md")
    with open(md, "w", encoding="utf-8") as f:
        for i in range(13800):
            f.write("第%d段正文，用来衡量报告合并的速度，文本相似度检测系统的测试段落。\n\n" % i)
    subprocess.run(["pandoc", "--quiet", md, "-o", path], check=True)
    return path, "13,800 generated paragraphs"


def add_footnotes(source, target):
    """Adds NOTES footnotes, one at the end of every n-th body paragraph with text."""
    zin = zipfile.ZipFile(source)
    doc = etree.fromstring(zin.read("word/document.xml"))
    paragraphs = [p for p in doc.find(w("body")).iter(w("p"))
                  if "".join(t.text or "" for t in p.iter(w("t"))).strip()]
    step = max(1, len(paragraphs) // NOTES)
    notes = etree.Element(w("footnotes"), nsmap={"w": W})
    for nid, kind in ((-1, "separator"), (0, "continuationSeparator")):
        n = etree.SubElement(notes, w("footnote"), {w("type"): kind, w("id"): str(nid)})
        etree.SubElement(etree.SubElement(etree.SubElement(n, w("p")), w("r")), w(kind))
    for k, p in enumerate(paragraphs[::step][:NOTES], start=1):
        r = etree.SubElement(p, w("r"))
        etree.SubElement(etree.SubElement(r, w("rPr")), w("vertAlign"), {w("val"): "superscript"})
        etree.SubElement(r, w("footnoteReference"), {w("id"): str(k)})
        note = etree.SubElement(notes, w("footnote"), {w("id"): str(k)})
        np_ = etree.SubElement(note, w("p"))
        ref = etree.SubElement(np_, w("r"))
        etree.SubElement(ref, w("footnoteRef"))
        t = etree.SubElement(etree.SubElement(np_, w("r")), w("t"))
        t.text = "第%d条脚注：参考文献与说明文字。" % k
    rels = zin.read("word/_rels/document.xml.rels").decode("utf-8")
    types = zin.read("[Content_Types].xml").decode("utf-8")
    if "footnotes.xml" not in rels:
        rels = rels.replace("</Relationships>",
                            '<Relationship Id="rIdNotes" Type="http://schemas.openxmlformats.org/'
                            'officeDocument/2006/relationships/footnotes" Target="footnotes.xml"/>'
                            "</Relationships>")
        types = types.replace("</Types>",
                              '<Override PartName="/word/footnotes.xml" ContentType="application/'
                              'vnd.openxmlformats-officedocument.wordprocessingml.footnotes+xml"/>'
                              "</Types>")
    with zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED) as zout:
        for item in zin.infolist():
            if item.filename in ("word/document.xml", "word/footnotes.xml",
                                 "word/_rels/document.xml.rels", "[Content_Types].xml"):
                continue
            zout.writestr(item, zin.read(item.filename))
        zout.writestr("[Content_Types].xml", types)
        zout.writestr("word/_rels/document.xml.rels", rels)
        zout.writestr("word/document.xml", etree.tostring(doc, xml_declaration=True,
                                                          encoding="UTF-8", standalone=True))
        zout.writestr("word/footnotes.xml", etree.tostring(notes, xml_declaration=True,
                                                           encoding="UTF-8", standalone=True))
    return len(paragraphs)


def main():
    args = sys.argv[1:]
    rounds = 5
    if "--rounds" in args:
        i = args.index("--rounds")
        rounds = int(args[i + 1])
        del args[i:i + 2]
    template, tools = args[0], args[1:]
    work = tempfile.mkdtemp(prefix="orvanta-report-notes-")
    try:
        base, label = base_document(work)
        doc = os.path.join(work, "thesis.docx")
        paragraphs = add_footnotes(base, doc)
        print("%s: %d paragraphs with text, %d footnotes; median of %d rounds"
              % (label, paragraphs, NOTES, rounds))
        figures = {tool: {"read": [], "report": []} for tool in tools}
        for _ in range(rounds):
            for tool in tools:
                out = subprocess.run([tool, "report", doc, template], check=True,
                                     capture_output=True, text=True).stdout
                for key in ("read", "report"):
                    m = re.search(r"^%s\s+([0-9.]+) ms" % key, out, re.M)
                    figures[tool][key].append(float(m.group(1)))
        print("%-60s %10s %10s" % ("tool", "read", "report"))
        for tool in tools:
            print("%-60s %7.1f ms %7.1f ms" % (tool, statistics.median(figures[tool]["read"]),
                                                statistics.median(figures[tool]["report"])))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()

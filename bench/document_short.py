#!/usr/bin/env python3
"""Writes a .docx of many short paragraphs of real Chinese text for the document benchmark:
the sentences of Debian's Chinese reference manual (package debian-reference-zh-cn), one a
paragraph, taken in order and repeated until the count is reached.

usage: document_short.py COUNT OUT.docx
"""
import copy
import gzip
import re
import sys

from docx import Document
from docx.oxml.ns import qn

SOURCE = "/usr/share/debian-reference/debian-reference.zh-cn.txt.gz"


def sentences():
    with gzip.open(SOURCE, "rt", encoding="utf-8") as f:
        text = f.read()
    out = []
    for line in text.splitlines():
        for s in re.split(r"(?<=[。！？；])", line.strip()):
            s = s.strip()
            cjk = sum(1 for c in s if "\u4e00" <= c <= "\u9fff")
            if 6 <= len(s) <= 60 and cjk * 2 >= len(s):
                out.append(s)
    return out


def main():
    count, path = int(sys.argv[1]), sys.argv[2]
    pool = sentences()
    doc = Document()
    body = doc.element.body
    sect = body.find(qn("w:sectPr"))
    model = doc.add_paragraph("x")._p
    body.remove(model)
    # Built on lxml directly: python-docx's add_paragraph searches the body each time.
    for k in range(count):
        p = copy.deepcopy(model)
        p.find(qn("w:r")).find(qn("w:t")).text = pool[k % len(pool)]
        sect.addprevious(p)
    doc.save(path)
    print("short: %d paragraphs from %d distinct sentences" % (count, min(count, len(pool))))


if __name__ == "__main__":
    main()

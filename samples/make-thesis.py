#!/usr/bin/python3
"""Writes samples/thesis.docx, the sample thesis of the demo.

Some paragraphs are copied word for word from samples/corpus/, some are copied and then
edited, the rest are written for this thesis only; there is also a table and a picture, which
the check leaves out. Run from anywhere with the Debian Python: /usr/bin/python3 samples/make-thesis.py [OUTPUT]
"""

import datetime
import io
import os
import sys

from docx import Document
from docx.shared import Cm, Pt

HERE = os.path.dirname(os.path.abspath(__file__))

TITLE = "丘陵地区农业与社区治理中的信息化实践研究"

# (kind, text): kind is "heading", "copied", "edited" or "original".
BODY = [
    ("heading", "第一章 绪论"),
    ("original",
     "近十年来，信息技术逐渐进入农业生产和基层治理的各个环节。本文以作者在浙西山区两年的实地调查为基础，"
     "讨论传感器监测、数据平台和社区组织方式如何共同影响一项公共措施的实际效果。"),
    ("original",
     "调查期间，作者走访了六个行政村和两个街道社区，与村干部、种植户和社区志愿者进行了四十余次访谈，"
     "并整理了当地近五年的用水记录和垃圾清运台账。"),
    ("heading", "第二章 丘陵茶园的灌溉问题"),
    # Copied from papers/irrigation_abstract.txt.
    ("copied",
     "丘陵茶园地形起伏大，土壤含水量在坡顶与坡脚之间差异明显，传统的定时灌溉方式容易造成局部积水和局部缺水并存。"),
    ("copied",
     "在此基础上，我们提出了一种按坡位分区的灌溉决策模型，把茶园划分为若干个水分响应相近的管理单元。"),
    # Edited from the same file: a few words changed.
    ("edited",
     "田间对比试验表明，与传统定时灌溉相比，这一模型在保持春茶产量基本稳定的前提下节约用水大约百分之二十七。"),
    ("original",
     "需要说明的是，上述节水效果依赖于监测点的长期维护。作者调查的茶场中，有三成的传感器在第二年出现过数据中断，"
     "主要原因是雷雨季节的电源故障和野生动物的破坏。"),
    ("heading", "第三章 老旧小区的垃圾分类"),
    # Copied from papers/community_sorting.md.
    ("copied",
     "共回收有效问卷一千二百零六份。分析发现，投放点距离、督导员在岗时长和邻里之间的相互提醒是影响居民分类行为的三个主要因素，"
     "而居民的年龄和收入对分类准确率的影响并不显著。"),
    # Edited: reworded in places.
    ("edited",
     "值得注意的是，定时定点投放在老旧小区遇到的阻力最大。不少老年居民清晨出门买菜的时间与投放时段错开，"
     "只好把垃圾暂时放在楼道里，反而带来了新的卫生问题。"),
    ("original",
     "在作者调查的两个街道，社区采用了微信群提醒与志愿者轮值相结合的办法。居民普遍反映，提醒消息比张贴告示更容易被看到，"
     "但消息过多时也会被忽略。"),
    ("heading", "第四章 技术传播的历史参照"),
    # Copied from encyclopedia/movable_type.md.
    ("copied",
     "活字印刷术降低了书籍的制作成本，使知识能够更快地在读书人之间流传。不过，由于汉字数量庞大，"
     "一套活字往往需要准备数万个字模，所以在很长一段时间里，雕版印刷仍然是民间书坊的主要方式。"),
    ("original",
     "这一历史现象提醒我们，一项新技术能否普及，不仅取决于它本身是否先进，还取决于使用者的成本、习惯和组织条件。"
     "今天的农业传感器和社区数据平台同样如此。"),
    ("heading", "第五章 结论"),
    ("original",
     "综上所述，信息化手段能够提高公共措施的精细程度，但只有与可持续的维护机制和居民的日常生活节奏相协调，"
     "才能真正发挥作用。今后的研究可以在更多地区比较不同组织方式的长期效果。"),
]

TABLE = [
    ("调查地点", "类型", "访谈次数"),
    ("浙西某茶场", "农业", "18"),
    ("城东街道", "社区", "14"),
    ("城西街道", "社区", "11"),
]


def picture_png():
    """A small bar chart drawn with PIL, so the thesis has a real picture."""
    from PIL import Image, ImageDraw

    img = Image.new("RGB", (360, 200), "white")
    draw = ImageDraw.Draw(img)
    draw.line((30, 180, 340, 180), fill="black", width=2)
    draw.line((30, 20, 30, 180), fill="black", width=2)
    for i, h in enumerate((90, 130, 70, 150)):
        x = 60 + i * 70
        draw.rectangle((x, 180 - h, x + 40, 180), fill=(60, 110, 170))
    buf = io.BytesIO()
    img.save(buf, format="PNG")
    buf.seek(0)
    return buf


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "thesis.docx")
    doc = Document()
    style = doc.styles["Normal"]
    style.font.size = Pt(12)
    doc.add_heading(TITLE, level=0)
    for i, (kind, text) in enumerate(BODY):
        if kind == "heading":
            doc.add_heading(text, level=1)
        else:
            doc.add_paragraph(text)
        if i == 7:
            doc.add_paragraph("表1 调查地点与访谈次数")
            table = doc.add_table(rows=0, cols=3)
            table.style = "Table Grid"
            for row in TABLE:
                cells = table.add_row().cells
                for cell, value in zip(cells, row):
                    cell.text = value
        if i == 11:
            doc.add_picture(picture_png(), width=Cm(9))
            doc.add_paragraph("图1 各调查点的参与率对比")
    doc.core_properties.title = TITLE
    doc.core_properties.author = "Orvanta sample"
    # A fixed date keeps the file the same from one run of the script to the next.
    fixed = datetime.datetime(2024, 5, 19, 8, 0, 0)
    doc.core_properties.created = fixed
    doc.core_properties.modified = fixed
    doc.core_properties.last_modified_by = "Orvanta sample"
    doc.core_properties.revision = 1
    doc.save(out)


if __name__ == "__main__":
    main()

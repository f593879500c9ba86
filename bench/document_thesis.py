#!/usr/bin/env python3
"""Writes a thesis-like .docx with python-docx for the document benchmark: about 300 pages,
200,000 characters in 2,000 paragraphs, with headings, tables and pictures.

With --photos N, N photographs (noisy JPEGs of about 100 KB, which no zip can shrink) are
spread over the text instead of the 40 drawings: 219 make a document of about 21 MB.

usage: document_thesis.py OUT.docx [--photos N]
"""
import io
import random
import sys

from docx import Document
from docx.enum.text import WD_BREAK
from docx.shared import Inches
from PIL import Image, ImageDraw

WORDS = ("文本 相似度 检测 系统 方法 研究 分析 数据 模型 算法 结果 实验 论文 学术 规范 信息 技术 发展 "
         "网络 资源 片段 比较 编辑 距离 指纹 哈希 语料 检索 引擎 查询 评价 指标 准确率 召回率 阈值 段落 "
         "句子 字符 编码 处理 设计 实现 测试 应用 高校 管理 作用 问题 对策 过程 特征 结构 框架").split()


def sentence(rng):
    n = rng.randint(6, 14)
    return "".join(rng.choice(WORDS) for _ in range(n)) + rng.choice("，。；")


def paragraph(rng, target):
    text = ""
    while len(text) < target:
        text += sentence(rng)
    return text[:target - 1] + "。"


def picture(rng, k):
    img = Image.new("RGB", (480, 300), (250, 250, 252))
    d = ImageDraw.Draw(img)
    for _ in range(12):
        x0, y0 = rng.randint(0, 400), rng.randint(0, 240)
        d.rectangle([x0, y0, x0 + rng.randint(20, 80), y0 + rng.randint(20, 60)],
                    outline=(rng.randint(0, 200), rng.randint(0, 200), 200), width=3)
    d.text((10, 10), "Figure %d" % k, fill=(0, 0, 0))
    buf = io.BytesIO()
    img.save(buf, "PNG")
    buf.seek(0)
    return buf


def photo(rng, k):
    noise = bytes(rng.getrandbits(8) for _ in range(360 * 270 * 3))
    img = Image.frombytes("RGB", (360, 270), noise).resize((440, 330))
    buf = io.BytesIO()
    img.save(buf, "JPEG", quality=85)
    buf.seek(0)
    return buf


def main():
    rng = random.Random(20140518)
    photos = int(sys.argv[sys.argv.index("--photos") + 1]) if "--photos" in sys.argv else 0
    # Where the pictures go: one in every `every` paragraphs.
    every = max(1, 2016 // photos) if photos else 0
    doc = Document()
    chars = 0
    paragraphs = 0
    figure = table_no = 0
    for chapter in range(1, 13):
        doc.add_heading("第%d章 %s" % (chapter, "".join(rng.choice(WORDS) for _ in range(3))), level=1)
        for section in range(1, 5):
            doc.add_heading("%d.%d %s" % (chapter, section, "".join(rng.choice(WORDS) for _ in range(3))), level=2)
            for k in range(42):
                text = paragraph(rng, rng.randint(60, 140))
                doc.add_paragraph(text)
                chars += len(text)
                paragraphs += 1
                if photos and paragraphs % every == 0 and figure < photos:
                    figure += 1
                    doc.add_paragraph().add_run().add_picture(photo(rng, figure), width=Inches(4))
                    doc.add_paragraph("图%d %s" % (figure, "".join(rng.choice(WORDS) for _ in range(4))))
                if not photos and k == 20 and figure < 40:
                    figure += 1
                    doc.add_paragraph().add_run().add_picture(picture(rng, figure), width=Inches(4))
                    doc.add_paragraph("图%d %s" % (figure, "".join(rng.choice(WORDS) for _ in range(4))))
                if k == 30 and table_no < 30 and (chapter + section) % 2 == 0:
                    table_no += 1
                    t = doc.add_table(rows=5, cols=4)
                    for r in range(5):
                        for c in range(4):
                            t.cell(r, c).text = "".join(rng.choice(WORDS) for _ in range(2))
                    doc.add_paragraph("表%d %s" % (table_no, "".join(rng.choice(WORDS) for _ in range(4))))
        doc.add_paragraph().add_run().add_break(WD_BREAK.PAGE)
    doc.save(sys.argv[1])
    print("thesis: %d body paragraphs, %d characters, %d pictures, %d tables" % (paragraphs, chars, figure, table_no))


if __name__ == "__main__":
    main()

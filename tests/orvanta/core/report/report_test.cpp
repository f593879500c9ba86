// The report step end to end: reports built from tool-made documents, opened again by
// python-docx and rendered by LibreOffice, plus the names, the number and the failure paths.
// The full text must be the thesis as written: its notes and comments, each paragraph's
// effective look (resolved through styles and defaults by effective_look.py), and red where
// a reader shows it (red_lines.py looks at the rendered pages).
#include <gtest/gtest.h>

#include <cstring>
#include <regex>

#include <sys/wait.h>
#include <unistd.h>

#include <pugixml.hpp>

#include "common/settings.h"
#include "orvanta/core/document/reader.h"
#include "orvanta/core/report/report_writer.h"
#include "tests/support/document_support.h"
#include "tests/support/scratch_dir.h"
#include "word/convert.h"
#include "word/docx.h"
#include "word/editor.h"

namespace orvanta {
namespace {

using testing::Lines;
using testing::U8;
using testing::W;

// The report's line for a document whose text could not come into it.
constexpr const char* kNoFullText = "原文已无法读取或并入，报告中未包含全文";

struct NameCase {
    const char* path;
    const char* base;
    const char* title;
};

TEST(ReportNamesTest, DerivesFromTheFileNameOnly) {
    const NameCase cases[] = {
        {"/home/u/论文/毕业论文.docx", "/home/u/论文/毕业论文", "毕业论文"},
        {"/data/papers.old/thesis", "/data/papers.old/thesis", "thesis"},  // a dot in a folder
        {"/a/b.c/d.e.doc", "/a/b.c/d.e", "d.e"},
        {"/home/u/.hidden", "/home/u/.hidden", ".hidden"},
        {"relative.doc", "relative", "relative"},
    };
    for (const NameCase& c : cases) {
        ReportNames n = DeriveReportNames(c.path);
        EXPECT_EQ(n.base, c.base) << c.path;
        EXPECT_EQ(U8(n.title), c.title) << c.path;
        EXPECT_EQ(n.reportPath, std::string(c.base) + "_文章相似度检测报告.doc");
        EXPECT_EQ(n.markedCopyPath, std::string(c.base) + "_抄袭比对.doc");
    }
}

struct NumberCase {
    unsigned draw;
    const char* expected;
};

TEST(ReportNumberTest, FormatsTimeWeekdayAndDraw) {
    std::tm sunday{};
    sunday.tm_year = 2014 - 1900;
    sunday.tm_mon = 4;
    sunday.tm_mday = 18;
    sunday.tm_hour = 9;
    sunday.tm_min = 5;
    sunday.tm_sec = 3;
    sunday.tm_wday = 0;
    const NumberCase cases[] = {
        {7, "VIP20140518090503108"}, {9, "VIP20140518090503110"}, {97, "VIP20140518090503198"},
        {0, "VIP20140518090503101"}, {8, "VIP20140518090503109"}, {98 + 7, "VIP20140518090503108"},
    };
    for (const NumberCase& c : cases)
        EXPECT_EQ(U8(MakeReportNumber(&sunday, c.draw)), c.expected) << c.draw;
    EXPECT_EQ(U8(MakeReportNumber(nullptr, 7)), "VIP008");
    EXPECT_TRUE(std::regex_match(U8(MakeReportNumber()),
                                 std::regex("VIP[0-9]{14}[1-7](0[1-9]|[1-9][0-9])")));
}

class ReportTest : public testing::PrivateTempTest {
protected:
    struct Run {
        CheckUnitList units;
        DocumentOutline outline;
        std::int32_t pieces = 0;
        std::int32_t length = 0;
    };
    Run ReadUnits(const std::string& path) {
        Run run;
        LimitKeyList keys;
        DocumentReadContext context(keys);
        PrepareDocumentRead(context, nullptr, path, &run.units);
        context.outline = &run.outline;
        ReadDocumentThread(context);
        run.pieces = context.totalPieceCount;
        run.length = context.characterCount;
        return run;
    }
    ReportOutcome Write(const std::string& path, const Run& run, const FlaggedUnitList& flagged,
                        const ResultModel& model,
                        const std::string& templatePath = ORVANTA_REPORT_TEMPLATE) {
        ReportInputs inputs;
        inputs.documentPath = path;
        inputs.unitList = &run.units;
        inputs.outline = &run.outline;
        inputs.totalPieceCount = run.pieces;
        inputs.documentCharCount = run.length;
        inputs.templatePath = templatePath;
        inputs.siteUrl = settings::SiteUrl();
        ResultModel result = model;
        result.flaggedUnits = flagged;
        return WriteCheckReports(inputs, result);
    }
    // What python-docx reads: lines "P <red> text", "T ...", "H header", "I pictures".
    std::vector<std::string> Inspect(const std::string& path) {
        int status = -1;
        std::string out =
            testing::RunTool({ORVANTA_SYSTEM_PYTHON, ORVANTA_INSPECT_DOCX, path}, &status);
        EXPECT_EQ(status, 0) << "python-docx could not open " << path;
        return Lines(out);
    }
    // What LibreOffice renders: the text of every page.
    std::vector<std::string> RenderPages(const std::string& path) {
        std::string pdf = m_root + "/render.pdf";
        word::ConvertResult r = word::ConvertWithSoffice(path, pdf, "pdf");
        EXPECT_EQ(r.status, word::ConvertStatus::Ok) << r.error;
        std::vector<std::string> pages;
        std::string text = testing::RunTool({"pdftotext", "-layout", pdf, "-"});
        std::size_t start = 0;
        for (std::size_t ff; (ff = text.find('\f', start)) != std::string::npos; start = ff + 1)
            pages.push_back(text.substr(start, ff - start));
        return pages;
    }
    // effective_look.py: per paragraph its text, its look without colour, its runs' colours.
    struct Look {
        std::string text, look, colours;
    };
    std::vector<Look> Looks(const std::string& path, const std::string& bookmark = {}) {
        std::vector<std::string> args = {ORVANTA_SYSTEM_PYTHON, ORVANTA_EFFECTIVE_LOOK, path};
        if (!bookmark.empty()) args.insert(args.end(), {"--bookmark", bookmark});
        int status = -1;
        std::vector<Look> looks;
        for (const std::string& line : Lines(testing::RunTool(args, &status))) {
            const std::size_t a = line.find('\t'), b = line.find('\t', a + 1);
            if (a == std::string::npos || b == std::string::npos) continue;
            looks.push_back({line.substr(0, a), line.substr(a + 1, b - a - 1), line.substr(b + 1)});
        }
        EXPECT_EQ(status, 0) << "effective_look.py failed on " << path;
        return looks;
    }
    // red_lines.py over the PDF LibreOffice renders: "R text" red, "B text" not, "M" mixed.
    std::vector<std::string> RenderedRed(const std::string& path) {
        const std::string pdf = m_root + "/red.pdf";
        word::ConvertResult r = word::ConvertWithSoffice(path, pdf, "pdf");
        EXPECT_EQ(r.status, word::ConvertStatus::Ok) << r.error;
        int status = -1;
        std::vector<std::string> lines =
            Lines(testing::RunTool({ORVANTA_SYSTEM_PYTHON, ORVANTA_RED_LINES, pdf}, &status));
        EXPECT_EQ(status, 0);
        return lines;
    }
    static std::vector<std::string> Starting(const std::vector<std::string>& lines,
                                             const char* prefix) {
        std::vector<std::string> out;
        for (const std::string& l : lines)
            if (l.rfind(prefix, 0) == 0) out.push_back(l);
        std::sort(out.begin(), out.end());
        return out;
    }
    static std::vector<std::string> RedTexts(const std::vector<std::string>& lines) {
        std::vector<std::string> red;
        for (const std::string& l : lines)
            if (l.size() > 4 && l.compare(1, 3, " 1 ") == 0) red.push_back(l.substr(4));
        return red;
    }
};

class FullReportTest : public ReportTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(FullReportTest, OpensInPythonDocxAndLibreOfficeWithEveryLine) {
    const std::string ext = std::string(GetParam()).substr(std::string(GetParam()).rfind('.'));
    const std::string path = Copy(GetParam(), "毕业论文" + ext);
    Run run = ReadUnits(path);
    ASSERT_EQ(run.units.size(), 7u);
    // In text order: 0 English..., 1 五个..., 2 分页..., 3 样式着色... (a character style's
    // colour).
    const FlaggedUnitList flagged = {0, 2, 3};
    ResultModel model;
    model.unitSimilarities = {0.9f, 0.1f, 0.8f, 0.75f, 0.0f, 0.2f, 0.4f};
    model.similarSources[W("B开头的相似片段")] = 0.5f;
    model.similarSources[W("A开头的相似片段")] = 0.8f;

    // What an earlier check's interrupted saves left: this check removes them.
    const pid_t ended = ::fork();
    ASSERT_GE(ended, 0);
    if (ended == 0) std::_Exit(0);
    ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
    const std::string stale = ".~" + std::to_string(ended) + "-0.tmp";
    PrivateTempTest::Write("毕业论文_文章相似度检测报告.doc" + stale + ".Xk3pQz", "partial");
    PrivateTempTest::Write("毕业论文_抄袭比对.doc" + stale, "partial");

    ReportOutcome result = Write(path, run, flagged, model);
    ASSERT_TRUE(result.written) << result.error;
    const std::string reportPath = m_work + "/毕业论文_文章相似度检测报告.doc";
    EXPECT_EQ(result.reportPath, reportPath);
    EXPECT_EQ(result.markedCopyPath, "");
    // Only the report remains beside the document: the marked copy and temporary names are gone.
    EXPECT_EQ(FilesIn(m_work),
              (std::vector<std::string>{"毕业论文" + ext, "毕业论文_文章相似度检测报告.doc"}));
    EXPECT_EQ(LeftInTemp(), std::vector<std::string>{});

    std::vector<std::string> lines = Inspect(reportPath);
    ASSERT_GT(lines.size(), 30u);
    // "五个字符啊" (unit 1) is too short to check: the mean of the other six, 3.05 / 6.
    auto at = std::find(lines.begin(), lines.end(), "P 0 比对结果（相似度）：50.83%");
    ASSERT_NE(at, lines.end()) << "summary line missing";
    std::vector<std::string> summary(at, at + 23);
    // The flagged units' characters of all checked ones.
    std::int64_t copied = 0, checked = 0;
    for (std::size_t i = 0; i < run.units.size(); ++i) {
        if (i == 1) continue;
        const std::int64_t n = UnitCharacters(run.units[i]);
        checked += n;
        if (i == 0 || i == 2 || i == 3) copied += n;
    }
    char share[64];
    std::snprintf(share, sizeof share, "P 0 总文字复制比：%0.2f%%",
                  static_cast<double>(static_cast<float>(static_cast<double>(copied) /
                                                         static_cast<double>(checked))) *
                      100.0);
    EXPECT_EQ(summary[1], share);
    EXPECT_EQ(summary[2].rfind("P 0 （相似度：各段平均，每段同权；文字复制比：", 0), 0u)
        << summary[2];
    ASSERT_TRUE(std::regex_match(summary[3], std::regex("P 0 编号：VIP[0-9]{14}[1-7][0-9]{2}")));
    const std::string number = summary[3].substr(std::string("P 0 编号：").size());
    EXPECT_EQ(summary[4], "P 0 标题：毕业论文");
    EXPECT_EQ(summary[5], "P 0 长度：244字符(不计空格)");
    EXPECT_EQ(summary[6], "P 0 句子数：9句");
    EXPECT_EQ(summary[7], "P 0 过短未检测的段落：1");
    EXPECT_TRUE(std::regex_match(
        summary[8], std::regex("P 0 时间：[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}")));
    EXPECT_EQ(summary[9], "P 0 对比库：学术期刊、学位论文、会议论文、互联网资源");
    EXPECT_EQ(summary[10], "P 0 ");
    EXPECT_EQ(summary[11], "P 0 ");
    EXPECT_EQ(summary[12], "P 0 相似资源列表：");
    EXPECT_EQ(summary[13], "P 0 1.相似度：80.00%篇名：《A开头的相似片段》");
    EXPECT_EQ(summary[14], "P 0 2.相似度：50.00%篇名：《B开头的相似片段》");
    for (int i = 15; i < 20; ++i) EXPECT_EQ(summary[i], "P 0 ") << i;
    EXPECT_EQ(summary[20], "P 0 全文简明报告：");
    EXPECT_EQ(summary[21], "P 0 第一章");
    // The red paragraphs, and only those.
    EXPECT_EQ(RedTexts(lines),
              (std::vector<std::string>{"分页之后的段落文字",
                                        "English paragraph with several words in it.",
                                        "样式着色的段落文字"}));
    EXPECT_NE(std::find(lines.begin(), lines.end(), "T 0 表格第二行第二列的文字"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "I 1"), lines.end())
        << "the picture was not carried over";
    const std::string header = "H 文章相似度检测报告　ID: " + number +
                               "   https://www.orvanta.example    {PAGE}1/{NUMPAGES}1";
    EXPECT_NE(std::find(lines.begin(), lines.end(), header), lines.end());

    std::vector<std::string> pages = RenderPages(reportPath);
    ASSERT_GE(pages.size(), 2u);
    const std::string total = std::to_string(pages.size());
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const std::string fields = std::to_string(i + 1) + "/" + total;
        EXPECT_NE(pages[i].find("ID: " + number), std::string::npos) << "page " << i + 1;
        EXPECT_NE(pages[i].find(fields), std::string::npos)
            << "page " << i + 1 << " lacks " << fields;
    }
    EXPECT_NE(pages[0].find("比对结果（相似度）：50.83%"), std::string::npos);
    EXPECT_NE(pages[0].find("相似资源列表："), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Documents, FullReportTest, ::testing::Values("basic.docx", "basic.doc"),
                         [](const auto& info) {
                             return std::string(info.param).replace(5, 1, "_");
                         });

// A fixture and the beginnings of the paragraphs to flag.
struct ThesisCase {
    const char* fixture;
    std::vector<std::string> flagged;
};
void PrintTo(const ThesisCase& c, std::ostream* os) {
    *os << c.fixture;
}

class ThesisTest : public ReportTest, public ::testing::WithParamInterface<ThesisCase> {};

TEST_P(ThesisTest, TheFullTextIsTheThesisAsWritten) {
    const ThesisCase& c = GetParam();
    const std::string path = Copy(c.fixture, "论文.docx");
    Run run = ReadUnits(path);
    ASSERT_FALSE(run.units.empty());
    auto isFlagged = [&](const std::string& text) {
        for (const std::string& f : c.flagged)
            if (text.rfind(f, 0) == 0) return true;
        return false;
    };
    FlaggedUnitList flagged;
    for (std::size_t k = 0; k < run.units.size(); ++k)
        if (isFlagged(U8(run.units[k].paragraphText))) flagged.push_back(static_cast<int>(k));
    ASSERT_EQ(flagged.size(), c.flagged.size());
    ReportOutcome result = Write(path, run, flagged, ResultModel{});
    ASSERT_TRUE(result.written) << result.error;

    // Every note and comment of the document, each referred to from the full text.
    const std::vector<std::string> document = Inspect(path), report = Inspect(result.reportPath);
    EXPECT_EQ(Starting(report, "N "), Starting(document, "N "));
    EXPECT_EQ(Starting(report, "X "), std::vector<std::string>{});

    // Each copied paragraph looks as it did; red exactly where flagged.
    const std::vector<Look> before = Looks(path), after = Looks(result.reportPath);
    auto start = std::find_if(after.begin(), after.end(),
                              [](const Look& l) { return l.text == "全文简明报告："; });
    ASSERT_NE(start, after.end());
    ASSERT_GT(after.end() - start, static_cast<long>(before.size()));
    for (std::size_t i = 0; i < before.size(); ++i) {
        const Look& b = before[i];
        const Look& a = *(start + 1 + i);
        ASSERT_EQ(a.text, b.text);
        EXPECT_EQ(a.look, b.look) << b.text;
        if (isFlagged(b.text)) {
            for (const std::string& colour :
                 Lines(std::regex_replace(a.colours, std::regex(" "), "\n")))
                EXPECT_EQ(colour, "FF0000") << b.text;
        } else {
            EXPECT_EQ(a.colours, b.colours) << b.text;
        }
    }
    // The notes are numbered as in the document (the LibreOffice one counts i, ii, ...).
    auto noteFormats = [](const std::string& file) {
        word::Package p;
        EXPECT_EQ(p.Load(file), word::ReadStatus::Ok);
        pugi::xml_document d;
        d.load_string(p.Part("word/document.xml")->c_str());
        std::string out;
        for (const char* xpath : {"/w:document/w:body/w:sectPr/w:footnotePr/w:numFmt",
                                  "/w:document/w:body/w:sectPr/w:endnotePr/w:numFmt"})
            out += std::string(d.select_node(xpath).node().attribute("w:val").value()) + ";";
        return out;
    };
    EXPECT_EQ(noteFormats(result.reportPath), noteFormats(path));

    // The report's own lines keep the look the template gives at its bookmark.
    const std::vector<Look> typed = Looks(ORVANTA_REPORT_TEMPLATE, "start");
    ASSERT_EQ(typed.size(), 1u);
    for (auto l = after.begin(); l <= start; ++l) {
        if (l->text.rfind("比对结果", 0) == 0 || l->text == "相似资源列表：" ||
            l->text == "全文简明报告：") {
            EXPECT_EQ(l->look, typed[0].look) << l->text;
            EXPECT_EQ(l->colours, typed[0].colours) << l->text;
        }
    }

    // What LibreOffice draws: the flagged paragraphs' lines red, every other line not.
    // A rendered line is known by its first characters, as it may be any part of its
    // paragraph; blanks and what may be note marks (digits, roman i and v) are left out.
    auto normal = [](const std::string& text) {
        std::u16string w = W(text);
        w.erase(std::remove_if(w.begin(), w.end(),
                               [](char16_t c) {
                                   return c == u' ' || (c >= u'0' && c <= u'9') || c == u'i' ||
                                          c == u'v';
                               }),
                w.end());
        return w;
    };
    auto key = [&](const std::string& line) { return U8(normal(line).substr(0, 8)); };
    std::string flaggedText, otherText;
    for (const Look& b : before)
        (isFlagged(b.text) ? flaggedText : otherText) += U8(normal(b.text));
    // The full text runs from its heading to the first line that is not the thesis's (page
    // headers, footers and numbers aside).
    bool inBody = false;
    int redLines = 0;
    for (const std::string& line : RenderedRed(result.reportPath)) {
        const std::string text = key(line.substr(2));
        if (text == "全文简明报告：") {
            inBody = true;
            continue;
        }
        const std::string whole = U8(normal(line.substr(2)));
        if (!inBody || normal(line.substr(2)).size() < 2 || line.find("ID:") != std::string::npos ||
            whole.rfind("本报告由", 0) == 0 || whole == "文章相似度检测报告")
            continue;
        const bool inFlagged = flaggedText.find(text) != std::string::npos;
        const bool inOther = otherText.find(text) != std::string::npos;
        if (!inFlagged && !inOther) break;
        if (!inOther) {
            EXPECT_EQ(line[0], 'R') << line;
            ++redLines;
        } else if (!inFlagged) {
            EXPECT_EQ(line[0], 'B') << line;
        }
    }
    EXPECT_GE(redLines, static_cast<int>(c.flagged.size()));
}

const ThesisCase kTheses[] = {
    {"notes.docx", {"本文采用编辑距离"}},                       // pandoc: footnotes, a comment
    {"endnotes.docx", {"正文段落使用正文样式", "第三段正文"}},  // LibreOffice: endnotes, Normal
    // python-docx: Normal of its own, a heading based on it, links, fields and breaks in red
    {"styled.docx",
     {"关于文本相似度检测的研究", "正文段落二", "正文段落三", "正文段落四", "正文段落五",
      "正文段落六"}},
};

INSTANTIATE_TEST_SUITE_P(Fixtures, ThesisTest, ::testing::ValuesIn(kTheses), [](const auto& info) {
    std::string name = info.param.fixture;
    return name.substr(0, name.find('.'));
});

struct BrokenNotesCase {
    const char* name;
    const char* part;         // the part changed
    const char* replacement;  // its new content; null: removed
    const char* from;         // or, in the main part, this text replaced by `to`
    const char* to;
    std::size_t footnotes;  // notes the report still has
    std::size_t comments;
    std::vector<std::string> warnings;  // what the report says it left out
};

TEST_F(ReportTest, BrokenNotesStillGiveTheWholeBody) {
    const BrokenNotesCase cases[] = {
        {"notes part missing",
         "word/footnotes.xml",
         nullptr,
         nullptr,
         nullptr,
         0,
         1,
         {"原文的脚注已损坏，报告中未包含"}},
        {"notes part damaged",
         "word/footnotes.xml",
         "<w:footnotes xmlns:w=",
         nullptr,
         nullptr,
         0,
         1,
         {"原文的脚注已损坏，报告中未包含"}},
        {"a reference to no note",
         "word/document.xml",
         nullptr,
         "w:footnoteReference w:id=\"",
         "w:footnoteReference w:id=\"77",
         1,
         1,
         {}},
        {"comments part damaged",
         "word/comments.xml",
         "<!DOCTYPE x []><x/>",
         nullptr,
         nullptr,
         2,
         0,
         {"原文的批注已损坏，报告中未包含"}},
        // Without its styles the text still comes, in a reader's defaults.
        {"styles part damaged",
         "word/styles.xml",
         "<w:styles",
         nullptr,
         nullptr,
         2,
         1,
         {"原文的样式已损坏，报告中未包含"}},
    };
    for (const BrokenNotesCase& c : cases) {
        SCOPED_TRACE(c.name);
        word::Package doc;
        ASSERT_EQ(doc.Load(testing::Fixture("notes.docx")), word::ReadStatus::Ok);
        if (c.from) {
            std::string xml = *doc.Part(c.part);
            const std::size_t at = xml.find(c.from);
            ASSERT_NE(at, std::string::npos);
            xml.replace(at, std::strlen(c.from), c.to);
            doc.SetPart(c.part, xml);
        } else if (c.replacement) {
            doc.SetPart(c.part, c.replacement);
        } else {
            doc.RemovePart(c.part);
        }
        const std::string path = m_work + "/broken.docx";
        ASSERT_TRUE(doc.Save(path));
        Run run = ReadUnits(path);
        ASSERT_EQ(run.units.size(), 3u);
        ReportOutcome result = Write(path, run, {0}, ResultModel{});
        ASSERT_TRUE(result.written) << result.error;
        const std::vector<std::string> report = Inspect(result.reportPath);
        // The body text is all there, in order, after the full-text heading.
        std::vector<std::string> body;
        for (const std::string& l : Inspect(testing::Fixture("notes.docx")))
            if (l.rfind("P ", 0) == 0) body.push_back(l.substr(4));
        auto at = std::find(report.begin(), report.end(), "P 0 全文简明报告：");
        ASSERT_NE(at, report.end());
        for (const std::string& text : body) {
            at = std::find_if(at, report.end(), [&](const std::string& l) {
                return l.size() > 4 && l.substr(4) == text;
            });
            ASSERT_NE(at, report.end()) << text;
        }
        // Nothing false: the notes left are the document's, each referred to; no reference
        // points at nothing.
        const std::vector<std::string> notes = Starting(report, "N ");
        std::size_t footnotes = 0, comments = 0;
        for (const std::string& n : notes) {
            EXPECT_EQ(n.substr(n.find(' ', 2) + 1, 2), "1 ") << n;
            footnotes += n.rfind("N footnote", 0) == 0;
            comments += n.rfind("N comment", 0) == 0;
        }
        EXPECT_EQ(footnotes, c.footnotes);
        EXPECT_EQ(comments, c.comments);
        EXPECT_EQ(Starting(report, "X "), std::vector<std::string>{});
        EXPECT_EQ(result.warnings, c.warnings);
        for (const std::string& warning : c.warnings)
            EXPECT_NE(std::find(report.begin(), report.end(), "P 0 " + warning), report.end());
        testing::fs::remove(result.reportPath);
    }
}

TEST_F(ReportTest, NoFlagsAndNoSourcesGiveAPlainFullText) {
    const std::string path = Copy("pandoc.docx", "paper.docx");
    Run run = ReadUnits(path);
    ReportOutcome result = Write(path, run, {}, ResultModel{});
    ASSERT_TRUE(result.written) << result.error;
    std::vector<std::string> lines = Inspect(result.reportPath);
    auto at = std::find(lines.begin(), lines.end(), "P 0 相似资源列表：");
    ASSERT_NE(at, lines.end());
    EXPECT_EQ(
        std::vector<std::string>(at + 1, at + 7),
        (std::vector<std::string>{"P 0 ", "P 0 ", "P 0 ", "P 0 ", "P 0 ", "P 0 全文简明报告："}));
    EXPECT_NE(std::find(lines.begin(), lines.end(), "P 0 比对结果（相似度）：0.00%"), lines.end());
    EXPECT_TRUE(RedTexts(lines).empty());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "T 0 按片段哈希比较文本"), lines.end());
}

TEST_F(ReportTest, MarksParagraphsByTheNumbersOfFlaggedPositions) {
    // Units in list order carry paragraph numbers 7, 3 and 12; positions 0 and 2 are flagged.
    std::string body;
    for (int i = 1; i <= 12; ++i) body += testing::Paragraph("第" + std::to_string(i) + "段");
    const std::string path = m_work + "/numbers.docx";
    ASSERT_TRUE(testing::MinimalPackage(testing::DocumentXml(body)).Save(path));
    Run run;
    run.units.Insert(CheckUnit{W("a第七段"), 7, {W("a第七段")}});
    run.units.Insert(CheckUnit{W("b第三段"), 3, {W("b第三段")}});
    run.units.Insert(CheckUnit{W("c第十二段"), 12, {W("c第十二段")}});
    // Without a template no report is made and the marked copy stays to be looked at.
    ReportOutcome result = Write(path, run, {0, 2}, ResultModel{}, m_work + "/missing.dm");
    EXPECT_FALSE(result.written);
    EXPECT_FALSE(testing::fs::exists(m_work + "/numbers_文章相似度检测报告.doc"));
    const std::string marked = m_work + "/numbers_抄袭比对.doc";
    ASSERT_TRUE(testing::fs::exists(marked));
    EXPECT_EQ(result.markedCopyPath, marked) << "the result says where the marked copy is";
    EXPECT_EQ(RedTexts(Inspect(marked)), (std::vector<std::string>{"第7段", "第12段"}));
    // The copy keeps the numbering it was marked by.
    EXPECT_EQ(word::OpenDocx(marked).paragraphs.size(), 12u);
}

TEST_F(ReportTest, ReplacesAnEarlierReport) {
    const std::string path = Copy("numbered.docx", "draft.docx");
    const std::string reportPath = m_work + "/draft_文章相似度检测报告.doc";
    std::ofstream(reportPath) << "an old report";
    Run run = ReadUnits(path);
    ReportOutcome result = Write(path, run, {0}, ResultModel{});
    ASSERT_TRUE(result.written) << result.error;
    EXPECT_TRUE(word::OpenDocx(reportPath).ok());
    std::vector<std::string> lines = Inspect(reportPath);
    // Headings and list paragraphs come over with their styles and numbering.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "P 0 第一条编号列表项的内容"), lines.end());
    EXPECT_EQ(RedTexts(lines).size(), 1u);
}

TEST_F(ReportTest, TheReadingStandsForTheDocumentWhileItIsUnchanged) {
    // Without a template the marked copy is saved from the package whose main part the
    // reading parsed: it is inflated again for it, numbering and all.
    const std::string kept = Copy("numbered.docx", "kept.docx");
    Run run = ReadUnits(kept);
    const std::size_t paragraphs = word::OpenDocx(kept).paragraphs.size();
    ReportOutcome result = Write(kept, run, {0}, ResultModel{}, m_work + "/missing.dm");
    EXPECT_FALSE(result.written);
    ASSERT_EQ(result.markedCopyPath, m_work + "/kept_抄袭比对.doc");
    EXPECT_EQ(RedTexts(Inspect(result.markedCopyPath)).size(), 1u);
    EXPECT_EQ(word::OpenDocx(result.markedCopyPath).paragraphs.size(), paragraphs);

    // A document replaced after its reading is read anew for the report.
    const std::string changed = Copy("basic.docx", "changed.docx");
    Run before = ReadUnits(changed);
    Copy("numbered.docx", "changed.docx");
    result = Write(changed, before, {}, ResultModel{});
    ASSERT_TRUE(result.written) << result.error;
    const std::vector<std::string> lines = Inspect(result.reportPath);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "P 0 第一条编号列表项的内容"), lines.end());

    // So is one replaced under the same size and modification time: moved over it, or
    // written over it in place with its time set back.
    auto save = [&](const std::string& text, const std::string& path) {
        ASSERT_TRUE(
            testing::MinimalPackage(testing::DocumentXml(testing::Paragraph(text))).Save(path));
    };
    for (const bool inPlace : {false, true}) {
        SCOPED_TRACE(inPlace ? "written in place" : "moved over it");
        const std::string path = m_work + "/same.docx";
        const std::string other = m_work + "/other.docx";
        save("读取时的第一段正文", path);
        Run read = ReadUnits(path);
        const auto time = testing::fs::last_write_time(path);
        save("报告时的第一段正文", other);
        ASSERT_EQ(testing::fs::file_size(other), testing::fs::file_size(path));
        if (inPlace) {
            std::ofstream(path, std::ios::binary | std::ios::trunc) << testing::ReadAll(other);
            testing::fs::remove(other);
        } else {
            testing::fs::rename(other, path);
        }
        testing::fs::last_write_time(path, time);
        result = Write(path, read, {}, ResultModel{});
        ASSERT_TRUE(result.written) << result.error;
        const std::vector<std::string> report = Inspect(result.reportPath);
        EXPECT_NE(std::find(report.begin(), report.end(), "P 0 报告时的第一段正文"), report.end());
        EXPECT_EQ(std::find(report.begin(), report.end(), "P 0 读取时的第一段正文"), report.end());
    }
}

// A document changed between its reading and the report is read anew; its flagged
// paragraphs are found again by their text, not taken for whatever now stands at their
// numbers.
TEST_F(ReportTest, AChangedDocumentIsMarkedWhereItsFlaggedTextsNowStand) {
    const struct {
        const char* name;
        std::vector<std::string> after;  // the paragraphs at the report
        std::vector<std::string> red;
    } cases[] = {
        {"a paragraph put before",
         {"新加的开头段落", "第一段正文内容", "第二段正文内容"},
         {"第二段正文内容"}},
        {"the flagged one gone", {"第一段正文内容", "换掉的第二段落"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = m_work + "/moved.docx";
        ASSERT_TRUE(
            testing::MinimalPackage(testing::DocumentXml(testing::Paragraph("第一段正文内容") +
                                                         testing::Paragraph("第二段正文内容")))
                .Save(path));
        Run run = ReadUnits(path);
        std::int32_t flagged = -1;
        for (std::size_t k = 0; k < run.units.size(); ++k)
            if (U8(run.units[k].paragraphText) == "第二段正文内容")
                flagged = static_cast<std::int32_t>(k);
        ASSERT_GE(flagged, 0);
        std::string body;
        for (const std::string& text : c.after) body += testing::Paragraph(text);
        ASSERT_TRUE(testing::MinimalPackage(testing::DocumentXml(body)).Save(path + ".new"));
        testing::fs::rename(path + ".new", path);
        ReportOutcome result = Write(path, run, {flagged}, ResultModel{});
        ASSERT_TRUE(result.written) << result.error;
        EXPECT_EQ(RedTexts(Inspect(result.reportPath)), c.red);
    }
}

// The document gone or spoilt between its reading and the report: the report still comes,
// and says that the full text is not in it.
TEST_F(ReportTest, ADocumentSpoiltBeforeTheReportIsSaidToBe) {
    const struct {
        const char* name;
        void (*spoil)(const std::string& path);
    } cases[] = {
        {"removed", [](const std::string& path) { testing::fs::remove(path); }},
        {"cut short", [](const std::string& path) { testing::fs::resize_file(path, 100); }},
        {"a folder now",
         [](const std::string& path) {
             testing::fs::remove(path);
             testing::fs::create_directory(path);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Copy("basic.docx", "spoilt.docx");
        Run run = ReadUnits(path);
        ASSERT_FALSE(run.units.empty());
        c.spoil(path);
        ReportOutcome result = Write(path, run, {0}, ResultModel{});
        ASSERT_TRUE(result.written) << result.error;
        EXPECT_EQ(result.warnings, std::vector<std::string>{kNoFullText});
        const std::vector<std::string> lines = Inspect(result.reportPath);
        EXPECT_NE(std::find(lines.begin(), lines.end(), std::string("P 0 ") + kNoFullText),
                  lines.end());
        EXPECT_TRUE(RedTexts(lines).empty());
        testing::fs::remove_all(path);
        testing::fs::remove(result.reportPath);
    }
}

TEST_F(ReportTest, ABlockedReportNameFailsCleanly) {
    const std::string path = Copy("basic.docx", "blocked.docx");
    const std::string reportPath = m_work + "/blocked_文章相似度检测报告.doc";
    testing::fs::create_directory(reportPath);  // something that cannot be replaced by a file
    Run run = ReadUnits(path);
    ReportOutcome result = Write(path, run, {1}, ResultModel{});
    EXPECT_FALSE(result.written);
    EXPECT_FALSE(result.error.empty());
    EXPECT_TRUE(testing::fs::is_directory(reportPath));
    for (const std::string& name : FilesIn(m_work))
        EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
}

TEST_F(ReportTest, AnUnmergeableMarkedCopyStillGivesTheSummary) {
    // A document whose content types carry a DTD: readable, markable, but refused when its
    // parts are carried into the report.
    word::Package doc;
    ASSERT_EQ(doc.Load(testing::Fixture("basic.docx")), word::ReadStatus::Ok);
    std::string types = *doc.Part("[Content_Types].xml");
    types.insert(types.find("<Types"), "<!DOCTYPE Types [<!ENTITY e \"e\">]>");
    doc.SetPart("[Content_Types].xml", types);
    const std::string path = m_work + "/odd.docx";
    ASSERT_TRUE(doc.Save(path));
    Run run = ReadUnits(path);
    ASSERT_EQ(run.units.size(), 7u);
    ReportOutcome result = Write(path, run, {0}, ResultModel{});
    ASSERT_TRUE(result.written) << result.error;
    EXPECT_NE(result.error.find("full text"), std::string::npos) << result.error;
    EXPECT_EQ(result.warnings, std::vector<std::string>{kNoFullText});
    std::vector<std::string> lines = Inspect(result.reportPath);
    EXPECT_NE(std::find(lines.begin(), lines.end(), std::string("P 0 ") + kNoFullText),
              lines.end());
    auto at = std::find(lines.begin(), lines.end(), "P 0 全文简明报告：");
    ASSERT_NE(at, lines.end());
    EXPECT_TRUE(RedTexts(lines).empty());
    EXPECT_EQ(FilesIn(m_work),
              (std::vector<std::string>{"odd.docx", "odd_文章相似度检测报告.doc"}));
}

TEST_F(ReportTest, AnEarlierMarkedCopyDoesNotStandInForAFailedOne) {
    // The document is read, then gone by the time of the report step; what an earlier run
    // left under the marked copy's name (the copy, or a link to one) must not give this
    // report its full text and red paragraphs.
    for (bool link : {false, true}) {
        SCOPED_TRACE(link ? "link" : "file");
        const std::string path = Copy("basic.docx", "moved.docx");
        Run run = ReadUnits(path);
        ASSERT_EQ(run.units.size(), 7u);
        const std::string stale = m_work + "/moved_抄袭比对.doc";
        const std::string earlierPath = link ? m_root + "/earlier.docx" : stale;
        testing::fs::copy_file(testing::Fixture("basic.docx"), earlierPath,
                               testing::fs::copy_options::overwrite_existing);
        {
            word::Package earlier;
            ASSERT_EQ(earlier.Load(earlierPath), word::ReadStatus::Ok);
            ASSERT_TRUE(word::ColourParagraphs(earlier, {3}, "FF0000"));
            ASSERT_TRUE(earlier.Save(earlierPath));
        }
        if (link) testing::fs::create_symlink(earlierPath, stale);
        testing::fs::remove(path);
        ReportOutcome result = Write(path, run, {0}, ResultModel{});
        ASSERT_TRUE(result.written) << result.error;
        std::vector<std::string> lines = Inspect(result.reportPath);
        auto at = std::find(lines.begin(), lines.end(), "P 0 全文简明报告：");
        ASSERT_NE(at, lines.end());
        EXPECT_EQ(std::find(lines.begin(), lines.end(), "P 0 第一章"), lines.end());
        EXPECT_TRUE(RedTexts(lines).empty());
        EXPECT_EQ(FilesIn(m_work), std::vector<std::string>{"moved_文章相似度检测报告.doc"});
        testing::fs::remove(result.reportPath);
    }
}

TEST_F(ReportTest, DotInAFolderNameKeepsTheReportBesideTheDocument) {
    testing::fs::create_directory(m_work + "/papers.old");
    const std::string path = m_work + "/papers.old/thesis";
    testing::fs::copy_file(testing::Fixture("basic.docx"), path);
    Run run = ReadUnits(path);
    ASSERT_EQ(run.units.size(), 7u);
    ReportOutcome result = Write(path, run, {}, ResultModel{});
    ASSERT_TRUE(result.written) << result.error;
    EXPECT_EQ(result.reportPath, path + "_文章相似度检测报告.doc");
    EXPECT_TRUE(testing::fs::exists(result.reportPath));
    EXPECT_EQ(FilesIn(m_work), std::vector<std::string>{"papers.old"});
    std::vector<std::string> lines = Inspect(result.reportPath);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "P 0 标题：thesis"), lines.end());
}

// The blocks after the full text: the figure without quotations and the reference list, the
// largest single source, each flagged paragraph's source and the chapters as a table and a
// native chart. Whatever the sources look like, the lines before them stay as they were.
class AnalysisBlocksTest : public ReportTest {
protected:
    struct Scored {
        float similarity = 0.0f;
        MatchSource source;
        WString passage;
    };
    // One score per piece, each the unit's; units not named score 0 against nothing.
    static ResultModel ModelFor(const Run& run, const std::map<std::string, Scored>& byText) {
        ResultModel model;
        for (std::size_t i = 0; i < run.units.size(); ++i) {
            const CheckUnit& unit = run.units[i];
            auto it = byText.find(U8(unit.paragraphText));
            const Scored scored = it == byText.end() ? Scored{} : it->second;
            model.unitSimilarities.push_back(scored.similarity);
            if (static_cast<double>(scored.similarity) >= kFlagThreshold)
                model.flaggedUnits.push_back(static_cast<std::int32_t>(i));
            for (std::size_t j = 0; j < unit.pieces.size(); ++j) {
                PieceScore score;
                score.unit = static_cast<std::int32_t>(i);
                score.piece = static_cast<std::int32_t>(j);
                score.similarity = scored.similarity;
                score.source = scored.source;
                score.passage = scored.passage;
                model.pieceScores.push_back(score);
            }
            if (scored.similarity > 0.01f) model.similarSources[unit.pieces[0]] = scored.similarity;
        }
        return model;
    }
    ReportOutcome WriteModel(const std::string& path, const Run& run, const ResultModel& model) {
        return Write(path, run, model.flaggedUnits, model);
    }
    // The lines from `first` (a whole line) up to, not including, the line `end`.
    static std::vector<std::string> Between(const std::vector<std::string>& lines,
                                            const std::string& first, const std::string& end) {
        auto a = std::find(lines.begin(), lines.end(), first);
        if (a == lines.end()) return {};
        auto b = std::find(a, lines.end(), end);
        return std::vector<std::string>(a, b);
    }
    static std::vector<std::string> Prefixed(const std::vector<std::string>& lines,
                                             const std::string& prefix) {
        std::vector<std::string> out;
        for (const std::string& l : lines)
            if (l.rfind(prefix, 0) == 0) out.push_back(l.substr(prefix.size()));
        return out;
    }
    // The chapter table as rows of four cells (the table after "章节相似度：").
    static std::vector<std::vector<std::string>> ChapterRows(
        const std::vector<std::string>& lines) {
        std::vector<std::vector<std::string>> rows;
        auto at = std::find(lines.begin(), lines.end(), "P 0 章节相似度：");
        if (at == lines.end()) return rows;
        std::vector<std::string> cells;
        for (++at; at != lines.end() && at->rfind("T ", 0) == 0; ++at)
            cells.push_back(at->substr(4));
        for (std::size_t i = 0; i + 4 <= cells.size(); i += 4)
            rows.push_back({cells[i], cells[i + 1], cells[i + 2], cells[i + 3]});
        return rows;
    }
    // Every chart's bars equal the table's rows: categories the chapter titles (a long one
    // cut to 23 characters and an ellipsis), values the similarities, then the copied
    // shares; the chart part is related from the main part with its content type.
    static void ExpectChartMatchesTable(const std::vector<std::string>& lines) {
        const auto rows = ChapterRows(lines);
        ASSERT_GE(rows.size(), 2u);
        EXPECT_EQ(rows[0],
                  (std::vector<std::string>{"章节", "检测字符数", "相似度", "文字复制比"}));
        EXPECT_NE(std::find(lines.begin(), lines.end(), "C 1"), lines.end());
        EXPECT_EQ(Prefixed(lines, "K "),
                  std::vector<std::string>{
                      "chart application/vnd.openxmlformats-officedocument.drawingml.chart+xml "
                      "/word/charts/chart1.xml"});
        EXPECT_EQ(Prefixed(lines, "KT "), std::vector<std::string>{"章节相似度（%）"});
        EXPECT_EQ(Prefixed(lines, "KS "),
                  (std::vector<std::string>{"相似度（%）", "文字复制比（%）"}));
        std::vector<std::string> expected;
        for (std::size_t column : {2, 3}) {
            for (std::size_t i = 1; i < rows.size(); ++i) {
                const std::string& percent = rows[i][column];
                ASSERT_EQ(percent.back(), '%') << percent;
                const WString title = W(rows[i][0]);
                const std::string label =
                    title.size() <= 24 ? rows[i][0] : U8(title.substr(0, 23)) + "…";
                expected.push_back(label + "\t" + percent.substr(0, percent.size() - 1));
            }
        }
        EXPECT_EQ(Prefixed(lines, "KP "), expected);
    }
};

const MatchSource kSourceX{u"丘陵茶园精准灌溉模型研究", u"https://x.example/tea?a=1&b=2"};
const MatchSource kSourceY{u"定时灌溉的弊端", u"papers/irrigation.txt"};
const MatchSource kSourceZ{u"老旧小区垃圾分类", u"http://z.example/"};

const char* const kPreface = "本文讨论丘陵茶园灌溉与社区治理中的问题。";
const char* const kCopied = "丘陵茶园地形起伏大，土壤含水量在坡顶与坡脚之间差异明显。";
const char* const kQuoted =
    "文献指出：“传统的定时灌溉方式容易造成局部积水和局部缺水并存”，本文对此作了检验。";
const char* const kOriginal = "这是作者自己写的一段原创文字，没有任何来源。";
const char* const kMethod = "值得注意的是，定时定点投放在老旧小区遇到的阻力最大。";
const char* const kReference1 = "[1] 王五. 丘陵茶园精准灌溉模型研究[J]. 农业工程学报, 2020.";
const char* const kReference2 = "[2] 赵六. 老旧小区生活垃圾分类研究[D]. 某大学, 2021.";

// The sources of the copied, quoted and reference paragraphs (X, Y, X again) and of the
// method paragraph (Z), as one bad-input case sets them.
struct SourceLookCase {
    const char* name;
    MatchSource x, y, z;
    std::vector<std::string> detailLines;  // "相似来源明细：" up to the empty line after it
    std::string largestLine;
};

void PrintTo(const SourceLookCase& c, std::ostream* os) {
    *os << c.name;
}

class SourceLookTest : public AnalysisBlocksTest,
                       public ::testing::WithParamInterface<SourceLookCase> {};

// chapters.docx: 20 characters before the first heading; 第一章 (6 + 28 + 41 + 8 + 22
// characters, its second body paragraph a quotation), 第二章 (6 + 26), 参考文献 (38 + 35).
TEST_P(SourceLookTest, FiguresAndLinesStayWhereTheyAre) {
    const SourceLookCase& c = GetParam();
    const std::string path = Copy("chapters.docx", "thesis.docx");
    Run run = ReadUnits(path);
    ASSERT_EQ(run.units.size(), 10u);
    ASSERT_EQ(run.outline.headings.size(), 4u);
    const ResultModel model =
        ModelFor(run, {{kCopied, {1.0f, c.x, u"丘陵茶园地形起伏大，<b>土壤</b>&amp;含水量"}},
                       {kQuoted, {1.0f, c.y, u"传统的定时灌溉方式"}},
                       {kOriginal, {0.2f, {}, u""}},
                       {kMethod, {0.8f, c.z, u""}},
                       {kReference1, {0.5f, c.x, u""}},
                       {kReference2, {0.5f, c.x, u""}}});
    ReportOutcome result = WriteModel(path, run, model);
    ASSERT_TRUE(result.written) << result.error;
    const std::vector<std::string> lines = Inspect(result.reportPath);

    // The summary and the source list keep their lines and places: (1 + 1 + 0.2 + 0.8 + 0.5
    // + 0.5) / 10 units; the copied share (28 + 41 + 26) / 230 characters; the sources in
    // the ordinal order of their texts.
    auto at = std::find(lines.begin(), lines.end(), "P 0 比对结果（相似度）：40.00%");
    ASSERT_NE(at, lines.end());
    ASSERT_GT(lines.end() - at, 36);
    EXPECT_EQ(at[1], "P 0 总文字复制比：41.30%");
    EXPECT_EQ(at[4], "P 0 标题：thesis");
    EXPECT_EQ(at[7], "P 0 过短未检测的段落：0");
    EXPECT_EQ(at[12], "P 0 相似资源列表：");
    EXPECT_EQ(
        std::vector<std::string>(at + 13, at + 19),
        (std::vector<std::string>{
            "P 0 1.相似度：50.00%篇名：《[1] 王五. 丘陵茶园精准灌溉模型研究[J]. 农业工程学报, "
            "2020.》",
            "P 0 2.相似度：50.00%篇名：《[2] 赵六. 老旧小区生活垃圾分类研究[D]. 某大学, 2021.》",
            std::string("P 0 3.相似度：100.00%篇名：《") + kCopied + "》",
            std::string("P 0 4.相似度：80.00%篇名：《") + kMethod + "》",
            std::string("P 0 5.相似度：100.00%篇名：《") + kQuoted + "》",
            std::string("P 0 6.相似度：20.00%篇名：《") + kOriginal + "》"}));
    for (int i = 19; i < 24; ++i) EXPECT_EQ(at[i], "P 0 ") << i;
    EXPECT_EQ(at[24], "P 0 全文简明报告：");
    // Then the full text, in document order with its red paragraphs, then the added blocks.
    EXPECT_EQ(
        std::vector<std::string>(at + 25, at + 36),
        (std::vector<std::string>{
            std::string("P 0 ") + kPreface, "P 0 第一章 绪论", std::string("P 1 ") + kCopied,
            std::string("P 1 ") + kQuoted, "P 0 1.1 研究背景", std::string("P 0 ") + kOriginal,
            "P 0 第二章 方法", std::string("P 1 ") + kMethod, "P 0 参考文献",
            std::string("P 0 ") + kReference1, std::string("P 0 ") + kReference2}));
    auto analysis = std::find(at, lines.end(), "P 0 检测结果分析：");
    ASSERT_NE(analysis, lines.end());
    EXPECT_GE(analysis - at, 36);

    // Without the quotation and the two references: (1 + 0.2 + 0.8) / 7 units.
    EXPECT_EQ(analysis[1], "P 0 去除引用后相似度：28.57%");
    EXPECT_EQ(analysis[2], c.largestLine);
    EXPECT_EQ(Between(lines, "P 0 相似来源明细：", "P 0 "), c.detailLines);

    // Each chapter's similarity is the mean of its units, so that, weighted by their units,
    // they make the overall figure: 第一章 (0 + 1 + 1 + 0 + 0.2) / 5, 第二章 (0 + 0.8) / 2;
    // beside it the flagged characters, 第一章 (28 + 41) / 105, 第二章 26 / 32.
    EXPECT_EQ(ChapterRows(lines),
              (std::vector<std::vector<std::string>>{{"章节", "检测字符数", "相似度", "文字复制比"},
                                                     {"前言部分", "20", "0.00%", "0.00%"},
                                                     {"第一章 绪论", "105", "44.00%", "65.71%"},
                                                     {"第二章 方法", "32", "40.00%", "81.25%"},
                                                     {"参考文献", "73", "50.00%", "0.00%"}}));
    ExpectChartMatchesTable(lines);
    // No address becomes a link, whatever its scheme.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "L 0"), lines.end());
}

const std::u16string kVeryLongTitle(3000, u'长');

INSTANTIATE_TEST_SUITE_P(
    Cases, SourceLookTest,
    ::testing::Values(
        // The flagged paragraphs' characters by the document their best piece came from,
        // of 230 checked characters: Y 41, X 28, Z 26; the references score 0.5 and add
        // nothing.
        SourceLookCase{
            "Plain",
            kSourceX,
            kSourceY,
            kSourceZ,
            {"P 0 相似来源明细：", "P 0 1.《定时灌溉的弊端》 文字复制比：17.83%（41字符）",
             "P 0 地址：papers/irrigation.txt",
             "P 0 2.《丘陵茶园精准灌溉模型研究》 文字复制比：12.17%（28字符）",
             "P 0 地址：https://x.example/tea?a=1&b=2",
             "P 0 3.《老旧小区垃圾分类》 文字复制比：11.30%（26字符）",
             "P 0 地址：http://z.example/"},
            "P 0 单篇最大文字复制比：17.83%（《定时灌溉的弊端》）"},
        // Blocks without a title or link: named plainly, no address line, and a source
        // nobody can name is no source document.
        SourceLookCase{
            "NoTitleOrLink",
            {},
            {u"", u"papers/irrigation.txt"},
            {u"只有标题", u""},
            {"P 0 相似来源明细：", "P 0 1.《papers/irrigation.txt》 文字复制比：17.83%（41字符）",
             "P 0 地址：papers/irrigation.txt", "P 0 2.《只有标题》 文字复制比：11.30%（26字符）"},
            "P 0 单篇最大文字复制比：17.83%（《papers/irrigation.txt》）"},
        // Markup, quotes and ampersands are text; characters XML cannot hold are dropped
        // and a broken surrogate becomes a replacement character.
        SourceLookCase{
            "MarkupAndControlCharacters",
            {u"<b>加粗</b> & “引号” <script>alert(1)</script>\u0001\uFFFE",
             u"http://x.example/?q=<em>&amp;\u0002"},
            {u"]]></w:t></w:r></w:p><w:p>注入\xD800", u"javascript:alert(1)"},
            {u"&lt;实体&gt;", u"file:///etc/passwd"},
            {"P 0 相似来源明细：",
             "P 0 1.《]]></w:t></w:r></w:p><w:p>注入\xEF\xBF\xBD》 文字复制比：17.83%（41字符）",
             "P 0 地址：javascript:alert(1)",
             "P 0 2.《<b>加粗</b> & “引号” <script>alert(1)</script>》 "
             "文字复制比：12.17%（28字符）",
             "P 0 地址：http://x.example/?q=<em>&amp;",
             "P 0 3.《&lt;实体&gt;》 文字复制比：11.30%（26字符）", "P 0 地址：file:///etc/passwd"},
            "P 0 单篇最大文字复制比：17.83%（《]]></w:t></w:r></w:p><w:p>注入\xEF\xBF\xBD》）"},
        SourceLookCase{
            "AVeryLongTitle",
            {kVeryLongTitle, u"http://x.example/"},
            kSourceY,
            kSourceZ,
            {"P 0 相似来源明细：", "P 0 1.《定时灌溉的弊端》 文字复制比：17.83%（41字符）",
             "P 0 地址：papers/irrigation.txt",
             "P 0 2.《" + U8(kVeryLongTitle) + "》 文字复制比：12.17%（28字符）",
             "P 0 地址：http://x.example/",
             "P 0 3.《老旧小区垃圾分类》 文字复制比：11.30%（26字符）",
             "P 0 地址：http://z.example/"},
            "P 0 单篇最大文字复制比：17.83%（《定时灌溉的弊端》）"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AnalysisBlocksTest, ADocumentWithoutHeadingsIsOneChapter) {
    const std::string path = Copy("basic.docx", "plain.docx");
    Run run = ReadUnits(path);
    ASSERT_EQ(run.units.size(), 7u);
    EXPECT_TRUE(run.outline.headings.empty());
    std::int64_t characters = 0;
    for (const CheckUnit& unit : run.units)
        if (!TooShortToCheck(unit)) characters += UnitCharacters(unit);
    ResultModel model;
    model.unitSimilarities = {0.9f, 0.1f, 0.8f, 0.75f, 0.0f, 0.2f, 0.4f};
    model.flaggedUnits = {0, 2, 3};
    ReportOutcome result = WriteModel(path, run, model);
    ASSERT_TRUE(result.written) << result.error;
    const std::vector<std::string> lines = Inspect(result.reportPath);
    // Unit 1 ("五个字符啊") is too short to check: six units.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "P 0 比对结果（相似度）：50.83%"), lines.end());
    // Nothing quoted, no reference list: the second figure is the first.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "P 0 去除引用后相似度：50.83%"), lines.end());
    // No piece was scored against a result: nothing to name.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "P 0 单篇最大文字复制比：0.00%"), lines.end());
    const auto rows = ChapterRows(lines);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1][0], "前言部分");
    EXPECT_EQ(rows[1][1], std::to_string(characters));
    ExpectChartMatchesTable(lines);
    // No source document can be named; the flagged paragraphs still stand in the comparison,
    // beside a source nobody knows.
    EXPECT_EQ(Between(lines, "P 0 相似来源明细：", "P 0 "),
              (std::vector<std::string>{"P 0 相似来源明细：", "P 0 无"}));
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "T 0 来源：《未知来源》"), 3);
}

TEST_F(AnalysisBlocksTest, AQuotationMarkNeverClosedQuotesNothing) {
    const std::string open = "他在文中写道：“这一句话一直没有写完，后面也再没有出现闭合的引号";
    const std::string other = "另一段完全由作者自己写成的文字，没有任何引号。";
    const std::string path = m_work + "/open.docx";
    ASSERT_TRUE(testing::MinimalPackage(
                    testing::DocumentXml(testing::Paragraph(open) + testing::Paragraph(other)))
                    .Save(path));
    Run run = ReadUnits(path);
    ASSERT_EQ(run.units.size(), 2u);
    const ResultModel model =
        ModelFor(run, {{open, {1.0f, kSourceX, u""}}, {other, {0.25f, kSourceZ, u""}}});
    ReportOutcome result = WriteModel(path, run, model);
    ASSERT_TRUE(result.written) << result.error;
    const std::vector<std::string> lines = Inspect(result.reportPath);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "P 0 比对结果（相似度）：62.50%"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "P 0 去除引用后相似度：62.50%"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "P 1 " + open), lines.end());
}

TEST_F(AnalysisBlocksTest, LibreOfficeDrawsTheTableAndTheChart) {
    const std::string path = Copy("chapters.docx", "drawn.docx");
    Run run = ReadUnits(path);
    ASSERT_EQ(run.units.size(), 10u);
    const ResultModel model = ModelFor(run, {{kCopied, {1.0f, kSourceX, u""}},
                                             {kQuoted, {1.0f, kSourceY, u""}},
                                             {kMethod, {0.8f, kSourceZ, u""}}});
    ReportOutcome result = WriteModel(path, run, model);
    ASSERT_TRUE(result.written) << result.error;
    // The chart's texts come out of the drawing with blanks between its glyphs: compare
    // without any.
    auto squeezed = [](const std::string& text) {
        std::string out;
        for (char c : text)
            if (c != ' ' && c != '\n') out.push_back(c);
        return out;
    };
    std::string all;
    std::vector<std::string> pages;
    for (const std::string& page : RenderPages(result.reportPath)) {
        pages.push_back(squeezed(page));
        all += pages.back();
    }
    for (const char* text :
         {"去除引用后相似度：", "单篇最大文字复制比：", "相似来源明细：",
          "地址：https://x.example/tea?a=1&b=2", "全文对照：", "原文段落", "相似来源",
          "章节相似度：", "检测字符数", "文字复制比", "第二章 方法", "81.25%",
          // the chart: its title, a bar's label and the axis's end
          "章节相似度（%）", "40.00", "81.25", "100"})
        EXPECT_NE(all.find(squeezed(text)), std::string::npos) << text;
    // A heading stays with its table and the table with its chart; a source's entry stays
    // on one page.
    auto pageOf = [&](const std::string& text) {
        for (std::size_t i = 0; i < pages.size(); ++i)
            if (pages[i].find(squeezed(text)) != std::string::npos) return static_cast<int>(i);
        return -1;
    };
    EXPECT_EQ(pageOf("章节相似度："), pageOf("检测字符数"));
    EXPECT_EQ(pageOf("检测字符数"), pageOf("章节相似度（%）"));
    EXPECT_EQ(pageOf("3.《老旧小区垃圾分类》"), pageOf("地址：http://z.example/"));
}

TEST_F(AnalysisBlocksTest, TheChartIsNeverFollowedByABlankPage) {
    // Reports whose one copied paragraph grows by about half a line of the comparison's
    // narrow column at a time, so that over the sweep the chart after it ends at every height of
    // its page, the foot included; all rendered by one LibreOffice run.
    std::vector<std::string> reports;
    for (int lines = 1; lines <= 80; ++lines) {
        std::string text = "第" + std::to_string(lines) + "段";
        while (W(text).size() < static_cast<std::size_t>(9 * lines)) text += "被抄袭的正文内容";
        const std::string path = m_work + "/sweep" + std::to_string(lines) + ".docx";
        ASSERT_TRUE(
            testing::MinimalPackage(testing::DocumentXml(testing::Paragraph(text))).Save(path));
        Run run = ReadUnits(path);
        ASSERT_EQ(run.units.size(), 1u);
        ReportOutcome result =
            WriteModel(path, run, ModelFor(run, {{text, {1.0f, kSourceX, u""}}}));
        ASSERT_TRUE(result.written) << result.error;
        const std::string docx = m_work + "/report" + std::to_string(lines) + ".docx";
        testing::fs::rename(result.reportPath, docx);
        reports.push_back(docx);
    }
    const std::string out = m_root + "/pdf";
    std::vector<std::string> args{
        "soffice",      "-env:UserInstallation=file://" + m_root + "/profile",
        "--headless",   "--norestore",
        "--convert-to", "pdf",
        "--outdir",     out};
    args.insert(args.end(), reports.begin(), reports.end());
    for (int attempt = 0; attempt < 2 && !testing::fs::exists(out + "/report80.pdf"); ++attempt)
        testing::RunTool(args);  // a fresh profile's first start may end without output
    for (std::size_t i = 1; i <= reports.size(); ++i) {
        const std::string pdf = out + "/report" + std::to_string(i) + ".pdf";
        ASSERT_TRUE(testing::fs::exists(pdf)) << pdf;
        std::string text = testing::RunTool({"pdftotext", pdf, "-"});
        while (!text.empty() && (text.back() == '\f' || text.back() == '\n')) text.pop_back();
        const std::size_t lastPage = text.rfind('\f');
        const std::string last = lastPage == std::string::npos ? text : text.substr(lastPage);
        EXPECT_NE(last.find("检测字符数"), std::string::npos)
            << "report of " << i << " lines ends on a page without the chapter table and chart";
    }
}

TEST_F(AnalysisBlocksTest, ManyChaptersAndALongHeadingStillFitTheChartOnItsPage) {
    // Thirty headings (direct outline level 0), one of them 150 characters long and one
    // empty, each over a paragraph.
    auto heading = [](const std::string& text) {
        return "<w:p><w:pPr><w:outlineLvl w:val=\"0\"/></w:pPr><w:r><w:t>" + text +
               "</w:t></w:r></w:p>";
    };
    std::string longTitle = "第7章 ";
    while (W(longTitle).size() < 150) longTitle += "非常长的章节标题";
    std::string body = testing::Paragraph("前言里的一段文字，没有任何标题。");
    for (int i = 1; i <= 30; ++i) {
        body += heading(i == 5 ? "" : i == 7 ? longTitle : "第" + std::to_string(i) + "章 讨论");
        body += testing::Paragraph("第" + std::to_string(i) + "章里作者自己写的一段正文内容。");
    }
    const std::string path = m_work + "/many.docx";
    ASSERT_TRUE(testing::MinimalPackage(testing::DocumentXml(body)).Save(path));
    Run run = ReadUnits(path);
    ASSERT_EQ(run.outline.headings.size(), 30u);
    ResultModel model;
    model.unitSimilarities.assign(run.units.size(), 0.5f);
    ReportOutcome result = WriteModel(path, run, model);
    ASSERT_TRUE(result.written) << result.error;
    const std::vector<std::string> lines = Inspect(result.reportPath);
    // The empty heading opens no chapter: its paragraph counts in chapter 4.
    const auto rows = ChapterRows(lines);
    ASSERT_EQ(rows.size(), 1u + 1u + 29u);
    EXPECT_EQ(rows[5][0], "第4章 讨论");
    EXPECT_EQ(rows[6][0], "第6章 讨论");
    EXPECT_EQ(
        std::stoi(rows[5][1]),
        std::stoi(rows[4][1]) + static_cast<int>(W("第5章里作者自己写的一段正文内容。").size()));
    EXPECT_EQ(rows[7][0], longTitle);
    ExpectChartMatchesTable(lines);

    // The chart is drawn whole on the last page: its title and its last bar's label.
    auto squeezed = [](const std::string& text) {
        std::string out;
        for (char c : text)
            if (c != ' ' && c != '\n') out.push_back(c);
        return out;
    };
    const std::vector<std::string> pages = RenderPages(result.reportPath);
    ASSERT_FALSE(pages.empty());
    const std::string last = squeezed(pages.back());
    EXPECT_NE(last.find("章节相似度（%）"), std::string::npos) << last;
    EXPECT_NE(last.find("第30章讨论"), std::string::npos) << last;
}

}  // namespace
}  // namespace orvanta

// The report step without Word: the marked copy and the report are WordprocessingML packages
// made by the document engine, saved under the .doc names (Word and LibreOffice open them by
// content). The user's clipboard is never touched: the marked copy's body is merged in place.
#include "orvanta/core/report/report_writer.h"

#include <unistd.h>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <set>

#include "common/platform.h"
#include "orvanta/core/document/reader.h"
#include "orvanta/core/report/report_problem.h"
#include "word/docx.h"
#include "word/editor.h"
#include "word/package.h"
#include "word/temporaries.h"

namespace orvanta {

namespace {

constexpr const char* kMarkedSuffix = "_抄袭比对.doc";
constexpr const char* kReportSuffix = "_文章相似度检测报告.doc";
constexpr const char* kRed = "FF0000";
constexpr std::size_t kHeaderKept = 10;
constexpr std::size_t kHeaderReplaced = 59;

// "%0.2f" of similarity x 100.0 without the C library's locale: a GUI process may run with a
// locale whose decimal separator is a comma, the report's figures never do.
WString Percent(float similarity) {
    char buffer[64];
    auto [end, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(similarity) * 100.0,
                      std::chars_format::fixed, 2);
    if (ec != std::errc()) return u"0.00%";
    return Utf8ToWide(std::string(buffer, end)) + u"%";
}

}  // namespace

namespace {

// A bar's label: a heading of a hundred characters would squeeze the bars into a sliver of
// the chart; the table above it keeps the whole heading.
constexpr std::size_t kChartLabelLength = 24;
WString ChartLabel(const WString& title) {
    if (title.size() <= kChartLabelLength) return title;
    std::size_t n = kChartLabelLength - 1;
    if (title[n - 1] >= 0xD800 && title[n - 1] <= 0xDBFF) --n;  // a pair goes whole
    return title.substr(0, n) + u"…";
}

// How a source is named in the report: its title, else its address, else plainly unknown.
WString SourceName(const MatchSource& source) {
    if (!source.title.empty()) return source.title;
    if (!source.url.empty()) return source.url;
    return u"未知来源";
}

// Said in the report and beside its path when the document's text cannot come into the
// report: it was deleted, cut short or replaced meanwhile, or its parts cannot be merged.
const char kNoFullTextText[] = "原文已无法读取或并入，报告中未包含全文";

const char16_t kFiguresBasisText[] =
    u"（相似度：各段平均，每段同权；文字复制比：标红段落字数占已检测字数）";

}  // namespace

WString DamagedPartText(word::StoryPart part) {
    switch (part) {
        case word::StoryPart::Footnotes:
            return u"原文的脚注已损坏，报告中未包含";
        case word::StoryPart::Endnotes:
            return u"原文的尾注已损坏，报告中未包含";
        case word::StoryPart::Comments:
            return u"原文的批注已损坏，报告中未包含";
        case word::StoryPart::Numbering:
            return u"原文的编号已损坏，报告中未包含";
        case word::StoryPart::Styles:
            return u"原文的样式已损坏，报告中未包含";
    }
    return {};
}

namespace {

// A text with its shared stretches marked, as the runs of one paragraph.
word::CellParagraph MarkedRuns(const WString& text,
                               const std::vector<std::pair<std::size_t, std::size_t>>& spans) {
    word::CellParagraph runs;
    std::size_t at = 0;
    for (const auto& [begin, end] : spans) {
        if (begin > at) runs.push_back({text.substr(at, begin - at), false});
        runs.push_back({text.substr(begin, end - begin), true});
        at = end;
    }
    if (at < text.size()) runs.push_back({text.substr(at), false});
    return runs;
}

// Every flagged paragraph, in document order, beside the passage of the source it was found
// in, with the wording they share marked on both sides.
std::string ComparisonTableXml(const ReportAnalysis& a) {
    std::vector<std::vector<word::TableCell>> rows;
    for (const SourceDetail& d : a.details) {
        const WString& passage = d.matchedText;
        word::TableCell left{
            {{FormatW("第%d段 相似度：", d.paragraphNumber) + Percent(d.similarity), false}},
            MarkedRuns(d.paragraphText, SharedStretches(d.paragraphText, passage))};
        word::TableCell right{{{u"来源：《" + SourceName(d.source) + u"》", false}}};
        if (!d.source.url.empty()) right.push_back({{u"地址：" + d.source.url, false}});
        right.push_back(passage.empty()
                            ? word::CellParagraph{{u"（搜索服务未给出相似文字）", false}}
                            : MarkedRuns(passage, SharedStretches(passage, d.paragraphText)));
        rows.push_back({std::move(left), std::move(right)});
    }
    constexpr int kHalf = (11906 - 2 * 1800) / 2;
    return word::MarkedTableXml({u"原文段落", u"相似来源"}, rows, {kHalf, kHalf});
}

// The blocks after the full text: the figure without quotations, the largest single source,
// the source documents with their shares, every flagged paragraph beside its source, and the
// chapters as a table and a chart. Addresses are plain text, never links, so nothing in
// the report opens a page by itself.
void AppendAnalysisBlocks(word::Package& report, const ReportAnalysis& a,
                          std::vector<word::BodyBlock>& lines) {
    lines.push_back(word::BodyBlock::KeptWithNext(u"检测结果分析："));
    lines.push_back(u"去除引用后相似度：" + Percent(a.similarityExcludingQuotes));
    WString largest = u"单篇最大文字复制比：" + Percent(a.largest.share);
    if (a.largest.share > 0.0f) largest += u"（《" + SourceName(a.largest.source) + u"》）";
    lines.push_back(largest);
    lines.push_back(u"");
    lines.push_back(word::BodyBlock::KeptWithNext(u"相似来源明细："));
    if (a.sourceDocuments.empty()) lines.push_back(u"无");
    int k = 1;
    for (const SourceDocument& d : a.sourceDocuments) {
        WString entry = FormatW("%d.《", k++) + SourceName(d.source) + u"》 文字复制比：" +
                        Percent(d.share) +
                        FormatW("（%lld字符）", static_cast<long long>(d.characters));
        if (d.source.url.empty()) {
            lines.push_back(entry);
        } else {
            // An entry's lines stay on one page.
            lines.push_back(word::BodyBlock::KeptWithNext(entry));
            lines.push_back(u"    地址：" + d.source.url);
        }
    }
    lines.push_back(u"");
    lines.push_back(word::BodyBlock::KeptWithNext(u"全文对照："));
    if (a.details.empty())
        lines.push_back(u"无");
    else
        lines.push_back(word::BodyBlock::Xml(ComparisonTableXml(a)));
    lines.push_back(u"");
    // The heading, the table and the chart of the same figures stay on one page.
    lines.push_back(word::BodyBlock::KeptWithNext(u"章节相似度："));
    std::vector<std::vector<WString>> rows{{u"章节", u"检测字符数", u"相似度", u"文字复制比"}};
    word::BarChart chart;
    chart.title = u"章节相似度（%）";
    chart.seriesName = u"相似度（%）";
    chart.moreSeries.push_back({u"文字复制比（%）", {}});
    for (const ChapterFigure& c : a.chapters) {
        rows.push_back({c.title, Utf8ToWide(std::to_string(c.characters)), Percent(c.similarity),
                        Percent(c.copiedShare)});
        chart.categories.push_back(ChartLabel(c.title));
        chart.values.push_back(static_cast<double>(c.similarity) * 100.0);
        chart.moreSeries[0].values.push_back(static_cast<double>(c.copiedShare) * 100.0);
    }
    lines.push_back(word::BodyBlock::Xml(word::TableXml(rows, true)));
    // The text width of the template's page (A4, 1800-twip margins), in EMU; the height
    // stays under its text height (1440-twip margins) less two lines, as a taller drawing is
    // cut off and pushes what follows onto a page of its own.
    constexpr std::int64_t kWidth = (11906 - 2 * 1800) * 635;
    constexpr std::int64_t kMaxHeight = (16838 - 2 * 1440 - 2 * 360) * 635;
    const std::int64_t height = std::min<std::int64_t>(
        kMaxHeight, 1200000 + 560000 * static_cast<std::int64_t>(a.chapters.size()));
    const word::Result<std::string> chartXml = word::AddBarChart(report, chart, kWidth, height);
    if (chartXml) lines.push_back(word::BodyBlock::Xml(chartXml.value()));
}

}  // namespace

ReportNames DeriveReportNames(const std::string& documentPath) {
    ReportNames names;
    const std::size_t slash = LastPathSeparator(documentPath);
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    std::size_t dot = documentPath.rfind('.');
    // Only a dot inside the file name, after its first character, starts an extension.
    if (dot == std::string::npos || dot <= nameStart) dot = documentPath.size();
    names.base = documentPath.substr(0, dot);
    names.title = Utf8ToWide(documentPath.substr(nameStart, dot - nameStart));
    names.markedCopyPath = names.base + kMarkedSuffix;
    names.reportPath = names.base + kReportSuffix;
    return names;
}

std::string DefaultTemplatePath() {
    return GetModuleDir() + "/orvanta.dm";
}

WString MakeReportNumber(const std::tm* localTime, unsigned draw) {
    char stamp[32] = "";
    int weekday = 0;
    if (localTime) {
        std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", localTime);
        weekday = localTime->tm_wday + 1;
    }
    const unsigned a = draw % 98;
    char random[8];
    std::snprintf(random, sizeof random, a > 8 ? "%u" : "0%u", a + 1);
    return FormatW("VIP%s%d%s", stamp, weekday, random);
}

WString MakeReportNumber() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    const bool ok = localtime_r(&now, &local) != nullptr;
    // Freshly seeded from the millisecond tick, as each report number is drawn once.
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    std::minstd_rand generator(static_cast<std::minstd_rand::result_type>(ms.count()));
    return MakeReportNumber(ok ? &local : nullptr, static_cast<unsigned>(generator()));
}

namespace {

// The numbers of `marked`'s paragraphs in `docxPath`, a document changed since they were
// read: each at its old number while its text still stands there, else at the first
// paragraph of its text; one the document no longer has is left out.
std::set<std::int32_t> NumbersByText(const MarkedParagraphMap& marked,
                                     const std::string& docxPath) {
    std::set<std::int32_t> numbers;
    const word::MainStory story = word::OpenDocx(docxPath);
    if (!story.ok()) return numbers;
    const std::size_t count = std::min<std::size_t>(story.paragraphs.size(), INT32_MAX);
    std::vector<WString> texts(count);
    std::map<WString, std::int32_t> first;
    for (std::size_t i = 0; i < count; ++i) {
        const word::Paragraph& p = story.paragraphs[i];
        if (p.hasInlineShape || p.inTable) continue;  // as the reading skips them
        texts[i] = TrimWhiteSpace(p.text);
        first.emplace(texts[i], static_cast<std::int32_t>(i + 1));
    }
    for (const auto& [number, text] : marked) {
        if (number >= 1 && static_cast<std::size_t>(number) <= count && texts[number - 1] == text)
            numbers.insert(number);
        else if (auto at = first.find(text); at != first.end())
            numbers.insert(at->second);
    }
    return numbers;
}

}  // namespace

std::set<std::int32_t> MarkedCopyWriter::ParagraphNumbers() const {
    if (m_renumbered) return *m_renumbered;
    std::set<std::int32_t> numbers;
    if (m_marked)
        for (const auto& entry : *m_marked) numbers.insert(entry.first);
    return numbers;
}

bool MarkedCopyWriter::BuildMarkedCopy(word::Package& package, bool colour) {
    m_error.clear();
    DocxSource source = AcquireDocx(m_documentPath);
    if (!source.ok) {
        m_error = source.error;
        ShowAcquireMessage(source, m_messages);
        return false;
    }
    // The reading's tree stands for the main part only while the file is the one it read.
    m_mainPart.reset();
    m_stylesPart.reset();
    m_renumbered.reset();
    std::shared_ptr<ReadDocument> reading = std::move(m_reading);
    const bool unchanged = reading && reading->docxPath == source.docxPath &&
                           !reading->stamp.empty() &&
                           ConversionStamp(source.docxPath) == reading->stamp;
    if (!colour && unchanged && reading->mainPart) {
        m_mainPart = std::move(reading->mainPart);
        m_stylesPart = std::move(reading->stylesPart);
    }
    if (reading && !unchanged && m_marked != nullptr)
        m_renumbered = NumbersByText(*m_marked, source.docxPath);
    reading.reset();
    // Read already: only the parts the merge asks for are inflated again.
    word::ReadStatus status = package.Load(source.docxPath, {}, m_mainPart != nullptr);
    if (status != word::ReadStatus::Ok) {
        m_mainPart.reset();
        m_stylesPart.reset();
        m_error = package.error();
        return false;
    }
    if (!colour) return true;
    const word::Status coloured = word::ColourParagraphs(package, ParagraphNumbers(), kRed);
    if (!coloured) m_error = coloured.message();
    return coloured.ok();
}

ReportOutcome ReportWriter::WriteReport(const ReportNames& names, const SimilarSourceMap& sources,
                                        float similarity, std::int32_t sentenceCount,
                                        std::int32_t length) {
    ReportOutcome result;
    result.reportPath = names.reportPath;
    const std::string templatePath =
        m_templatePath.empty() ? DefaultTemplatePath() : m_templatePath;

    word::Package report;
    word::Status made;
    if (report.Load(templatePath) != word::ReadStatus::Ok ||
        !(made = word::MakeDocumentFromTemplate(report))) {
        // No report; the marked copy stays, as when Word makes no document from the template.
        result.problem = DiagnoseTemplateProblem(templatePath, made.message());
        result.error = "the report template cannot be used: " + templatePath;
        return result;
    }

    std::time_t now = std::time(nullptr);
    std::tm local{};
    char timeLine[64] = "";
    if (localtime_r(&now, &local))
        std::strftime(timeLine, sizeof timeLine, "%Y-%m-%d %H:%M:%S", &local);
    const WString number = MakeReportNumber();

    const WString identification = u"ID: " + number + u"   " + Utf8ToWide(m_siteUrl) + u"    /";
    if (const word::Status filled =
            word::FillHeaderLine(report, kHeaderKept, kHeaderReplaced, identification);
        !filled)
        result.error = filled.message();  // the body is still worth having

    word::Package loaded;
    const word::Package* marked = m_marked;
    if (!m_markedGiven && loaded.Load(names.markedCopyPath) == word::ReadStatus::Ok)
        marked = &loaded;
    // What of the thesis cannot come along is said in the report, not dropped in silence.
    if (marked != nullptr) {
        const bool stylesParsed = marked == m_marked && m_markedStyles != nullptr;
        for (word::StoryPart part : word::DamagedStoryParts(*marked, stylesParsed))
            result.warnings.push_back(WideToUtf8(DamagedPartText(part)));
    } else {
        result.warnings.push_back(kNoFullTextText);
    }

    std::vector<word::BodyBlock> lines;
    lines.push_back(Utf8ToWide("比对结果（相似度）：") + Percent(similarity));
    if (m_analysis != nullptr) {
        lines.push_back(u"总文字复制比：" + Percent(m_analysis->copiedShare));
        lines.push_back(kFiguresBasisText);
    }
    lines.push_back(Utf8ToWide("编号：") + number);
    lines.push_back(Utf8ToWide("标题：") + names.title);
    lines.push_back(FormatW("长度：%u字符(不计空格)", static_cast<unsigned>(length)));
    lines.push_back(FormatW("句子数：%u句", static_cast<unsigned>(sentenceCount)));
    if (m_analysis != nullptr)
        lines.push_back(FormatW("过短未检测的段落：%d", m_analysis->unitsTooShort));
    lines.push_back(Utf8ToWide("时间：") + Utf8ToWide(timeLine));
    lines.push_back(Utf8ToWide("对比库：学术期刊、学位论文、会议论文、互联网资源"));
    const std::size_t warningsAt = lines.size();
    for (const std::string& warning : result.warnings) lines.push_back(Utf8ToWide(warning));
    lines.push_back(u"");
    lines.push_back(u"");
    lines.push_back(Utf8ToWide("相似资源列表："));
    int k = 1;
    for (const auto& [piece, value] : sources) {
        lines.push_back(FormatW("%d.相似度：", k++) + Percent(value) + Utf8ToWide("篇名：《") +
                        piece + u"》");
    }
    for (int i = 0; i < 4; ++i) lines.push_back(u"");
    // The full text starts a section of its own on the thesis's page; the report's blocks
    // before it keep the template's.
    lines.push_back(word::BodyBlock::SectionEnd());
    lines.push_back(Utf8ToWide("全文简明报告："));
    // The added figures follow the full text, so the summary, the source list and the full
    // text keep their places.
    std::vector<word::BodyBlock> trailing;
    if (m_analysis != nullptr) AppendAnalysisBlocks(report, *m_analysis, trailing);

    bool haveMarked = marked != nullptr;
    word::Package filled = report;
    if (const word::Status inserted = word::InsertBlocksAtBookmark(
            filled, "start", lines, marked, &trailing, marked == m_marked ? m_colour : nullptr,
            marked == m_marked ? m_markedMain : nullptr,
            marked == m_marked ? m_markedStyles : nullptr);
        !inserted) {
        if (!haveMarked) {
            result.error = inserted.message();
            result.problem = {ReportProblemKind::Other, names.reportPath, inserted.message()};
            return result;
        }
        // A marked copy that cannot be merged still leaves a report with its summary.
        result.error = "the full text could not be inserted: " + inserted.message();
        haveMarked = false;
        lines.insert(
            lines.begin() + static_cast<std::ptrdiff_t>(warningsAt + result.warnings.size()),
            Utf8ToWide(kNoFullTextText));
        result.warnings.push_back(kNoFullTextText);
        filled = report;
        if (const word::Status summary =
                word::InsertBlocksAtBookmark(filled, "start", lines, nullptr, &trailing);
            !summary) {
            result.error = summary.message();
            result.problem = {ReportProblemKind::Other, names.reportPath, summary.message()};
            return result;
        }
    }
    report = std::move(filled);
    if (const word::Status saved = report.Save(names.reportPath); !saved) {
        result.error = saved.message();
        result.problem = DiagnoseSaveProblem(names.reportPath, saved.message());
        return result;
    }
    ::unlink(names.markedCopyPath.c_str());
    if (!haveMarked && result.error.empty())
        result.error = "the marked copy was missing; the full text is left out";
    result.written = true;
    return result;
}

ReportOutcome WriteCheckReports(const ReportInputs& inputs, const ResultModel& results,
                                MessagePort* messages) {
    MarkedParagraphMap marked;
    if (inputs.unitList) {
        std::set<std::int32_t> flagged(results.flaggedUnits.begin(), results.flaggedUnits.end());
        std::int32_t k = 0;
        for (const CheckUnit& unit : *inputs.unitList) {
            if (flagged.count(k)) marked.emplace(unit.paragraphNumber, unit.paragraphText);
            ++k;
        }
    }
    // Temporary names an interrupted save of an earlier check left beside the document.
    const ReportNames names =
        inputs.names.reportPath.empty() ? DeriveReportNames(inputs.documentPath) : inputs.names;
    word::RemoveStaleTemporaries(names.reportPath);
    word::RemoveStaleTemporaries(names.markedCopyPath);
    MarkedCopyWriter markedWriter;
    markedWriter.SetDocument(inputs.documentPath, &marked);
    markedWriter.SetMessagePort(messages);
    if (inputs.unitList) markedWriter.SetReading(inputs.unitList->TakeReading());
    // The marked copy goes into the report from memory, coloured as the merge parses it: the
    // document's text is parsed and packed once. The report is attempted in any case. A
    // marked copy left by an earlier run must not stand in for this run's: its red paragraphs
    // belong to another check.
    const std::string& markedCopyPath = names.markedCopyPath;
    word::Package markedCopy;
    const bool haveMarked = markedWriter.BuildMarkedCopy(markedCopy, /*colour=*/false);
    const word::ParagraphColour red{markedWriter.ParagraphNumbers(), kRed};
    if (!haveMarked) {
        std::error_code ec;
        const auto status = std::filesystem::symlink_status(markedCopyPath, ec);
        if (std::filesystem::exists(status) && !std::filesystem::is_directory(status))
            std::filesystem::remove(markedCopyPath, ec);
    }

    const float similarity = OverallSimilarity(results.unitSimilarities, inputs.unitList);
    ReportWriter reportWriter;
    ReportAnalysis analysis;
    if (inputs.unitList) {
        static const DocumentOutline kNoHeadings;
        analysis = AnalyseResults(*inputs.unitList, results,
                                  inputs.outline != nullptr ? *inputs.outline : kNoHeadings);
        reportWriter.SetAnalysis(&analysis);
    }
    reportWriter.SetTemplatePath(inputs.templatePath);
    reportWriter.SetSiteUrl(inputs.siteUrl);
    reportWriter.SetMessagePort(messages);
    reportWriter.SetMarkedCopy(haveMarked ? &markedCopy : nullptr, &red, markedWriter.MainPart(),
                               markedWriter.StylesPart());
    ReportOutcome result =
        reportWriter.WriteReport(names, results.similarSources, similarity, inputs.totalPieceCount,
                                 inputs.documentCharCount);
    // Without a report the marked copy stays on disk, as when no report can be made from the
    // template.
    if (!result.written && haveMarked) {
        word::Status kept = word::ColourParagraphs(markedCopy, red.numbers, kRed);
        if (kept) kept = markedCopy.Save(markedCopyPath);
        if (kept)
            result.markedCopyPath = markedCopyPath;
        else if (result.error.empty())
            result.error = kept.message();
    }
    if (!markedWriter.error().empty() && result.error.empty()) result.error = markedWriter.error();
    ReleaseConvertedDocx(inputs.documentPath);
    return result;
}

ReportOutcome WriteCheckReports(const RunState& run, const ResultModel& results,
                                MessagePort* messages, const std::string& templatePath) {
    ReportInputs inputs;
    inputs.documentPath = run.documentPath;
    inputs.names = run.reportNames;
    inputs.siteUrl = run.siteUrl;
    inputs.unitList = run.unitList;
    inputs.outline = run.outline;
    inputs.totalPieceCount = run.totalPieceCount;
    inputs.documentCharCount = run.documentCharCount;
    inputs.templatePath = templatePath;
    return WriteCheckReports(inputs, results, messages);
}

}  // namespace orvanta

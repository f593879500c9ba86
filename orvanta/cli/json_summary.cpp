#include "orvanta/cli/json_summary.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/text.h"
#include "orvanta/core/report/analysis.h"
#include "orvanta/core/report/report_problem.h"

namespace orvanta::cli {
namespace {

using Json = nlohmann::ordered_json;

// Similarities go out with four decimals, as a number.
double Rounded(float v) {
    return std::round(static_cast<double>(v) * 10000.0) / 10000.0;
}

// The length of the well-formed UTF-8 sequence at `at` (shortest form, no surrogates, at
// most U+10FFFF); 0 when the byte there begins none.
std::size_t Utf8SequenceAt(std::string_view s, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char c = byte(at);
    if (c < 0x80) return 1;
    std::size_t n = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) low = 0xA0;
        if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) low = 0x90;
        if (c == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (s.size() - at < n || byte(at + 1) < low || byte(at + 1) > high) return 0;
    for (std::size_t k = 2; k < n; ++k)
        if ((byte(at + k) & 0xC0) != 0x80) return 0;
    return n;
}

// A JSON string. Bytes that are not UTF-8 (a file name is bytes, whatever the locale) are
// written as the lone surrogates U+DC80..U+DCFF, the escape Python's file-system encoding
// uses: os.fsencode() of the decoded string gives the file's name back byte for byte.
void AppendString(std::string& out, std::string_view s) {
    static const char kHex[] = "0123456789abcdef";
    out.push_back('"');
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = Utf8SequenceAt(s, i);
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (n == 0) {
            out += "\\udc";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
            ++i;
            continue;
        }
        if (n > 1) {
            out.append(s.substr(i, n));
        } else if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        } else if (c < 0x20) {
            switch (c) {
                case '\b':
                    out += "\\b";
                    break;
                case '\f':
                    out += "\\f";
                    break;
                case '\n':
                    out += "\\n";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                case '\t':
                    out += "\\t";
                    break;
                default:
                    out += "\\u00";
                    out.push_back(kHex[c >> 4]);
                    out.push_back(kHex[c & 15]);
            }
        } else {
            out.push_back(static_cast<char>(c));
        }
        i += n;
    }
    out.push_back('"');
}

void AppendValue(std::string& out, const Json& value) {
    if (value.is_string()) {
        AppendString(out, value.get_ref<const std::string&>());
    } else if (value.is_object()) {
        out.push_back('{');
        bool first = true;
        for (const auto& [key, item] : value.items()) {
            if (!first) out.push_back(',');
            first = false;
            AppendString(out, key);
            out.push_back(':');
            AppendValue(out, item);
        }
        out.push_back('}');
    } else if (value.is_array()) {
        out.push_back('[');
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (i > 0) out.push_back(',');
            AppendValue(out, value[i]);
        }
        out.push_back(']');
    } else {
        out += value.dump();
    }
}

// One object per line.
std::string JsonLine(const Json& value) {
    std::string out;
    AppendValue(out, value);
    out.push_back('\n');
    return out;
}

void PrintText(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

}  // namespace

std::string FormatSummary(RunController& controller, const std::string& document, bool json) {
    const std::optional<ReportOutcome>& report = controller.LastReport();
    std::string reportPath = report && report->written ? report->reportPath : std::string();
    const ResultModel& results = controller.LastResults();
    const CheckUnitList& units = controller.Units();
    const ReportAnalysis& analysis = controller.LastAnalysis();
    if (!json) {
        char line[128];
        std::string text = document + "\n";
        std::snprintf(line, sizeof line, "  相似度：%0.2f%%\n",
                      static_cast<double>(controller.LastSimilarity()) * 100.0);
        text += line;
        std::snprintf(line, sizeof line, "  总文字复制比：%0.2f%%\n",
                      static_cast<double>(analysis.copiedShare) * 100.0);
        text += line;
        if (analysis.unitsTooShort > 0) {
            std::snprintf(line, sizeof line, "  过短未检测的段落：%d\n", analysis.unitsTooShort);
            text += line;
        }
        std::snprintf(line, sizeof line, "  去除引用后相似度：%0.2f%%\n",
                      static_cast<double>(analysis.similarityExcludingQuotes) * 100.0);
        text += line;
        std::snprintf(line, sizeof line, "  单篇最大文字复制比：%0.2f%%",
                      static_cast<double>(analysis.largest.share) * 100.0);
        text += line;
        if (analysis.largest.share > 0.0f) {
            const MatchSource& s = analysis.largest.source;
            text += "（《" + WideToUtf8(s.title.empty() ? s.url : s.title) + "》）";
        }
        text += "\n";
        if (report)
            for (const std::string& w : report->warnings) text += "  " + w + "\n";
        if (!reportPath.empty()) {
            text += "  报告：" + reportPath + "\n";
        } else {
            // What happened and why in the user's language, then the code and the system's words.
            if (report && report->problem.kind != ReportProblemKind::None)
                text += "  报告未能生成：" + ReportProblemText(report->problem) + "（" +
                        ReportProblemSummary(report->problem) + "）\n";
            else
                text +=
                    "  报告未能生成：" +
                    (report && !report->error.empty() ? report->error
                                                      : std::string("the report was not written")) +
                    "\n";
            if (report && !report->markedCopyPath.empty())
                text += "  标红副本：" + report->markedCopyPath + "\n";
            // The scores stay in the resume journal: the next check only writes the report.
            text += "  比对结果已保留：问题解决后以 --resume 再次检测即可生成报告，无需重新比对\n";
        }
        return text;
    }
    const std::set<std::int32_t> flagged(results.flaggedUnits.begin(), results.flaggedUnits.end());

    Json out = Json::object();
    out["document"] = document;
    out["report"] = reportPath.empty() ? Json(nullptr) : Json(reportPath);
    if (reportPath.empty()) {
        // A short code and the system's reason ("no-space: No space left on device").
        out["error"] = report && report->problem.kind != ReportProblemKind::None
                           ? ReportProblemSummary(report->problem)
                       : report && !report->error.empty()
                           ? report->error
                           : std::string("the report was not written");
        // The flagged paragraphs in red, left beside the document in place of the report.
        if (report && !report->markedCopyPath.empty()) out["marked_copy"] = report->markedCopyPath;
    }
    out["similarity"] = Rounded(controller.LastSimilarity());
    out["pieces"] = controller.LastPieceCount();
    out["length"] = static_cast<std::uint32_t>(controller.LastCharCount());
    std::map<std::int32_t, const SourceDetail*> detailOf;
    for (const SourceDetail& d : analysis.details) detailOf.emplace(d.paragraphNumber, &d);
    Json unitList = Json::array();
    std::vector<std::int32_t> flaggedParagraphs;
    for (std::size_t i = 0; i < units.size(); ++i) {
        const bool isFlagged = flagged.count(static_cast<std::int32_t>(i)) != 0;
        const float s = i < results.unitSimilarities.size() ? results.unitSimilarities[i] : 0.0f;
        Json unit = {{"index", i},
                     {"paragraph", units[i].paragraphNumber},
                     {"similarity", Rounded(s)},
                     {"flagged", isFlagged},
                     {"checked", !TooShortToCheck(units[i])}};
        if (isFlagged) {
            auto it = detailOf.find(units[i].paragraphNumber);
            const SourceDetail none;
            const SourceDetail& detail = it != detailOf.end() ? *it->second : none;
            unit["title"] = WideToUtf8(detail.source.title);
            unit["url"] = WideToUtf8(detail.source.url);
            unit["passage"] = WideToUtf8(detail.matchedText);
            flaggedParagraphs.push_back(units[i].paragraphNumber);
        }
        unitList.push_back(std::move(unit));
    }
    out["units"] = std::move(unitList);
    std::sort(flaggedParagraphs.begin(), flaggedParagraphs.end());
    out["flagged_paragraphs"] = flaggedParagraphs;
    // A piece text that occurs again keeps its first similarity, and so its first source.
    std::map<WString, const MatchSource*> sourceOf;
    for (const PieceScore& p : results.pieceScores) {
        if (p.unit < 0 || static_cast<std::size_t>(p.unit) >= units.size()) continue;
        const auto& pieces = units[static_cast<std::size_t>(p.unit)].pieces;
        if (p.piece < 0 || static_cast<std::size_t>(p.piece) >= pieces.size()) continue;
        sourceOf.emplace(pieces[static_cast<std::size_t>(p.piece)], &p.source);
    }
    Json sources = Json::array();
    for (const auto& [text, s] : results.similarSources) {
        auto it = sourceOf.find(text);
        sources.push_back({{"text", WideToUtf8(text)},
                           {"similarity", Rounded(s)},
                           {"title", it != sourceOf.end() ? WideToUtf8(it->second->title) : ""},
                           {"url", it != sourceOf.end() ? WideToUtf8(it->second->url) : ""}});
    }
    out["sources"] = std::move(sources);
    out["similarity_excluding_quotes"] = Rounded(analysis.similarityExcludingQuotes);
    out["copied_share"] = Rounded(analysis.copiedShare);
    out["units_too_short"] = analysis.unitsTooShort;
    auto sourceDocument = [](const SourceDocument& d) {
        return Json{{"title", WideToUtf8(d.source.title)},
                    {"url", WideToUtf8(d.source.url)},
                    {"characters", d.characters},
                    {"share", Rounded(d.share)}};
    };
    Json documents = Json::array();
    for (const SourceDocument& d : analysis.sourceDocuments) documents.push_back(sourceDocument(d));
    out["source_documents"] = std::move(documents);
    out["largest_single_source"] = sourceDocument(analysis.largest);
    Json chapters = Json::array();
    for (const ChapterFigure& c : analysis.chapters) {
        chapters.push_back({{"title", WideToUtf8(c.title)},
                            {"characters", c.characters},
                            {"units", c.units},
                            {"similarity", Rounded(c.similarity)},
                            {"copied_share", Rounded(c.copiedShare)}});
    }
    out["chapters"] = std::move(chapters);
    Json warnings = Json::array();
    if (report)
        for (const std::string& w : report->warnings) warnings.push_back(w);
    out["warnings"] = std::move(warnings);
    return JsonLine(out);
}

std::string FormatRunFailure(const std::string& error) {
    return JsonLine({{"document", nullptr}, {"report", nullptr}, {"error", error}});
}

std::string FormatFailure(const std::string& document, const std::string& error, bool json) {
    if (json) return JsonLine({{"document", document}, {"report", nullptr}, {"error", error}});
    return document + "\n  " + error + "\n";
}

void PrintSummary(RunController& controller, const std::string& document, bool json) {
    PrintText(FormatSummary(controller, document, json));
}

void PrintFailure(const std::string& document, const std::string& error, bool json) {
    PrintText(FormatFailure(document, error, json));
}

}  // namespace orvanta::cli

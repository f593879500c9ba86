#include "orvanta/cli/json_summary.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/text.h"
#include "orvanta/core/report/analysis.h"

namespace orvanta::cli {
namespace {

using Json = nlohmann::ordered_json;

// Similarities go out with four decimals, as a number.
double Rounded(float v) {
    return std::round(static_cast<double>(v) * 10000.0) / 10000.0;
}

// One object per line. A path that is not valid UTF-8 is printed with replacement characters
// rather than ending the program.
std::string JsonLine(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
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
    const ReportAnalysis analysis = AnalyseResults(units, results, controller.Outline());
    if (!json) {
        char line[128];
        std::string text = document + "\n";
        std::snprintf(line, sizeof line, "  相似度：%0.2f%%\n",
                      static_cast<double>(controller.LastSimilarity()) * 100.0);
        text += line;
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
        if (!reportPath.empty()) {
            text += "  报告：" + reportPath + "\n";
        } else {
            text += "  报告未能生成：" +
                    (report && !report->error.empty() ? report->error
                                                      : std::string("the report was not written")) +
                    "\n";
            if (report && !report->markedCopyPath.empty())
                text += "  标红副本：" + report->markedCopyPath + "\n";
        }
        return text;
    }
    const std::set<std::int32_t> flagged(results.flaggedUnits.begin(), results.flaggedUnits.end());

    Json out = Json::object();
    out["document"] = document;
    out["report"] = reportPath.empty() ? Json(nullptr) : Json(reportPath);
    if (reportPath.empty()) {
        out["error"] = report && !report->error.empty() ? report->error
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
                     {"flagged", isFlagged}};
        if (isFlagged) {
            auto it = detailOf.find(units[i].paragraphNumber);
            const MatchSource none;
            const MatchSource& source = it != detailOf.end() ? it->second->source : none;
            unit["title"] = WideToUtf8(source.title);
            unit["url"] = WideToUtf8(source.url);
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
    out["largest_single_source"] = {{"title", WideToUtf8(analysis.largest.source.title)},
                                    {"url", WideToUtf8(analysis.largest.source.url)},
                                    {"share", Rounded(analysis.largest.share)}};
    Json chapters = Json::array();
    for (const ChapterFigure& c : analysis.chapters) {
        chapters.push_back({{"title", WideToUtf8(c.title)},
                            {"characters", c.characters},
                            {"similarity", Rounded(c.similarity)}});
    }
    out["chapters"] = std::move(chapters);
    return JsonLine(out);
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

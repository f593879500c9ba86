#include "orvanta/cli/json_summary.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/text.h"

namespace orvanta::cli {
namespace {

using Json = nlohmann::ordered_json;

// Similarities go out with four decimals, as a number.
double Rounded(float v) {
    return std::round(static_cast<double>(v) * 10000.0) / 10000.0;
}

// One object per line. A path that is not valid UTF-8 is printed with replacement characters
// rather than ending the program.
void PrintJson(const Json& value) {
    std::printf("%s\n", value.dump(-1, ' ', false, Json::error_handler_t::replace).c_str());
    std::fflush(stdout);
}

}  // namespace

void PrintSummary(RunController& controller, const std::string& document, bool json) {
    const std::optional<ReportOutcome>& report = controller.LastReport();
    std::string reportPath = report && report->written ? report->reportPath : std::string();
    if (!json) {
        std::printf("%s\n", document.c_str());
        std::printf("  相似度：%0.2f%%\n",
                    static_cast<double>(controller.LastSimilarity()) * 100.0);
        if (!reportPath.empty()) {
            std::printf("  报告：%s\n", reportPath.c_str());
        } else {
            std::printf("  报告未能生成：%s\n", report && !report->error.empty()
                                                    ? report->error.c_str()
                                                    : "the report was not written");
        }
        std::fflush(stdout);
        return;
    }
    const ResultModel& results = controller.LastResults();
    const CheckUnitList& units = controller.Units();
    const std::set<std::int32_t> flagged(results.flaggedUnits.begin(), results.flaggedUnits.end());

    Json out = Json::object();
    out["document"] = document;
    out["report"] = reportPath.empty() ? Json(nullptr) : Json(reportPath);
    if (reportPath.empty()) {
        out["error"] = report && !report->error.empty() ? report->error
                                                        : std::string("the report was not written");
    }
    out["similarity"] = Rounded(controller.LastSimilarity());
    out["pieces"] = controller.LastPieceCount();
    out["length"] = static_cast<std::uint32_t>(controller.LastCharCount());
    Json unitList = Json::array();
    std::vector<std::int32_t> flaggedParagraphs;
    for (std::size_t i = 0; i < units.size(); ++i) {
        const bool isFlagged = flagged.count(static_cast<std::int32_t>(i)) != 0;
        const float s = i < results.unitSimilarities.size() ? results.unitSimilarities[i] : 0.0f;
        unitList.push_back({{"index", i},
                            {"paragraph", units[i].paragraphNumber},
                            {"similarity", Rounded(s)},
                            {"flagged", isFlagged}});
        if (isFlagged) flaggedParagraphs.push_back(units[i].paragraphNumber);
    }
    out["units"] = std::move(unitList);
    std::sort(flaggedParagraphs.begin(), flaggedParagraphs.end());
    out["flagged_paragraphs"] = flaggedParagraphs;
    Json sources = Json::array();
    for (const auto& [text, s] : results.similarSources) {
        sources.push_back({{"text", WideToUtf8(text)}, {"similarity", Rounded(s)}});
    }
    out["sources"] = std::move(sources);
    PrintJson(out);
}

void PrintFailure(const std::string& document, const std::string& error, bool json) {
    if (json) {
        PrintJson({{"document", document}, {"report", nullptr}, {"error", error}});
    } else {
        std::printf("%s\n  %s\n", document.c_str(), error.c_str());
        std::fflush(stdout);
    }
}

}  // namespace orvanta::cli

#include "orvanta/cli/json_summary.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

#include "common/text.h"

namespace orvanta::cli {
namespace {

std::string JsonString(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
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
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

std::string JsonFloat(float v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.4f", static_cast<double>(v));
    return buf;
}

std::string U8(const WString& s) {
    return WideToUtf8(s);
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
            std::printf("  报告未能生成：%s\n", report ? report->error.c_str() : "");
        }
        std::fflush(stdout);
        return;
    }
    const ResultModel& results = controller.LastResults();
    const CheckUnitList& units = controller.Units();
    const FlaggedUnitList& flagged = results.flaggedUnits;
    std::string out = "{";
    out += "\"document\":" + JsonString(document);
    out += ",\"report\":" + (reportPath.empty() ? std::string("null") : JsonString(reportPath));
    out += ",\"similarity\":" + JsonFloat(controller.LastSimilarity());
    out += ",\"pieces\":" + std::to_string(controller.LastPieceCount());
    out += ",\"length\":" + std::to_string(static_cast<std::uint32_t>(controller.LastCharCount()));
    out += ",\"units\":[";
    std::vector<std::int32_t> flaggedParagraphs;
    for (std::size_t i = 0; i < units.size(); ++i) {
        bool isFlagged = false;
        for (std::int32_t f : flagged) isFlagged = isFlagged || f == static_cast<std::int32_t>(i);
        float s = i < results.unitSimilarities.size() ? results.unitSimilarities[i] : 0.0f;
        if (i > 0) out += ",";
        out += "{\"index\":" + std::to_string(i) +
               ",\"paragraph\":" + std::to_string(units[i].paragraphNumber) +
               ",\"similarity\":" + JsonFloat(s) +
               ",\"flagged\":" + (isFlagged ? "true" : "false") + "}";
        if (isFlagged) flaggedParagraphs.push_back(units[i].paragraphNumber);
    }
    out += "],\"flagged_paragraphs\":[";
    std::sort(flaggedParagraphs.begin(), flaggedParagraphs.end());
    for (std::size_t i = 0; i < flaggedParagraphs.size(); ++i) {
        if (i > 0) out += ",";
        out += std::to_string(flaggedParagraphs[i]);
    }
    out += "],\"sources\":[";
    bool first = true;
    for (const auto& [text, s] : results.similarSources) {
        if (!first) out += ",";
        first = false;
        out += "{\"text\":" + JsonString(U8(text)) + ",\"similarity\":" + JsonFloat(s) + "}";
    }
    out += "]}";
    std::printf("%s\n", out.c_str());
    std::fflush(stdout);
}

void PrintFailure(const std::string& document, const std::string& error, bool json) {
    if (json) {
        std::printf("{\"document\":%s,\"report\":null,\"error\":%s}\n",
                    JsonString(document).c_str(), JsonString(error).c_str());
    } else {
        std::printf("%s\n  %s\n", document.c_str(), error.c_str());
    }
    std::fflush(stdout);
}

}  // namespace orvanta::cli

// The record of the one check run, shared by the reading thread, the engine and the report.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/event.h"
#include "orvanta/core/status/ports.h"
#include "orvanta/core/status/report_problem.h"

namespace orvanta {

class CheckUnitList;
struct DocumentOutline;

// Where a document's report and its marked copy go (named by the report step's one rule,
// DeriveReportNames, when the run starts), and the report's title.
struct ReportNames {
    std::string base;            // the document path without its extension
    WString title;               // the file name without its extension
    std::string markedCopyPath;  // base + "_抄袭比对.doc"
    std::string reportPath;      // base + "_文章相似度检测报告.doc"
};

// What the report step did: the one result of the report, from the writer up to the front
// ends.
struct ReportOutcome {
    bool written = false;
    std::string reportPath;
    std::string error;  // what went wrong, for the log and the CLI; empty when written
    // Where the marked copy was left when no report could be made from it; empty otherwise
    // (after a written report it is removed).
    std::string markedCopyPath = {};
    // What of the document could not come into the report (a damaged notes part), one line
    // each as the report says it.
    std::vector<std::string> warnings = {};
    // Why no report was written (kind None when it was), for the user's and the program's
    // messages.
    ReportProblem problem = {};
};

// Owned by the run controller and passed by reference; the unit list belongs to the
// controller's session, the run only points at it.
struct RunState {
    NoticeSink* notices = nullptr;  // where the engine's notices go (may be null)
    // True while the check may go on; cleared, the engine stops at its next unit boundary.
    std::atomic<bool> keepGoing{false};
    std::shared_ptr<ManualResetEvent> runEndEvent;  // set by the engine when it ends
    std::thread engineThread;
    CheckUnitList* unitList = nullptr;
    const DocumentOutline* outline = nullptr;  // the document's headings (may be null)
    std::string documentPath;                  // native (UTF-8) path of the document under check
    ReportNames reportNames;
    std::string siteUrl;  // the maker's site, in the report's header line
    std::int32_t totalPieceCount = 0;
    std::int32_t documentCharCount = 0;
};

}  // namespace orvanta

// The check engine: walks the check units and their pieces, queries, scores, logs and has the
// report step its caller gave it run. Runs on a thread of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "orvanta/core/engine/fetcher.h"
#include "orvanta/core/engine/result_model.h"
#include "orvanta/core/status/run_state.h"

namespace orvanta {

class VerificationPrompt;

// Settings of one run of the engine.
struct EngineSettings {
    // The pause after every queried piece, drawn uniformly from [pauseMinMs, pauseMaxMs].
    // 200-299 ms spares the built-in search host; a local service may take 0.
    std::int32_t pauseMinMs = 200;
    std::int32_t pauseMaxMs = 299;
    FetchSettings fetch;
    // The private folder in which the check makes its work folder; empty: FindPrivateDir().
    std::string tempDir;
    // What the resume journal names as the search service; empty: the search host. A service
    // on a new port each time (orvanta-check --corpus) is named by what it serves instead.
    std::string journalSource;
    // The maker's site, printed in the report's header line.
    std::string siteUrl;
};

// The report step, run on the engine's thread after the last unit of a completed run. It
// reads the run state and the result model itself. The run controller supplies it, so the
// engine knows nothing of the report writer.
using ReportStep = std::function<ReportOutcome(RunState& state, ResultModel& results)>;

// Everything the engine works on; the run controller fills it before it starts the thread.
struct EngineRun {
    RunState* state = nullptr;
    ResultModel* results = nullptr;
    VerificationPrompt* prompt = nullptr;
    ReportStep writeReports;  // empty: no report is written
    EngineSettings settings;
    std::optional<ReportOutcome> report;  // set once the report step has run
    std::string workDir;  // the check's own folder while the engine runs (log, pages, image)
    // The journal of scored pieces (ResumeJournal::PathFor; empty: none is kept), and whether
    // the pieces it holds are taken instead of being queried again.
    std::string journalPath;
    std::string journalKey;
    bool resume = false;
};

// Thread procedure. True after a completed run, false when it ended early (run abandoned, or
// the check log or a page could not be written, which is announced with a Failure notice).
bool RunCheckEngine(EngineRun& run);

// The check log's name and the page file name of one piece inside the private folder.
constexpr const char* kCheckLogName = "ZovuVedaro.log";
std::string PageFilePath(const std::string& tempDir, std::int32_t unitIndex,
                         std::int32_t pieceCounter);

// "第%04d段_%04d有效内容比对完成，相似率为%0.2f%%" and the log form with the piece after four
// blanks.
WString FormatResultLine(std::int32_t unitIndex, std::int32_t pieceCounter, float similarity);
WString FormatLogLine(std::int32_t unitIndex, std::int32_t pieceCounter, float similarity,
                      const WString& piece);
// ((firstDuration + 300) * (total - counter)) / 1000 / 60 in 32-bit integers.
std::int32_t RemainingMinutes(std::uint32_t firstDurationMs, std::int32_t totalPieceCount,
                              std::int32_t pieceCounter);

// Texts of the Failure notices with which the engine ends a run: the check log (or its folder)
// cannot be created; a result page cannot be stored. The folder and the cause follow in
// brackets.
extern const char16_t kLogFailureText[];
extern const char16_t kPageWriteFailureText[];
// Failure text when the user stopped the check because the code image could not be had.
extern const char16_t kImageStopText[];
// Failure text when the code prompt can never answer (orvanta-check's input has ended).
extern const char16_t kNoAnswerStopText[];
bool IsEngineStopText(const WString& text);

}  // namespace orvanta

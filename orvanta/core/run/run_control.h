// Check run control without Qt: the steps of a run from the chosen document to the finished
// report, and the handling of the read-status, check-status and result-line notices. The
// checking dialog and orvanta-check both drive it; what the user sees goes through RunView.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "common/text.h"
#include "orvanta/core/document/check_units.h"
#include "orvanta/core/engine/check_engine.h"
#include "orvanta/core/engine/result_model.h"
#include "orvanta/core/report/analysis.h"
#include "orvanta/core/status/run_state.h"

namespace orvanta {

class VerificationPrompt;

// The visible effects of a run, implemented by the checking dialog (and the CLI). Every call
// comes on the thread that drives the controller.
class RunView {
public:
    virtual ~RunView() = default;
    // The status line set and the area under it repainted.
    virtual void SetStatusText(const WString& text) = 0;
    // The log box: emptied by StartRun; each result line goes on top (PrependLogLine below).
    virtual void ClearLog() = 0;
    virtual void PrependLogLine(const WString& line) = 0;
    // Log view (true: completion panel and result label) as ShowResultView of the dialog.
    virtual void ShowResultView(bool result) = 0;
    // Elapsed time: reset to "检查计时：00:00:00" and tick every second; stop.
    virtual void StartElapsedTimer() = 0;
    virtual void StopElapsedTimer() = 0;
    // The result label set to the final similarity line, then the completion panel with the
    // report's name and path.
    virtual void ShowCompletion(const WString& resultText, const std::string& reportPath) = 0;
    // A completed run whose report was not written: the result label as above, and in place
    // of the report's name that it was not written and why; no link leads to a missing file.
    virtual void ShowReportNotWritten(const WString& resultText, const std::string& reportPath,
                                      const std::string& reason) = 0;
    virtual void ShowReturnButton(bool shown) = 0;
    // The figure without quotations and the reference list ("去除引用后：x.xx%"), shown under
    // the result line; a view without room for it leaves it out.
    virtual void ShowSecondFigure(const WString& text) {}
};

// The log box rule for a view that keeps the text itself: the new line, CR LF, the old text.
void PrependLine(WString& logText, const WString& line);

// The reading phase as the run control sees it: PrepareDocumentRead and ReadDocumentThread of
// the document reader, or a fake in tests.
class ReadingPort {
public:
    virtual ~ReadingPort() = default;
    // Stores the reading context and sets both counters to 0.
    virtual void Prepare(NoticeSink* notices, const std::string& path, CheckUnitList& units,
                         const LimitKeyList& keys) = 0;
    // The body of the reading thread: reads, fills the list, sends the read-status notices.
    virtual void Read() = 0;
    virtual std::int32_t TotalPieceCount() const = 0;
    virtual std::int32_t CharacterCount() const = 0;
    // The headings the reading found (chapters, reference list); none by default.
    virtual DocumentOutline Outline() const { return {}; }
};

// The document reader of the build (Word documents through the document engine).
std::unique_ptr<ReadingPort> MakeDocumentReading(MessagePort* messages = nullptr);

// EngineFailed: the engine could not write its check log or a page and ended; the return
// button lets the user out.
enum class RunPhase { Idle, Reading, ReadFailed, Comparing, Completed, EngineFailed, Abandoned };

// The report step of a completed run: the marked copy and the report (WriteCheckReports).
ReportOutcome DefaultReportStep(RunState& state, ResultModel& results);

// The settings of a check as the programs start it: the search and verification hosts and the
// maker's site from the settings (built in, or the environment's override), the default
// pauses. The command line and the checking dialog start from these and hand them down;
// nothing below the controller reads the settings.
EngineSettings BuiltInEngineSettings();

// One controller per checking dialog. All methods run on the dialog's thread. Worker threads
// reach it through the NoticeSink given to SetNoticeSink, which must deliver each notice
// synchronously on that thread by calling OnNotice (the Qt adapter with a blocking queued
// call, the CLI with NoticeLoop below).
class RunController {
public:
    RunController(RunView& view, std::unique_ptr<ReadingPort> reading = MakeDocumentReading());
    // Abandons a running check and waits a little for its threads; threads still busy after
    // that finish on their own (they keep what they work on alive).
    ~RunController();
    RunController(const RunController&) = delete;
    RunController& operator=(const RunController&) = delete;

    void SetNoticeSink(NoticeSink* notices);
    void SetVerificationPrompt(VerificationPrompt* prompt);
    // The hosts, pauses and site of the checks; unset, the hosts are empty and nothing can be
    // fetched.
    void SetEngineSettings(const EngineSettings& settings);
    void SetReportStep(ReportStep step);  // empty: DefaultReportStep
    // Asked by StartRun, before reading, when an interrupted check of the same unchanged
    // document against the same search host left scored pieces: true to go on from there
    // ("上次检测未完成，是否继续？"), false to start afresh and forget them. Unset: afresh.
    void SetResumeQuestion(std::function<bool()> ask);
    // Whether the current run took up an interrupted check's pieces.
    bool Resumed() const { return m_resume; }

    // Starts reading the document. false (nothing changes) while a reading or an engine of an
    // earlier run still runs and that run was not abandoned; an abandoned run's threads are
    // waited for first.
    bool StartRun(const std::string& path);
    void BeginComparison();
    void SetEngineInputs(const std::string& path, std::int32_t pieceCount, std::int32_t charCount);
    void StartEngine();
    void FinishRun();
    // The dialog is going away: keepGoing false; the engine stops at its next unit boundary and
    // nothing it sends reaches the view any more. A reading that waits for LibreOffice ends its
    // conversion at once, with every process the conversion started.
    void AbandonRun();
    // Stops the run without going away (an interrupted orvanta-check): a reading is abandoned;
    // an engine gets keepGoing false and ends at its next unit boundary, or, already in its report
    // step, completes. Its notices still arrive. StoppedEngineEnded tells when it has ended
    // without completing.
    void StopRun();
    bool StoppedEngineEnded() const;
    // Waits for the reading and engine threads to end; false on time-out.
    bool WaitForThreads(std::chrono::milliseconds timeout);

    // A notice from a worker thread, delivered on the controller's thread: read status, check
    // status, result line.
    void OnNotice(NoticeTopic topic, const StatusNotice& notice);
    void OnNotice(NoticeTopic topic, const WString& text);

    RunPhase Phase() const { return m_phase; }
    bool IsFinished() const { return m_finished; }
    const std::string& DocumentPath() const { return m_documentPath; }
    // Report path of the current document (base + "_文章相似度检测报告.doc"), named when the
    // run started.
    const std::string& ReportPath() const { return m_reportNames.reportPath; }
    WString ResultText() const { return m_resultText; }
    // Why the engine ended the run (EngineFailed): the notice text with folder and cause.
    const WString& EngineFailure() const { return m_engineFailure; }
    // Why the reading failed (ReadFailed): the notice text the reader ended with.
    const WString& ReadFailure() const { return m_readFailure; }

    RunState& State() { return m_session->state; }
    ResultModel& Results() { return m_session->results; }
    CheckUnitList& Units() { return m_session->units; }
    // The headings of the document the last comparison read.
    const DocumentOutline& Outline() const { return m_session->outline; }
    LimitKeyList& LimitKeys() { return m_session->limitKeys; }
    // The last completed run's results, kept when FinishRun empties the run's lists, so a
    // front end can still print them.
    const ResultModel& LastResults() const { return m_lastResults; }
    float LastSimilarity() const { return m_lastSimilarity; }
    std::int32_t LastPieceCount() const { return m_lastPieceCount; }
    std::int32_t LastCharCount() const { return m_lastCharCount; }
    // What the last completed run's report step did.
    const std::optional<ReportOutcome>& LastReport() const { return m_lastReport; }
    // The figures of the last completed run's results (as its report gives them), worked out
    // once when it completed.
    const ReportAnalysis& LastAnalysis();

private:
    // Drops notices once the run is abandoned, so a finishing engine never blocks on a
    // dialog that is going away.
    class Gate final : public NoticeSink {
    public:
        explicit Gate(NoticeSink* target) : m_target(target) {}
        void Close() { m_open.store(false); }
        void Send(NoticeTopic topic, const StatusNotice& notice) override;
        void Send(NoticeTopic topic, const WString& text) override;

    private:
        NoticeSink* m_target;
        std::atomic<bool> m_open{true};
    };
    // What the worker threads work on. Shared with them, so a thread that outlives the
    // controller (the program closing mid-run) still finds it.
    struct Session {
        RunState state;
        ResultModel results;
        CheckUnitList units;
        DocumentOutline outline;
        LimitKeyList limitKeys;
        EngineRun engine;
        std::shared_ptr<ReadingPort> reading;
        std::shared_ptr<Gate> gate;
        std::thread readingThread;
        // Set when the run is abandoned: a LibreOffice conversion the reading waits for ends.
        std::atomic<int> readingStopped{0};
        std::shared_ptr<ManualResetEvent> readingEnded;
        std::shared_ptr<ManualResetEvent> engineEnded;
        std::thread endedEngine;  // the engine FinishRun let go; it ends right after its last send
    };

    void JoinThreads();
    void EngineEnded();

    RunView& m_view;
    std::shared_ptr<Session> m_session;
    NoticeSink* m_notices = nullptr;
    VerificationPrompt* m_prompt = nullptr;
    EngineSettings m_settings;
    ReportStep m_reportStep;
    std::function<bool()> m_resumeQuestion;
    std::string m_journalPath;
    std::string m_journalKey;
    bool m_resume = false;

    std::string m_documentPath;
    ReportNames m_reportNames;
    bool m_finished = false;
    RunPhase m_phase = RunPhase::Idle;
    WString m_resultText;
    WString m_engineFailure;
    WString m_readFailure;
    ResultModel m_lastResults;
    float m_lastSimilarity = 0.0f;
    std::optional<ReportAnalysis> m_lastAnalysis;
    std::int32_t m_lastPieceCount = 0;
    std::int32_t m_lastCharCount = 0;
    std::optional<ReportOutcome> m_lastReport;
};

// A synchronous notice loop for a front end without a window system: worker threads Send,
// the owning thread runs Pump/RunUntil and hands each notice to the controller while the
// sender waits. A Send from the owning thread itself is handled at once. A Progress notice
// (one per paragraph read) and a result line (one per query) only show a text: the sender
// handles them itself under the lock that the owning thread holds while it handles the
// others, so they cost no hand-over, and wake the owning thread only when the handler changed
// the run's phase.
class NoticeLoop final : public NoticeSink {
public:
    explicit NoticeLoop(RunController& controller);
    void Send(NoticeTopic topic, const StatusNotice& notice) override;
    void Send(NoticeTopic topic, const WString& text) override;
    // Handles notices until pred() holds or the time-out passes. pred is looked at again after
    // each notice handled here and after each change of the run's phase, so it may watch the
    // phase (and anything a handed-over notice changes), not what a progress text alone does.
    bool RunUntil(const std::function<bool()>& pred,
                  std::chrono::milliseconds timeout = std::chrono::milliseconds::max());

private:
    struct Item;
    // Handles the item; true when that changed the run's phase.
    bool Dispatch(const Item& item);
    // Hands the item to the owning thread and waits until it has been handled.
    void Deliver(Item& item);
    RunController& m_controller;
    std::thread::id m_owner;
    // Held while a notice is handled, on whichever thread; recursive since a handler on the
    // owning thread may send (StartEngine's first text).
    std::recursive_mutex m_handling;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<Item*> m_queue;
    // Counts notices handled on their sender's thread, so RunUntil looks at its condition again.
    std::uint64_t m_handledElsewhere = 0;
};

}  // namespace orvanta

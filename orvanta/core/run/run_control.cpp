#include "orvanta/core/run/run_control.h"

#include <optional>

#include "common/platform.h"
#include "common/settings.h"
#include "orvanta/core/engine/resume_journal.h"
#include "orvanta/core/engine/scoring.h"

#include "orvanta/core/document/reader.h"
#include "orvanta/core/report/analysis.h"
#include "orvanta/core/report/report_writer.h"
#include "word/convert.h"

namespace orvanta {

ReportOutcome DefaultReportStep(RunState& state, ResultModel& results) {
    return WriteCheckReports(state, results);
}

EngineSettings BuiltInEngineSettings() {
    EngineSettings settings;
    settings.fetch.searchHost = settings::SearchHost();
    settings.fetch.verifyHost = settings::VerifyHost();
    settings.siteUrl = settings::SiteUrl();
    settings.fetch.keepPageFiles = settings::KeepPageFiles();
    return settings;
}

namespace {

const char16_t kEngineStartText[] = u"请稍等，正在读取文本.....";
const char16_t kCompletedText[] = u"恭喜你，检测完成！";
const char16_t kReportNotWrittenText[] = u"检测完成，但报告未能生成！";

class DocumentReading final : public ReadingPort {
public:
    explicit DocumentReading(MessagePort* messages) : m_messages(messages) {}
    void Prepare(NoticeSink* notices, const std::string& path, CheckUnitList& units,
                 const LimitKeyList& keys) override {
        m_context.emplace(keys);
        m_context->messagePort = m_messages;
        m_context->outline = &m_outline;
        PrepareDocumentRead(*m_context, notices, path, &units);
    }
    void Read() override {
        if (m_context) ReadDocumentThread(*m_context);
    }
    std::int32_t TotalPieceCount() const override {
        return m_context ? m_context->totalPieceCount : 0;
    }
    std::int32_t CharacterCount() const override {
        return m_context ? m_context->characterCount : 0;
    }
    DocumentOutline Outline() const override { return m_outline; }

private:
    MessagePort* m_messages;
    std::optional<DocumentReadContext> m_context;
    DocumentOutline m_outline;
};

void JoinIfJoinable(std::thread& thread) {
    if (thread.joinable()) thread.join();
}

}  // namespace

std::unique_ptr<ReadingPort> MakeDocumentReading(MessagePort* messages) {
    return std::make_unique<DocumentReading>(messages);
}

void PrependLine(WString& logText, const WString& line) {
    WString text;
    text.reserve(line.size() + 2 + logText.size());
    text += line;
    text += u"\r\n";
    text += logText;
    logText = std::move(text);
}

void RunController::Gate::Send(NoticeTopic topic, const StatusNotice& notice) {
    if (m_open.load() && m_target != nullptr) m_target->Send(topic, notice);
}

void RunController::Gate::Send(NoticeTopic topic, const WString& text) {
    if (m_open.load() && m_target != nullptr) m_target->Send(topic, text);
}

RunController::RunController(RunView& view, std::unique_ptr<ReadingPort> reading)
    : m_view(view), m_session(std::make_shared<Session>()) {
    m_session->reading = std::move(reading);
    m_session->state.keepGoing.store(false);
}

RunController::~RunController() {
    AbandonRun();
    if (!WaitForThreads(std::chrono::seconds(2))) {
        // The program is closing: whatever still runs finishes on its own.
        Session& s = *m_session;
        if (s.readingThread.joinable()) s.readingThread.detach();
        if (s.state.engineThread.joinable()) s.state.engineThread.detach();
        if (s.endedEngine.joinable()) s.endedEngine.detach();
    }
}

void RunController::SetNoticeSink(NoticeSink* notices) {
    m_notices = notices;
}
void RunController::SetVerificationPrompt(VerificationPrompt* prompt) {
    m_prompt = prompt;
}
void RunController::SetEngineSettings(const EngineSettings& settings) {
    m_settings = settings;
}
void RunController::SetReportStep(ReportStep step) {
    m_reportStep = std::move(step);
}
void RunController::SetResumeQuestion(std::function<bool()> ask) {
    m_resumeQuestion = std::move(ask);
}

bool RunController::WaitForThreads(std::chrono::milliseconds timeout) {
    Session& s = *m_session;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    auto left = [&] {
        auto d = deadline - std::chrono::steady_clock::now();
        return std::max(std::chrono::milliseconds(0),
                        std::chrono::duration_cast<std::chrono::milliseconds>(d));
    };
    if (s.readingEnded && !s.readingEnded->WaitFor(left())) return false;
    if (s.engineEnded && !s.engineEnded->WaitFor(left())) return false;
    JoinThreads();
    return true;
}

void RunController::JoinThreads() {
    Session& s = *m_session;
    JoinIfJoinable(s.readingThread);
    JoinIfJoinable(s.state.engineThread);
    JoinIfJoinable(s.endedEngine);
}

bool RunController::StartRun(const std::string& path) {
    if (m_phase == RunPhase::Reading || m_phase == RunPhase::Comparing) return false;
    // An earlier run's threads end before this run touches the one run state; an abandoned
    // one sends nothing any more (its gate is closed), so waiting here cannot block it.
    JoinThreads();
    Session& s = *m_session;

    // The journal of this document's content and search host; an interrupted check's pieces
    // are taken up only when the user says so.
    {
        FetchContext fetch;
        fetch.settings = m_settings.fetch;
        const std::string privateDir =
            m_settings.tempDir.empty() ? FindPrivateDir().path : m_settings.tempDir;
        const std::string source =
            m_settings.journalSource.empty() ? fetch.SearchHost() : m_settings.journalSource;
        m_journalPath = ResumeJournal::PathFor(privateDir, path, source, &m_journalKey);
        m_resume = false;
        if (ResumeJournal::HasUnfinished(m_journalPath, m_journalKey)) {
            m_resume = m_resumeQuestion && m_resumeQuestion();
            if (!m_resume) ResumeJournal::Remove(m_journalPath);
        }
    }

    m_view.ShowReturnButton(false);
    m_documentPath = path;
    m_reportNames = DeriveReportNames(path);
    m_finished = false;
    m_view.ShowResultView(false);
    s.units.clear();
    m_lastAnalysis.reset();  // it describes the units just cleared
    s.results.Clear();       // an abandoned run never reached FinishRun
    m_view.ClearLog();
    m_resultText.clear();
    m_engineFailure.clear();
    m_readFailure.clear();

    s.gate = std::make_shared<Gate>(m_notices);
    s.state.keepGoing.store(false);
    s.reading->Prepare(s.gate.get(), m_documentPath, s.units, s.limitKeys);
    m_phase = RunPhase::Reading;
    auto session = m_session;
    auto ended = std::make_shared<ManualResetEvent>();
    s.readingEnded = ended;
    s.readingStopped.store(0);
    s.readingThread = std::thread([session, ended] {
        const word::StopThreadConversionsWhen stopping(&session->readingStopped);
        session->reading->Read();
        ended->Set();
    });
    return true;
}

void RunController::SetEngineInputs(const std::string& path, std::int32_t pieceCount,
                                    std::int32_t charCount) {
    RunState& state = m_session->state;
    state.documentPath = path;
    state.totalPieceCount = pieceCount;
    state.documentCharCount = charCount;
}

void RunController::BeginComparison() {
    Session& s = *m_session;
    SetEngineInputs(m_documentPath, s.reading->TotalPieceCount(), s.reading->CharacterCount());
    s.state.reportNames = m_reportNames;
    s.state.siteUrl = m_settings.siteUrl;
    m_view.StartElapsedTimer();
    s.state.notices = s.gate.get();
    s.state.unitList = &s.units;
    s.outline = s.reading->Outline();
    s.state.outline = &s.outline;
    s.state.keepGoing.store(true);
    m_phase = RunPhase::Comparing;
    StartEngine();
}

void RunController::StartEngine() {
    Session& s = *m_session;
    StatusNotice notice;
    notice.kind = NoticeKind::Progress;
    notice.text = kEngineStartText;
    if (s.state.notices != nullptr) s.state.notices->Send(NoticeTopic::CheckStatus, notice);

    s.state.runEndEvent = std::make_shared<ManualResetEvent>();
    s.engine.state = &s.state;
    s.engine.results = &s.results;
    s.engine.prompt = m_prompt;
    s.engine.writeReports = m_reportStep ? m_reportStep : ReportStep(DefaultReportStep);
    s.engine.settings = m_settings;
    s.engine.report.reset();
    s.engine.journalPath = m_journalPath;
    s.engine.journalKey = m_journalKey;
    s.engine.resume = m_resume;
    JoinIfJoinable(s.state.engineThread);
    auto session = m_session;
    auto ended = std::make_shared<ManualResetEvent>();
    s.engineEnded = ended;
    s.state.engineThread = std::thread([session, ended] {
        RunCheckEngine(session->engine);
        ended->Set();
    });
}

void RunController::EngineEnded() {
    Session& s = *m_session;
    s.state.keepGoing.store(false);
    s.state.runEndEvent.reset();
    // The engine is inside its last send; it ends right after, and is joined later.
    JoinIfJoinable(s.endedEngine);
    s.endedEngine = std::move(s.state.engineThread);
}

void RunController::FinishRun() {
    Session& s = *m_session;
    EngineEnded();
    m_lastPieceCount = s.state.totalPieceCount;
    m_lastCharCount = s.state.documentCharCount;
    m_lastSimilarity = OverallSimilarity(s.results.unitSimilarities, &s.units);
    m_lastReport = s.engine.report;
    m_lastResults = std::move(s.results);
    s.results.Clear();
    m_lastAnalysis.reset();
}

const ReportAnalysis& RunController::LastAnalysis() {
    if (!m_lastAnalysis)
        m_lastAnalysis = AnalyseResults(m_session->units, m_lastResults, m_session->outline);
    return *m_lastAnalysis;
}

void RunController::AbandonRun() {
    Session& s = *m_session;
    s.state.keepGoing.store(false);
    s.readingStopped.store(1);
    if (s.gate) s.gate->Close();
    if (m_phase == RunPhase::Reading || m_phase == RunPhase::Comparing)
        m_phase = RunPhase::Abandoned;
}

void RunController::StopRun() {
    if (m_phase == RunPhase::Reading) {
        AbandonRun();
        return;
    }
    m_session->state.keepGoing.store(false);
}

bool RunController::StoppedEngineEnded() const {
    const Session& s = *m_session;
    return m_phase == RunPhase::Comparing && !s.state.keepGoing.load() && s.engineEnded &&
           s.engineEnded->IsSet();
}

void RunController::OnNotice(NoticeTopic topic, const StatusNotice& notice) {
    if (topic == NoticeTopic::ReadStatus) {
        m_view.SetStatusText(notice.text);
        // A progress text may be handled on the sending thread: it touches the view only.
        if (notice.kind == NoticeKind::Progress) return;
        if (m_phase != RunPhase::Reading) return;
        if (notice.kind == NoticeKind::Done) {
            BeginComparison();
        } else if (notice.kind == NoticeKind::Failure) {
            m_phase = RunPhase::ReadFailed;
            m_readFailure = notice.text;
        }
        return;
    }
    if (topic != NoticeTopic::CheckStatus) return;
    if (notice.kind == NoticeKind::Done && m_phase == RunPhase::Comparing) {
        FinishRun();
        // A report that was never written is not announced as a success.
        const bool written = !m_lastReport || m_lastReport->written;
        m_view.SetStatusText(written ? kCompletedText : kReportNotWrittenText);
        m_resultText = notice.text;
        m_view.StopElapsedTimer();
        const ReportAnalysis& analysis = LastAnalysis();
        m_view.ShowSecondFigure(
            FormatW("去除引用后：%0.2f%%",
                    static_cast<double>(analysis.similarityExcludingQuotes) * 100.0));
        if (written) {
            m_view.ShowCompletion(m_resultText, ReportPath());
        } else {
            // Where no report could be made the marked copy stays; say where it is.
            std::string reason = m_lastReport->error;
            if (!m_lastReport->markedCopyPath.empty()) {
                if (!reason.empty()) reason += "；";
                reason += "标红副本：" + m_lastReport->markedCopyPath;
            }
            m_view.ShowReportNotWritten(m_resultText, ReportPath(), reason);
        }
        // What the report had to leave out is said, not dropped in silence.
        if (m_lastReport)
            for (const std::string& w : m_lastReport->warnings)
                m_view.PrependLogLine(Utf8ToWide(w));
        m_finished = true;
        m_phase = RunPhase::Completed;
        m_view.ShowReturnButton(true);
        return;
    }
    m_view.SetStatusText(notice.text);
    if (notice.kind == NoticeKind::Failure && m_phase == RunPhase::Comparing &&
        IsEngineStopText(notice.text)) {
        m_engineFailure = notice.text;
        // The folder and cause run past the status line's width: the log box, which wraps,
        // keeps the whole text on top.
        m_view.PrependLogLine(notice.text);
        // The engine has ended without a report: stop the clock and let the user go back.
        EngineEnded();
        m_view.StopElapsedTimer();
        m_phase = RunPhase::EngineFailed;
        m_view.ShowReturnButton(true);
    }
}

void RunController::OnNotice(NoticeTopic topic, const WString& text) {
    if (topic == NoticeTopic::ResultLine) m_view.PrependLogLine(text);
}

struct NoticeLoop::Item {
    NoticeTopic topic = NoticeTopic::CheckStatus;
    const StatusNotice* notice = nullptr;
    const WString* text = nullptr;
    bool done = false;
};

NoticeLoop::NoticeLoop(RunController& controller)
    : m_controller(controller), m_owner(std::this_thread::get_id()) {}

bool NoticeLoop::Dispatch(const Item& item) {
    std::lock_guard handling(m_handling);
    const RunPhase before = m_controller.Phase();
    if (item.notice != nullptr) {
        m_controller.OnNotice(item.topic, *item.notice);
    } else if (item.text != nullptr) {
        m_controller.OnNotice(item.topic, *item.text);
    }
    return m_controller.Phase() != before;
}

void NoticeLoop::Deliver(Item& item) {
    const bool progress = item.notice != nullptr && item.notice->kind == NoticeKind::Progress;
    // A result line (one per query) is handled by its sender too: a hand-over to the owning
    // thread and back cost more than the local search service's answer.
    const bool resultLine = item.text != nullptr && item.topic == NoticeTopic::ResultLine;
    if (std::this_thread::get_id() == m_owner) {
        Dispatch(item);
        return;
    }
    if (progress || resultLine) {
        // A phase the handler changed (a run abandoned from the log line, say) may be what the
        // owning thread waits for; otherwise it sleeps on: waking it twice a query cost more
        // than the handling.
        if (!Dispatch(item)) return;
        {
            std::lock_guard lock(m_mutex);
            ++m_handledElsewhere;
        }
        m_cv.notify_all();
        return;
    }
    std::unique_lock lock(m_mutex);
    m_queue.push_back(&item);
    m_cv.notify_all();
    m_cv.wait(lock, [&] { return item.done; });
}

void NoticeLoop::Send(NoticeTopic topic, const StatusNotice& notice) {
    Item item;
    item.topic = topic;
    item.notice = &notice;
    Deliver(item);
}

void NoticeLoop::Send(NoticeTopic topic, const WString& text) {
    Item item;
    item.topic = topic;
    item.text = &text;
    Deliver(item);
}

bool NoticeLoop::RunUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
    const bool bounded = timeout != std::chrono::milliseconds::max();
    const auto deadline = bounded ? std::chrono::steady_clock::now() + timeout
                                  : std::chrono::steady_clock::time_point::max();
    while (!pred()) {
        Item* item = nullptr;
        {
            std::unique_lock lock(m_mutex);
            const std::uint64_t seen = m_handledElsewhere;
            auto ready = [&] { return !m_queue.empty() || m_handledElsewhere != seen; };
            if (bounded) {
                if (!m_cv.wait_until(lock, deadline, ready)) return pred();
            } else {
                m_cv.wait(lock, ready);
            }
            if (m_queue.empty()) continue;
            item = m_queue.front();
            m_queue.pop_front();
        }
        Dispatch(*item);
        {
            std::lock_guard lock(m_mutex);
            item->done = true;
        }
        m_cv.notify_all();
    }
    return true;
}

}  // namespace orvanta

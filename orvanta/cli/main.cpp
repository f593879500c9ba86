// orvanta-check: the command-line checker. The same run control as the checking dialog; the
// notices go to standard error, the summary to standard output.
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/platform.h"
#include "common/text.h"
#include "orvanta/cli/console_ports.h"
#include "orvanta/cli/json_summary.h"
#include "orvanta/cli/local_corpus.h"
#include "orvanta/cli/options.h"
#include "orvanta/core/report/report_writer.h"
#include "orvanta/core/run/run_control.h"
#include "searchd/search_service.h"
#include "word/temporaries.h"

namespace orvanta::cli {
namespace {

// The signal that interrupted the run (SIGINT or SIGTERM), 0 while none came. Read by every
// check, written by the signal thread only.
std::atomic<int> g_signal{0};

// How long an interrupted check may take to reach its unit boundary (or finish its report)
// before the program leaves without it.
constexpr auto kStopGrace = std::chrono::seconds(20);

// Held while a question is on the terminal (a code, whether to resume): checks side by side
// ask one at a time, and only one reads standard input.
std::mutex g_terminal;

// A code prompt shared by checks side by side.
class SharedPrompt final : public VerificationPrompt {
public:
    explicit SharedPrompt(VerificationPrompt& prompt) : m_prompt(prompt) {}
    VerificationAnswer AskCode(const VerificationRequest& request) override {
        std::lock_guard lock(g_terminal);
        return m_prompt.AskCode(request);
    }

private:
    VerificationPrompt& m_prompt;
};

// What one document came to: the text for standard output and the exit status it asks for.
struct Outcome {
    std::string text;
    int status = kExitReportWritten;
    bool done = false;
};

std::string SignalName(int sig) {
    return sig == SIGTERM ? "SIGTERM" : "SIGINT";
}

// Everything the checks share. Outcomes are printed in the order the documents were given,
// each as soon as it and all before it are known.
struct Batch {
    explicit Batch(const Options& o) : options(o) {}
    const Options& options;
    EngineSettings settings;
    VerificationPrompt* sharedPrompt = nullptr;  // jobs > 1
    std::vector<std::string> documents;
    // For a document whose report would be another's (given twice, or thesis.doc beside
    // thesis.docx), the earlier document; empty for the others.
    std::vector<std::string> reportTakenBy;
    std::vector<Outcome> outcomes;
    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    std::condition_variable cv;
    std::size_t printed = 0;
    int workersLeft = 0;
    int outputError = 0;  // errno of the first summary that could not be written

    // --resume, --no-resume, or on a terminal the question; without one, afresh.
    bool AskResume(const std::string& document) {
        if (options.resume != Options::Resume::Ask) return options.resume == Options::Resume::Yes;
        if (isatty(STDIN_FILENO) != 1 || isatty(STDERR_FILENO) != 1) return false;
        std::lock_guard lock(g_terminal);
        std::fprintf(stderr, "%s\n上次检测未完成，是否继续？[y/N] ", document.c_str());
        std::fflush(stderr);
        // Byte by byte, so nothing meant for a later code prompt is read ahead; in slices, so
        // that Ctrl-C at the question stops the check at once rather than wait for an answer.
        std::string answer;
        char c = 0;
        while (answer.size() < 64) {
            if (g_signal.load() != 0) {
                std::fputc('\n', stderr);
                return false;
            }
            pollfd p{STDIN_FILENO, POLLIN, 0};
            const int ready = ::poll(&p, 1, 200);
            if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
            if (ready < 0) break;
            ssize_t n = ::read(STDIN_FILENO, &c, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0 || c == '\n') break;
            answer.push_back(c);
        }
        return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
    }

    void Deposit(std::size_t index, Outcome outcome) {
        std::lock_guard lock(mutex);
        outcome.done = true;
        outcomes[index] = std::move(outcome);
        while (printed < outcomes.size() && outcomes[printed].done) {
            errno = 0;
            if ((std::fputs(outcomes[printed].text.c_str(), stdout) < 0 ||
                 std::fflush(stdout) != 0) &&
                outputError == 0)
                outputError = errno != 0 ? errno : EIO;
            ++printed;
        }
    }
};

bool Ended(RunPhase p) {
    return p == RunPhase::Completed || p == RunPhase::ReadFailed || p == RunPhase::EngineFailed ||
           p == RunPhase::Abandoned;
}

// One full check of one document on the calling thread.
Outcome CheckDocument(Batch& batch, RunController& controller, NoticeLoop& loop, ConsoleView& view,
                      const std::string& document) {
    const bool json = batch.options.json;
    Outcome o;
    if (std::string problem = DocumentProblem(document); !problem.empty()) {
        return {FormatFailure(document, problem, json), kExitReadFailed};
    }
    if (!controller.StartRun(document)) {
        return {FormatFailure(document, "an earlier check is still running", json),
                kExitReadFailed};
    }
    bool stopping = false;
    auto stopDeadline = std::chrono::steady_clock::time_point::max();
    while (true) {
        loop.RunUntil([&] { return Ended(controller.Phase()); }, std::chrono::milliseconds(100));
        if (Ended(controller.Phase())) break;
        if (!stopping && g_signal.load() != 0) {
            // As the stop button would: the run flag goes down, the engine ends at its next
            // unit boundary (a report being written is finished).
            stopping = true;
            stopDeadline = std::chrono::steady_clock::now() + kStopGrace;
            controller.StopRun();
        }
        if (stopping &&
            (controller.StoppedEngineEnded() || std::chrono::steady_clock::now() > stopDeadline)) {
            controller.AbandonRun();
            break;
        }
    }
    switch (controller.Phase()) {
        case RunPhase::Completed: {
            o.text = FormatSummary(controller, document, json);
            const auto& report = controller.LastReport();
            if (!report || !report->written) o.status = kExitReportFailed;
            break;
        }
        case RunPhase::ReadFailed:
            o = {FormatFailure(document, "读取word文档内容失败！ (not a readable Word document)",
                               json),
                 kExitReadFailed};
            break;
        case RunPhase::EngineFailed:
            o = {FormatFailure(document, U8(controller.EngineFailure()), json), kExitReportFailed};
            break;
        default: {
            // Interrupted: what was done, and that no report came of it.
            char note[192];
            std::snprintf(note, sizeof note,
                          "检测已中断（%s）：已比对 %d 个片段，共 %d 个，未生成报告%s",
                          SignalName(g_signal.load()).c_str(), view.Scored(),
                          controller.State().totalPieceCount,
                          view.Scored() > 0 ? "；下次检测可继续（--resume）" : "");
            o = {FormatFailure(document, note, json), kExitReportFailed};
            break;
        }
    }
    if (!controller.WaitForThreads(stopping ? std::chrono::seconds(5) : std::chrono::seconds(30)))
        o.status = kExitReportFailed;
    return o;
}

// A worker: its own view, controller and notice loop, taking the next document until none is
// left or the run is interrupted.
void Worker(Batch& batch) {
    const Options& options = batch.options;
    const bool alone = options.jobs <= 1 || batch.documents.size() <= 1;
    while (true) {
        const std::size_t index = batch.next.fetch_add(1);
        if (index >= batch.documents.size()) break;
        const std::string& document = batch.documents[index];
        if (g_signal.load() != 0) {
            batch.Deposit(
                index,
                {FormatFailure(document, "未检测（已中断：" + SignalName(g_signal.load()) + "）",
                               options.json),
                 kExitReportFailed});
            continue;
        }
        if (!batch.reportTakenBy[index].empty()) {
            // Checked, its report would replace the earlier one's at the same name.
            batch.Deposit(
                index, {FormatFailure(document,
                                      "未检测：报告与 " + batch.reportTakenBy[index] +
                                          " 的报告同名（" + DeriveReportNames(document).reportPath +
                                          "），请将其改名后再检测",
                                      options.json),
                        kExitReportFailed});
            continue;
        }
        std::string prefix;
        if (!alone) {
            const std::size_t slash = document.rfind('/');
            prefix =
                "[" + (slash == std::string::npos ? document : document.substr(slash + 1)) + "] ";
        }
        ConsoleView view(options.quiet, prefix);
        ConsolePrompt ownPrompt(view);
        ownPrompt.SetStop(&g_signal);
        ConsoleMessages messages;
        RunController controller(view, MakeDocumentReading(&messages));
        NoticeLoop loop(controller);
        controller.SetNoticeSink(&loop);
        controller.SetVerificationPrompt(alone ? &ownPrompt : batch.sharedPrompt);
        controller.SetEngineSettings(batch.settings);
        controller.SetResumeQuestion([&batch, &document] { return batch.AskResume(document); });
        // Read once up front already, so a failure here is not expected.
        if (options.limitKeys.empty()) {
            LoadLimitKeys(controller.LimitKeys());
        } else {
            LoadLimitKeys(controller.LimitKeys(), options.limitKeys);
        }
        batch.Deposit(index, CheckDocument(batch, controller, loop, view, document));
    }
    std::lock_guard lock(batch.mutex);
    --batch.workersLeft;
    batch.cv.notify_all();
}

// What a check leaves while it runs, removed when the program must leave without it: the work
// folders of this process and the temporary names of its reports.
void RemoveWhatThisProcessLeft() {
    namespace fs = std::filesystem;
    const std::string pid = std::to_string(::getpid());
    std::error_code ec;
    const std::string privateDir = GetTempDir();
    if (!privateDir.empty()) {
        for (fs::directory_iterator it(privateDir, ec), end; !ec && it != end; it.increment(ec)) {
            if (it->path().filename().string().rfind("check-" + pid + "-", 0) == 0) {
                std::error_code e;
                fs::remove_all(it->path(), e);
            }
        }
    }
    // The temporary names of reports being saved right now.
    word::RemovePendingTemporaries();
}

int Run(const Options& options, const sigset_t& signals) {
    EngineSettings settings;
    settings.fetch.searchHost = options.searchHost;
    settings.fetch.verifyHost = options.verifyHost;

    std::unique_ptr<searchd::SearchServer> server;
    if (!options.corpusDir.empty()) {
        struct stat st {};
        if (::stat(options.corpusDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            std::fprintf(stderr, "orvanta-check: %s is not a folder\n", options.corpusDir.c_str());
            return kExitUsage;
        }
        const std::string index = IndexCachePath(options.corpusDir);
        if (index.empty()) {
            std::fprintf(stderr, "orvanta-check: no private folder for the corpus index: %s\n",
                         FindPrivateDir().problem.c_str());
            return kExitReportFailed;
        }
        std::string err;
        searchd::IndexStats stats;
        if (!options.quiet)
            std::fprintf(stderr, "正在建立语料索引：%s\n", options.corpusDir.c_str());
        if (!searchd::BuildIndex(options.corpusDir, index, &stats, &err)) {
            // The corpus was given right; what failed is the cache (a full disk, say).
            std::fprintf(stderr, "orvanta-check: cannot index %s: %s\n", options.corpusDir.c_str(),
                         err.c_str());
            return kExitReportFailed;
        }
        if (!options.quiet) {
            for (const std::string& w : stats.warnings) std::fprintf(stderr, "  %s\n", w.c_str());
        }
        searchd::ServerOptions serverOptions;
        serverOptions.listenHost = "127.0.0.1";
        serverOptions.port = 0;
        serverOptions.threads = std::max(2, options.jobs);
        serverOptions.verifyHost = options.verifyHost;
        server = std::make_unique<searchd::SearchServer>(serverOptions);
        if (!server->Open(index, &err) || !server->Start(&err) || !server->WaitUntilReady()) {
            std::fprintf(stderr, "orvanta-check: the local search service did not start: %s\n",
                         err.c_str());
            return kExitUsage;
        }
        settings.fetch.searchHost = server->BaseUrl();
        settings.journalSource = "corpus " + AbsolutePath(options.corpusDir);
        if (options.verifyHost.empty()) settings.fetch.verifyHost = server->BaseUrl();
        // A local service needs no sparing: no pause after a piece, none before an attempt.
        settings.pauseMinMs = 0;
        settings.pauseMaxMs = 0;
        settings.fetch.firstPauseMs = 0;
    }
    if (options.pauseGiven) {
        settings.pauseMinMs = options.pauseMin;
        settings.pauseMaxMs = options.pauseMax;
    }

    LimitKeyList limitKeys;
    if (!options.limitKeys.empty()) {
        if (!LoadLimitKeys(limitKeys, options.limitKeys)) {
            std::fprintf(stderr,
                         "orvanta-check: cannot read the limit keys %s (missing, unreadable or "
                         "above 16 MiB)\n",
                         options.limitKeys.c_str());
            return kExitUsage;
        }
    } else {
        LoadLimitKeys(limitKeys);
    }

    Batch batch(options);
    batch.settings = settings;
    for (const std::string& given : options.documents)
        batch.documents.push_back(AbsolutePath(given));
    batch.outcomes.resize(batch.documents.size());
    batch.reportTakenBy.resize(batch.documents.size());
    std::map<std::string, std::size_t> reportOwners;
    for (std::size_t i = 0; i < batch.documents.size(); ++i) {
        const auto [owner, first] =
            reportOwners.emplace(DeriveReportNames(batch.documents[i]).reportPath, i);
        if (!first) batch.reportTakenBy[i] = batch.documents[owner->second];
    }
    ConsoleView promptView(options.quiet, "-");
    ConsolePrompt prompt(promptView);
    prompt.SetStop(&g_signal);
    SharedPrompt shared(prompt);
    batch.sharedPrompt = &shared;

    // The signal thread: the first SIGINT or SIGTERM stops the checks; a second one, or checks
    // that do not stop in time, end the program at once after removing what it left.
    std::thread([&signals] {
        int sig = 0;
        while (sigwait(&signals, &sig) == 0) {
            if (g_signal.load() == 0) {
                g_signal.store(sig);
                continue;
            }
            RemoveWhatThisProcessLeft();
            std::fprintf(stderr, "orvanta-check: 已强制中断（%s）\n", SignalName(sig).c_str());
            std::_Exit(128 + g_signal.load());
        }
    }).detach();

    const int workers =
        static_cast<int>(std::min<std::size_t>(std::max(1, options.jobs), batch.documents.size()));
    batch.workersLeft = workers;
    std::vector<std::thread> threads;
    for (int i = 0; i < workers; ++i) threads.emplace_back([&batch] { Worker(batch); });
    {
        std::unique_lock lock(batch.mutex);
        while (batch.workersLeft > 0) {
            if (g_signal.load() == 0) {
                batch.cv.wait_for(lock, std::chrono::milliseconds(200));
                continue;
            }
            // Interrupted: the checks get their grace to stop; then the program leaves anyway.
            if (!batch.cv.wait_for(lock, kStopGrace + std::chrono::seconds(10),
                                   [&] { return batch.workersLeft == 0; })) {
                lock.unlock();
                RemoveWhatThisProcessLeft();
                std::fflush(stdout);
                std::_Exit(128 + g_signal.load());
            }
        }
    }
    for (std::thread& t : threads) t.join();

    if (const int sig = g_signal.load(); sig != 0) {
        RemoveWhatThisProcessLeft();
        if (!options.quiet) {
            std::fprintf(stderr, "orvanta-check: 已中断（%s）\n", SignalName(sig).c_str());
        }
        return 128 + sig;
    }
    int status = kExitReportWritten;
    for (const Outcome& o : batch.outcomes) {
        if (status == kExitReportWritten) status = o.status;
    }
    // The reports stand, but whoever reads the summaries (a script, the JSON) has nothing.
    if (batch.outputError != 0) {
        std::fprintf(stderr, "orvanta-check: cannot write the summary to standard output: %s\n",
                     std::strerror(batch.outputError));
        if (status == kExitReportWritten) status = kExitReportFailed;
    }
    return status;
}

}  // namespace
}  // namespace orvanta::cli

int main(int argc, char** argv) {
    using namespace orvanta::cli;
    orvanta::ShareOneHeap();
    std::vector<std::string> args(argv + 1, argv + argc);
    ParseResult parsed = ParseOptions(args);
    if (!parsed.ok) {
        std::fprintf(stderr, "orvanta-check: %s\n\n%s", parsed.error.c_str(), kUsage);
        return kExitUsage;
    }
    if (parsed.options.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    // SIGINT and SIGTERM go to the signal thread only: blocked here, before any thread starts,
    // so every thread inherits the mask.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    return Run(parsed.options, signals);
}

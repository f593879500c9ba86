#include "orvanta/cli/batch.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <thread>

#include "orvanta/cli/console_ports.h"
#include "orvanta/cli/json_summary.h"
#include "orvanta/cli/local_corpus.h"
#include "orvanta/cli/stop_signals.h"
#include "orvanta/cli/terminal.h"
#include "orvanta/cli/worker.h"
#include "orvanta/core/report/report_writer.h"

namespace orvanta::cli {

bool Batch::AskResume(const std::string& document) const {
    if (options.resume != Options::Resume::Ask) return options.resume == Options::Resume::Yes;
    return AskResumeOnTerminal(document);
}

void Batch::Deposit(std::size_t index, Outcome outcome) {
    std::unique_lock lock(mutex);
    outcome.done = true;
    outcomes[index] = std::move(outcome);
    if (writing) return;
    writing = true;
    while (printed < outcomes.size() && outcomes[printed].done) {
        std::string due;
        for (; printed < outcomes.size() && outcomes[printed].done; ++printed)
            due += outcomes[printed].text;
        // A reader that does not read keeps this write waiting; the stop must not wait on it.
        lock.unlock();
        const int error = WriteToStandardOutput(due);
        lock.lock();
        if (error != 0 && outputError == 0) outputError = error;
    }
    writing = false;
}

bool Batch::ChecksRunning() const {
    for (std::size_t i = printed; i < outcomes.size() && i < next.load(); ++i)
        if (!outcomes[i].done) return true;
    return false;
}

std::string Batch::TakeUnprinted(int signal) {
    std::string text;
    const std::string name = SignalName(signal);
    for (; printed < outcomes.size(); ++printed) {
        if (outcomes[printed].done) {
            text += outcomes[printed].text;
        } else if (printed < next.load()) {
            text +=
                FormatFailure(documents[printed],
                              "检测已中断（" + name + "）：未能及时停止，未生成报告", options.json);
        } else {
            text +=
                FormatFailure(documents[printed], "未检测（已中断：" + name + "）", options.json);
        }
    }
    return text;
}

int RunBatch(const Options& options, const EngineSettings& settings) {
    Batch batch(options);
    batch.settings = settings;
    for (const std::string& given : options.documents)
        batch.documents.push_back(DocumentPath(given));
    batch.outcomes.resize(batch.documents.size());
    batch.reportTakenBy.resize(batch.documents.size());
    std::map<std::string, std::size_t> reportOwners;
    for (std::size_t i = 0; i < batch.documents.size(); ++i) {
        batch.reportPaths.push_back(DeriveReportNames(batch.documents[i]).reportPath);
        const auto [owner, first] = reportOwners.emplace(batch.reportPaths[i], i);
        if (!first) batch.reportTakenBy[i] = batch.documents[owner->second];
    }
    ConsoleView promptView(options.quiet, "-");
    ConsolePrompt prompt(promptView);
    prompt.SetStop(&StopSignalFlag());
    SharedPrompt shared(prompt);
    batch.sharedPrompt = &shared;

    const int workers =
        static_cast<int>(std::min<std::size_t>(std::max(1, options.jobs), batch.documents.size()));
    batch.workersLeft = workers;
    std::vector<std::thread> threads;
    for (int i = 0; i < workers; ++i) threads.emplace_back([&batch] { Worker(batch); });
    {
        std::unique_lock lock(batch.mutex);
        while (batch.workersLeft > 0) {
            if (StopSignal() == 0) {
                batch.cv.wait_for(lock, std::chrono::milliseconds(200));
                continue;
            }
            // Interrupted: the checks get their grace to stop; then the program leaves anyway.
            if (!batch.cv.wait_for(lock, kStopGrace + std::chrono::seconds(10),
                                   [&] { return batch.workersLeft == 0; })) {
                // Or a summary write waits for a reader that does not read: what it cannot
                // take is lost.
                const std::string name = SignalName(StopSignal());
                const std::string note = batch.ChecksRunning()
                                             ? "已中断（" + name + "），检测未能及时停止"
                                             : "已中断（" + name + "）";
                const std::string unprinted = batch.TakeUnprinted(StopSignal());
                lock.unlock();
                RemoveWhatThisProcessLeft();
                LeaveNow(128 + StopSignal(), options.quiet ? "" : note, unprinted);
            }
        }
    }
    for (std::thread& t : threads) t.join();

    if (const int sig = StopSignal(); sig != 0) {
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

}  // namespace orvanta::cli

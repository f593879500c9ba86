#include "orvanta/cli/worker.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "common/platform.h"
#include "orvanta/cli/console_ports.h"
#include "orvanta/cli/json_summary.h"
#include "orvanta/cli/local_corpus.h"
#include "orvanta/cli/stop_signals.h"
#include "orvanta/core/document/reader.h"
#include "orvanta/core/run/run_control.h"

namespace orvanta::cli {
namespace {

bool Ended(RunPhase p) {
    return p == RunPhase::Completed || p == RunPhase::ReadFailed || p == RunPhase::EngineFailed ||
           p == RunPhase::Abandoned;
}

// One document's check: the console side and the run controller over it, taken apart in the
// reverse order.
struct DocumentCheck {
    DocumentCheck(bool quiet, const std::string& prefix)
        : view(quiet, prefix),
          ownPrompt(view),
          controller(view, MakeDocumentReading(&messages)),
          loop(controller) {}
    ConsoleView view;
    ConsolePrompt ownPrompt;
    ConsoleMessages messages;
    RunController controller;
    NoticeLoop loop;
};

// One full check of one document on the calling thread.
Outcome CheckDocument(Batch& batch, RunController& controller, NoticeLoop& loop, ConsoleView& view,
                      const std::string& document, const std::string& reportPath) {
    const bool json = batch.options.json;
    Outcome o;
    if (std::string problem = DocumentProblem(document); !problem.empty()) {
        return {FormatFailure(document, problem, json), kExitReadFailed};
    }
    // A report that cannot be written is found out now, not after every query was spent.
    const std::string reportFolder = std::filesystem::path(reportPath).parent_path().string();
    if (std::string problem = ReportFolderProblem(document, reportFolder); !problem.empty()) {
        return {FormatFailure(document, problem, json), kExitReportFailed};
    }
    if (!controller.StartRun(document)) {
        return {FormatFailure(document, "an earlier check is still running", json),
                kExitReadFailed};
    }
    bool stopping = false;
    auto stopDeadline = std::chrono::steady_clock::time_point::max();
    while (true) {
        // Looked at before waiting too: a signal taken at the resume question stops the check
        // before it can run to its end.
        if (!stopping && StopSignal() != 0) {
            // As the stop button would: the run flag goes down, the engine ends at its next
            // unit boundary, or cuts off a query the host holds (a report being written is
            // finished).
            stopping = true;
            stopDeadline = std::chrono::steady_clock::now() + kStopGrace;
            controller.StopRun();
        }
        loop.RunUntil([&] { return Ended(controller.Phase()); }, std::chrono::milliseconds(100));
        if (Ended(controller.Phase())) break;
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
            // What the report had to leave out, on the terminal as well as in the summary.
            if (report && !batch.options.quiet)
                for (const std::string& w : report->warnings)
                    std::fprintf(stderr, "orvanta-check: %s：%s\n", document.c_str(), w.c_str());
            break;
        }
        case RunPhase::ReadFailed:
            if (controller.ReadFailure() == Utf8ToWide(kPasswordProtectedText)) {
                o = {FormatFailure(document, json ? "password-protected" : kPasswordProtectedText,
                                   json),
                     kExitReadFailed};
                break;
            }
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
            std::snprintf(
                note, sizeof note, "检测已中断（%s）：已比对 %d 个片段，共 %d 个，未生成报告%s",
                SignalName(StopSignal()).c_str(), view.Scored(), controller.State().totalPieceCount,
                view.Scored() > 0 ? "；下次检测可继续（--resume）" : "");
            o = {FormatFailure(document, note, json), kExitReportFailed};
            break;
        }
    }
    if (!controller.WaitForThreads(stopping ? std::chrono::seconds(5) : std::chrono::seconds(30)))
        o.status = kExitReportFailed;
    return o;
}

}  // namespace

void Worker(Batch& batch) {
    const Options& options = batch.options;
    const bool alone = options.jobs <= 1 || batch.documents.size() <= 1;
    while (true) {
        const std::size_t index = batch.next.fetch_add(1);
        if (index >= batch.documents.size()) break;
        const std::string& document = batch.documents[index];
        if (StopSignal() != 0) {
            batch.Deposit(
                index,
                {FormatFailure(document, "未检测（已中断：" + SignalName(StopSignal()) + "）",
                               options.json),
                 kExitReportFailed});
            continue;
        }
        if (!batch.reportTakenBy[index].empty()) {
            // Checked, its report would replace the earlier one's at the same name.
            batch.Deposit(index, {FormatFailure(document,
                                                "未检测：报告与 " + batch.reportTakenBy[index] +
                                                    " 的报告同名（" + batch.reportPaths[index] +
                                                    "），请将其改名后再检测",
                                                options.json),
                                  kExitReportFailed});
            continue;
        }
        std::string prefix;
        if (!alone) {
            const std::size_t slash = LastPathSeparator(document);
            prefix =
                "[" + (slash == std::string::npos ? document : document.substr(slash + 1)) + "] ";
        }
        auto check = std::make_unique<DocumentCheck>(options.quiet, prefix);
        RunController& controller = check->controller;
        check->ownPrompt.SetStop(&StopSignalFlag());
        controller.SetNoticeSink(&check->loop);
        controller.SetVerificationPrompt(alone ? &check->ownPrompt : batch.sharedPrompt);
        controller.SetEngineSettings(batch.settings);
        controller.SetResumeQuestion([&batch, &document] { return batch.AskResume(document); });
        // Read once up front already, so a failure here is not expected.
        if (options.limitKeys.empty()) {
            LoadLimitKeys(controller.LimitKeys());
        } else {
            LoadLimitKeys(controller.LimitKeys(), options.limitKeys);
        }
        batch.Deposit(index, CheckDocument(batch, controller, check->loop, check->view, document,
                                           batch.reportPaths[index]));
        // The batch's last check, ended with its threads, is not taken apart: the program ends
        // next, and its memory goes with it.
        if (kEndsWithoutTeardown && batch.next.load() >= batch.documents.size() &&
            StopSignal() == 0 && controller.WaitForThreads(std::chrono::milliseconds(0)))
            check.release();
    }
    std::lock_guard lock(batch.mutex);
    --batch.workersLeft;
    batch.cv.notify_all();
}

}  // namespace orvanta::cli

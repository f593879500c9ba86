// orvanta-check: the command-line checker. The same run control as the checking dialog; the
// notices go to standard error, the summary to standard output.
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/platform.h"
#include "common/text.h"
#include "orvanta/cli/console_ports.h"
#include "orvanta/cli/json_summary.h"
#include "orvanta/cli/local_corpus.h"
#include "orvanta/cli/options.h"
#include "orvanta/core/run/run_control.h"
#include "searchd/search_service.h"

namespace orvanta::cli {
namespace {

int Run(const Options& options) {
    ConsoleView view(options.quiet);
    ConsolePrompt prompt(view);
    ConsoleMessages messages;
    RunController controller(view, MakeDocumentReading(&messages));
    NoticeLoop loop(controller);
    controller.SetDialogWindow(&loop);
    controller.SetVerificationPrompt(&prompt);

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
        serverOptions.threads = 2;
        serverOptions.verifyHost = options.verifyHost;
        server = std::make_unique<searchd::SearchServer>(serverOptions);
        if (!server->Open(index, &err) || !server->Start(&err) || !server->WaitUntilReady()) {
            std::fprintf(stderr, "orvanta-check: the local search service did not start: %s\n",
                         err.c_str());
            return kExitUsage;
        }
        settings.fetch.searchHost = server->BaseUrl();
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
    controller.SetEngineSettings(settings);

    if (!options.limitKeys.empty()) {
        if (!LoadLimitKeys(controller.LimitKeys(), options.limitKeys)) {
            std::fprintf(stderr, "orvanta-check: cannot read the limit keys %s\n",
                         options.limitKeys.c_str());
            return kExitUsage;
        }
    } else {
        LoadLimitKeys(controller.LimitKeys());
    }

    int status = kExitReportWritten;
    auto worse = [&](int s) {
        if (status == kExitReportWritten) status = s;
    };
    for (const std::string& given : options.documents) {
        const std::string document = AbsolutePath(given);
        if (std::string problem = DocumentProblem(document); !problem.empty()) {
            PrintFailure(document, problem, options.json);
            worse(kExitReadFailed);
            continue;
        }
        if (!controller.StartRun(document)) {
            PrintFailure(document, "an earlier check is still running", options.json);
            worse(kExitReadFailed);
            continue;
        }
        loop.RunUntil([&] {
            RunPhase p = controller.Phase();
            return p == RunPhase::Completed || p == RunPhase::ReadFailed ||
                   p == RunPhase::EngineFailed;
        });
        switch (controller.Phase()) {
            case RunPhase::Completed: {
                PrintSummary(controller, document, options.json);
                const auto& report = controller.LastReport();
                if (!report || !report->written) worse(kExitReportFailed);
                break;
            }
            case RunPhase::ReadFailed:
                PrintFailure(document, "读取word文档内容失败！ (not a readable Word document)",
                             options.json);
                worse(kExitReadFailed);
                break;
            default:
                PrintFailure(document, U8(controller.EngineFailure()), options.json);
                worse(kExitReportFailed);
                break;
        }
        controller.WaitForThreads(std::chrono::seconds(30));
    }
    return status;
}

}  // namespace
}  // namespace orvanta::cli

int main(int argc, char** argv) {
    using namespace orvanta::cli;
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
    return Run(parsed.options);
}

#include "orvanta/cli/check_setup.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "common/platform.h"
#include "orvanta/cli/local_corpus.h"
#include "orvanta/core/document/check_units.h"

namespace orvanta::cli {

int PrepareChecks(const Options& options, CheckSetup& setup) {
    EngineSettings& settings = setup.settings;
    settings.fetch.searchHost = options.searchHost;
    settings.fetch.verifyHost = options.verifyHost;

    std::unique_ptr<searchd::SearchServer>& server = setup.server;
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
    return kExitReportWritten;
}

}  // namespace orvanta::cli

#include "orvanta/cli/check_setup.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

#include "common/platform.h"
#include "orvanta/cli/local_corpus.h"
#include "orvanta/core/document/check_units.h"
#include "orvanta/core/run/run_control.h"

namespace orvanta::cli {

namespace {

// Builds (or brings up to date) the corpus index at `index`. The notice "正在建立语料索引"
// shows only when it is built or something in the corpus changed; a cached index that
// cannot be used is put aside under a name of its own (said on standard error) and built
// anew, so one damaged cache does not fail every later check.
bool PrepareCorpusIndex(const Options& options, const std::string& index, std::string& failure) {
    // Only a file of ours is put aside: anything else at the name is left for the user.
    struct stat st {};
    const bool cached = ::lstat(index.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    auto notice = [&] {
        if (!options.quiet)
            std::fprintf(stderr, "正在建立语料索引：%s\n", options.corpusDir.c_str());
    };
    if (!cached) notice();
    std::string err;
    searchd::IndexStats stats;
    bool built = searchd::BuildIndex(options.corpusDir, index, &stats, &err);
    if (!built && cached) {
        const std::string aside = index + ".damaged";
        std::error_code ec;
        for (const char* companion : {"-journal", "-wal"})
            std::filesystem::rename(index + companion, aside + companion, ec);
        std::filesystem::remove(index + "-shm", ec);
        std::filesystem::rename(index, aside, ec);
        if (ec) {
            failure = "the corpus index " + index + " cannot be used (" + err +
                      ") nor put aside: " + ec.message();
            return false;
        }
        std::fprintf(stderr,
                     "orvanta-check: the cached corpus index could not be used (%s); it is kept "
                     "as %s and built anew\n",
                     err.c_str(), aside.c_str());
        notice();
        stats = {};
        err.clear();
        built = searchd::BuildIndex(options.corpusDir, index, &stats, &err);
    }
    if (!built) {
        // The corpus was given right; what failed is the cache (a full disk, say).
        failure = "cannot index " + options.corpusDir + ": " + err;
        return false;
    }
    if (cached && stats.filesAdded + stats.filesUpdated + stats.filesRemoved > 0) notice();
    if (!options.quiet) {
        for (const std::string& w : stats.warnings) std::fprintf(stderr, "  %s\n", w.c_str());
    }
    return true;
}

}  // namespace

int PrepareChecks(const Options& options, CheckSetup& setup) {
    EngineSettings& settings = setup.settings;
    settings = BuiltInEngineSettings();
    if (!options.searchHost.empty()) settings.fetch.searchHost = options.searchHost;
    if (!options.verifyHost.empty()) settings.fetch.verifyHost = options.verifyHost;

    std::unique_ptr<searchd::SearchServer>& server = setup.server;
    if (!options.corpusDir.empty()) {
        struct stat st {};
        if (::stat(options.corpusDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            setup.failure = options.corpusDir + " is not a folder";
            return kExitUsage;
        }
        const std::string index = IndexCachePath(options.corpusDir);
        if (index.empty()) {
            setup.failure = "no private folder for the corpus index: " + FindPrivateDir().problem;
            return kExitReportFailed;
        }
        if (!PrepareCorpusIndex(options, index, setup.failure)) return kExitReportFailed;
        searchd::ServerOptions serverOptions;
        serverOptions.listenHost = "127.0.0.1";
        serverOptions.port = 0;
        serverOptions.threads = std::max(2, options.jobs);
        serverOptions.verifyHost = options.verifyHost;
        server = std::make_unique<searchd::SearchServer>(serverOptions);
        searchd::Status started = server->Open(index);
        if (started) started = server->Start();
        if (!started || !server->WaitUntilReady()) {
            setup.failure = "the local search service did not start: " + started.message();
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
            setup.failure = "cannot read the limit keys " + options.limitKeys +
                            " (missing, unreadable, not a regular file or above 16 MiB)";
            return kExitUsage;
        }
    } else {
        LoadLimitKeys(limitKeys);
    }
    return kExitReportWritten;
}

}  // namespace orvanta::cli

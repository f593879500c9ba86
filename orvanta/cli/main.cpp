// orvanta-check: the command-line checker. The same run control as the checking dialog; the
// notices go to standard error, the summary to standard output.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/platform.h"
#include "orvanta/cli/batch.h"
#include "orvanta/cli/check_setup.h"
#include "orvanta/cli/json_summary.h"
#include "orvanta/cli/options.h"
#include "orvanta/cli/stop_signals.h"
#include "word/convert.h"
#include "word/temporaries.h"

namespace {

// Whether --json is among the options (before a "--"), even when the others do not parse.
bool AsksForJson(const std::vector<std::string>& args) {
    for (const std::string& a : args) {
        if (a == "--") return false;
        if (a == "--json") return true;
    }
    return false;
}

void PrintRunFailure(const std::string& error) {
    std::fputs(orvanta::cli::FormatRunFailure(error).c_str(), stdout);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace orvanta::cli;
    orvanta::ShareOneHeap();

    // A reader of the summaries that went away makes writes fail (exit 3), not the program.
    std::signal(SIGPIPE, SIG_IGN);

    // The options: a usage error is told with the usage; --help shows it alone. A script that
    // asked for JSON gets its one object with the error.
    const std::vector<std::string> args(argv + 1, argv + argc);
    const ParseResult parsed = ParseOptions(args);
    if (!parsed.ok) {
        std::fprintf(stderr, "orvanta-check: %s\n\n%s", parsed.error.c_str(), kUsage);
        if (AsksForJson(args)) PrintRunFailure(parsed.error);
        return kExitUsage;
    }
    if (parsed.options.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    const Options& options = parsed.options;

    // SIGINT and SIGTERM go to the signal thread only: blocked here, before any thread starts.
    const sigset_t signals = BlockStopSignals();
    // A conversion by LibreOffice (a .doc, an .rtf) is not waited for once a stop came.
    orvanta::word::StopConversionsWhen(&StopSignalFlag());

    // Taken from here on: indexing a large corpus can take a while, and Ctrl-C ends it.
    StartSignalThread(signals, options.json, options.quiet);

    // What the checks share: the hosts, or the local corpus service; the pauses; the limit keys.
    CheckSetup setup;
    if (const int status = PrepareChecks(options, setup); status != kExitReportWritten) {
        std::fprintf(stderr, "orvanta-check: %s\n", setup.failure.c_str());
        if (options.json) PrintRunFailure(setup.failure);
        return status;
    }

    // The checks, each document's summary printed in the order given, and the exit status.
    ChecksBegin();
    const int status = RunBatch(options, setup.settings);
    if (!kEndsWithoutTeardown) return status;
    // Every report, journal and summary is written and closed by now. Stopping the local
    // search service, freeing every check's memory and the destructors are what ending the
    // process does at once, so the program does not wait for them.
    orvanta::word::RemovePendingTemporaries();
    std::fflush(nullptr);
    std::_Exit(status);
}

// orvanta-check: the command-line checker. The same run control as the checking dialog; the
// notices go to standard error, the summary to standard output.
#include <cstdio>
#include <string>
#include <vector>

#include "common/platform.h"
#include "orvanta/cli/batch.h"
#include "orvanta/cli/check_setup.h"
#include "orvanta/cli/options.h"
#include "orvanta/cli/stop_signals.h"

int main(int argc, char** argv) {
    using namespace orvanta::cli;
    orvanta::ShareOneHeap();

    // The options: a usage error is told with the usage; --help shows it alone.
    const ParseResult parsed = ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.ok) {
        std::fprintf(stderr, "orvanta-check: %s\n\n%s", parsed.error.c_str(), kUsage);
        return kExitUsage;
    }
    if (parsed.options.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    const Options& options = parsed.options;

    // SIGINT and SIGTERM go to the signal thread only: blocked here, before any thread starts.
    const sigset_t signals = BlockStopSignals();

    // What the checks share: the hosts, or the local corpus service; the pauses; the limit keys.
    CheckSetup setup;
    if (const int status = PrepareChecks(options, setup); status != kExitReportWritten)
        return status;

    // The checks, each document's summary printed in the order given, and the exit status.
    StartSignalThread(signals);
    return RunBatch(options, setup.settings);
}

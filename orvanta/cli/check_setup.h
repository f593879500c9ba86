// What every check of an orvanta-check run shares, made from the options before any check
// starts: the search and verification hosts (or the local corpus service that stands for
// them), the pauses, and limit keys that can be read.
#pragma once

#include <memory>
#include <string>

#include "orvanta/cli/options.h"
#include "orvanta/core/engine/check_engine.h"
#include "searchd/search_service.h"

namespace orvanta::cli {

struct CheckSetup {
    EngineSettings settings;
    std::unique_ptr<searchd::SearchServer> server;  // --corpus: the local search service
    std::string failure;                            // why the checks cannot start
};

// kExitReportWritten when the checks may start; else the exit status, with the reason in
// `setup.failure` (the caller says it on standard error, and in JSON with --json).
int PrepareChecks(const Options& options, CheckSetup& setup);

}  // namespace orvanta::cli

// The documents of one orvanta-check run: checked by workers side by side, their summaries
// printed in the order given, each as soon as it and all before it are known.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "orvanta/cli/options.h"
#include "orvanta/core/engine/check_engine.h"
#include "orvanta/core/engine/verification.h"

namespace orvanta::cli {

// Whether the program ends without taking apart what ending the process frees anyway (the
// last checks' memory, the local search service's threads). Not under the sanitizers: they
// look for leaks at the end.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kEndsWithoutTeardown = false;
#else
inline constexpr bool kEndsWithoutTeardown = true;
#endif

// What one document came to: the text for standard output and the exit status it asks for.
struct Outcome {
    std::string text;
    int status = kExitReportWritten;
    bool done = false;
};

// Everything the checks share.
struct Batch {
    explicit Batch(const Options& o) : options(o) {}
    const Options& options;
    EngineSettings settings;
    VerificationPrompt* sharedPrompt = nullptr;  // jobs > 1
    std::vector<std::string> documents;
    // For a document whose report would be another's (given twice, or thesis.doc beside
    // thesis.docx), the earlier document; empty for the others.
    std::vector<std::string> reportTakenBy;
    std::vector<std::string> reportPaths;  // each document's report, named once
    std::vector<Outcome> outcomes;
    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    std::condition_variable cv;
    std::size_t printed = 0;  // summaries handed to standard output, in order
    // A worker is writing summaries (without the mutex: standard output may block); it also
    // writes those that come due meanwhile.
    bool writing = false;
    int workersLeft = 0;
    int outputError = 0;  // errno of the first summary that could not be written

    // --resume, --no-resume, or on a terminal the question; without one, afresh.
    bool AskResume(const std::string& document) const;
    // Records a document's outcome and prints every outcome now due, unless another worker is
    // printing them.
    void Deposit(std::size_t index, Outcome outcome);
    // The stop's grace ran out with checks still running (the mutex held): every summary not
    // printed yet, in order, those not known as stopped without a report, so that a reader of
    // the JSON still gets one object a document. Nothing is printed after it.
    std::string TakeUnprinted(int signal);
    // Whether a check is still running (the mutex held).
    bool ChecksRunning() const;
};

// Checks every document of the options with these settings and gives the exit status: the
// first document's that did not succeed, 128 + the signal when interrupted.
int RunBatch(const Options& options, const EngineSettings& settings);

}  // namespace orvanta::cli

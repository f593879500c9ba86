// Command line of orvanta-check.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvanta::cli {

struct Options {
    std::string corpusDir;    // --corpus: check against a local corpus through orvanta-searchd
    std::string searchHost;   // --search-host
    std::string verifyHost;   // --verify-host
    std::string limitKeys;    // --limit-keys
    bool pauseGiven = false;  // --pause MIN-MAX
    std::int32_t pauseMin = 0;
    std::int32_t pauseMax = 0;
    std::int32_t jobs = 1;  // --jobs N: documents checked at once
    // --resume / --no-resume: continue an interrupted check of an unchanged document, or
    // forget it; neither: ask on a terminal, else start afresh.
    enum class Resume { Ask, Yes, No } resume = Resume::Ask;
    bool json = false;
    bool quiet = false;
    bool help = false;
    std::vector<std::string> documents;
};

struct ParseResult {
    bool ok = false;
    std::string error;  // what was wrong, for the usage message
    Options options;
};

ParseResult ParseOptions(const std::vector<std::string>& args);

// Exit statuses.
constexpr int kExitReportWritten = 0;
constexpr int kExitReadFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitReportFailed = 3;

extern const char kUsage[];

}  // namespace orvanta::cli

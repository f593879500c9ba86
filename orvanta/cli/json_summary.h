// What orvanta-check prints for each document: a human summary or one JSON object per line.
#pragma once

#include <string>

#include "orvanta/core/run/run_control.h"

namespace orvanta::cli {

// The summary of a completed check (the controller's last results).
std::string FormatSummary(RunController& controller, const std::string& document, bool json);
// A document that could not be checked, and why.
std::string FormatFailure(const std::string& document, const std::string& error, bool json);
// What --json prints when the whole run fails before any document (a usage error, a corpus
// that cannot be indexed): one object with `error`, its document and report null.
std::string FormatRunFailure(const std::string& error);
// The same, printed on standard output at once.
void PrintSummary(RunController& controller, const std::string& document, bool json);
void PrintFailure(const std::string& document, const std::string& error, bool json);

}  // namespace orvanta::cli

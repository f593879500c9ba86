// What orvanta-check prints for each document: a human summary or one JSON object per line.
#pragma once

#include <string>

#include "orvanta/core/run/run_control.h"

namespace orvanta::cli {

// The summary of a completed check (the controller's last results).
std::string FormatSummary(RunController& controller, const std::string& document, bool json);
// A document that could not be checked, and why.
std::string FormatFailure(const std::string& document, const std::string& error, bool json);
// The same, printed on standard output at once.
void PrintSummary(RunController& controller, const std::string& document, bool json);
void PrintFailure(const std::string& document, const std::string& error, bool json);

}  // namespace orvanta::cli

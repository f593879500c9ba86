// What orvanta-check prints for each document: a human summary or one JSON object per line.
#pragma once

#include <string>

#include "orvanta/core/run/run_control.h"

namespace orvanta::cli {

// The summary of a completed check (the controller's last results).
void PrintSummary(RunController& controller, const std::string& document, bool json);
// A document that could not be checked, and why.
void PrintFailure(const std::string& document, const std::string& error, bool json);

}  // namespace orvanta::cli

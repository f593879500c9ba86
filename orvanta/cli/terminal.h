// The terminal that checks side by side share: one question at a time, and only one reader of
// standard input.
#pragma once

#include <mutex>
#include <string>

#include "orvanta/core/engine/verification.h"

namespace orvanta::cli {

// Held while a question is on the terminal (a code, whether to resume).
std::mutex& TerminalLock();

// A code prompt shared by checks side by side: they ask one at a time.
class SharedPrompt final : public VerificationPrompt {
public:
    explicit SharedPrompt(VerificationPrompt& prompt) : m_prompt(prompt) {}
    VerificationAnswer AskCode(const VerificationRequest& request) override;

private:
    VerificationPrompt& m_prompt;
};

// Asks "上次检测未完成，是否继续？" about the document on the terminal: true for an answer
// starting with y. False without a terminal, or when the run is interrupted while it waits.
bool AskResumeOnTerminal(const std::string& document);

}  // namespace orvanta::cli

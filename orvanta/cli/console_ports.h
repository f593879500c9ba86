// The ports of a check on a terminal: the dialog's status line, log box and completion panel
// become lines on standard error, the code prompt reads standard input, message boxes print.
#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <string>

#include "common/text.h"
#include "orvanta/core/engine/verification.h"
#include "orvanta/core/run/run_control.h"

namespace orvanta::cli {

inline std::string U8(const WString& s) {
    return WideToUtf8(s);
}

// On a terminal the latest progress is one line redrawn in place.
class ConsoleView final : public RunView {
public:
    // prefix: put before every line, for checks side by side (which draw no bar).
    explicit ConsoleView(bool quiet, std::string prefix = {});

    // Pieces scored so far and the document's piece count, for the note of an interrupted check.
    int Scored() const { return m_scored; }
    int Total() const { return m_total; }

    void SetStatusText(const WString& text) override;
    void ClearLog() override { m_done = m_total = m_minutes = m_scored = 0; }
    void PrependLogLine(const WString&) override { ++m_scored; }
    void ShowResultView(bool) override {}
    void StartElapsedTimer() override { m_comparing = true; }
    void StopElapsedTimer() override { m_comparing = false; }
    void ShowCompletion(const WString&, const std::string&) override;
    void ShowReportNotWritten(const WString& resultText, const std::string& reportPath,
                              const std::string&) override;
    void ShowReturnButton(bool) override {}

    // Called from the engine's thread by the prompt: the bar must not run over the question.
    void ClearBar();

private:
    void DrawBar();

    bool m_quiet;
    bool m_tty;
    std::string m_prefix;
    int m_scored = 0;
    bool m_barShown = false;
    std::chrono::steady_clock::time_point m_lastReadLine{};
    int m_done = 0;
    int m_total = 0;
    int m_minutes = 0;
    bool m_comparing = false;
    std::string m_note;
};

// A verification page: the code image's path on standard error, the code from standard input,
// for as long as the dialog's countdown runs.
class ConsolePrompt final : public VerificationPrompt {
public:
    explicit ConsolePrompt(ConsoleView& view) : m_view(view) {}
    // While *stop is non-zero no code is waited for.
    void SetStop(const std::atomic<int>* stop) { m_stop = stop; }

    VerificationAnswer AskCode(const VerificationRequest& request) override;
    // The code image cannot be had: "n" stops the check, anything else (or no answer within
    // 30 seconds) keeps trying; at the end of input nobody could type a code, so it stops.
    bool ContinueAfterImageTrouble() override;

private:
    // One line of standard input (without its newline) before the deadline; nothing at the
    // deadline or at the end of input.
    std::optional<std::string> ReadLine(std::chrono::steady_clock::time_point deadline);

    ConsoleView& m_view;
    const std::atomic<int>* m_stop = nullptr;
    std::string m_buffer;
    bool m_eof = false;
};

class ConsoleMessages final : public MessagePort {
public:
    void ShowMessage(const WString& text) override;
};

}  // namespace orvanta::cli

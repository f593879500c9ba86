// SIGINT and SIGTERM for orvanta-check: blocked in every thread and taken by one thread of
// their own, which records the first and ends the program at a second.
#pragma once

#include <signal.h>

#include <atomic>
#include <chrono>
#include <string>

namespace orvanta::cli {

// How long an interrupted check may take to reach its unit boundary (a query the host holds
// is cut off; a report being written is finished) before the program leaves without it.
constexpr auto kStopGrace = std::chrono::seconds(20);

// Blocks both signals in the calling thread; called before any thread starts, so every thread
// inherits the mask. Returns the set for the signal thread.
sigset_t BlockStopSignals();

// The signal thread: before ChecksBegin (while the run is set up: a corpus indexed, say) a
// SIGINT or SIGTERM ends the program at once, with the JSON object of the failure when `json`;
// after it the first one stops the checks (StopSignal turns non-zero; unless `quiet`, standard
// error says so) and a second one ends the program at once after removing what it left (with
// its JSON object when `json`).
void StartSignalThread(const sigset_t& signals, bool json, bool quiet);
// The checks are about to start: from now on a signal stops them at their unit boundary.
void ChecksBegin();

// The signal that interrupted the run, 0 while none came. Read by every check, written by the
// signal thread only.
const std::atomic<int>& StopSignalFlag();
inline int StopSignal() {
    return StopSignalFlag().load();
}
std::string SignalName(int sig);

// Standard output takes the summaries through here, one writer at a time and unbuffered, so
// that a write that blocks (a pipe nobody reads) holds no lock the program needs to leave.
// Gives 0 or the errno of the failed write; once the program is leaving, nothing more is
// written and the text is dropped.
int WriteToStandardOutput(const std::string& text);

// Ends the program at once with `status`, whatever blocks elsewhere: standard error gets
// `note` and standard output `out` (only if no summary write is under way, which is given a
// second to end) as far as they take them within a second or two; the rest is lost. Safe from
// any thread; a second caller waits for the first to end the program.
[[noreturn]] void LeaveNow(int status, const std::string& note, const std::string& out);

// What a check leaves while it runs: the work folders of this process and the temporary names
// of its reports, removed when the program must leave without them.
void RemoveWhatThisProcessLeft();

}  // namespace orvanta::cli

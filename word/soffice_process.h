// Finding and running LibreOffice's soffice: the part of the conversion that differs between
// systems (word/soffice_process.cpp for POSIX, soffice_process_windows.cpp for Windows).
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace orvanta::word {

// A path as the file: URL soffice takes for its profile.
std::string FileUrl(const std::string& path);

// Runs args (args[0] the program, by its full path, never through a shell) with standard
// input empty and standard output and error to logPath; the program and everything it
// started are ended at the deadline, once it has exited, and when the program is stopped
// (StopConversionsWhen, KillRunningConversions), so no soffice.bin outlives the conversion.
enum class RunOutcome { Exited, TimedOut, Stopped, SpawnFailed };
RunOutcome RunWithTimeout(const std::vector<std::string>& args, const std::string& logPath,
                          std::chrono::seconds timeout, int& exitCode);

}  // namespace orvanta::word

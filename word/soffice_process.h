// Finding and running LibreOffice's soffice: the part of the conversion that differs between
// systems (word/soffice_process.cpp for POSIX, soffice_process_windows.cpp for Windows) and
// what the two share (soffice_running.cpp).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace orvanta::word {

// A path as the file: URL soffice takes for its profile: the system's path, or one of either
// kind (backslashes and a drive letter read as Windows writes them).
std::string FileUrl(const std::string& path);
std::string FileUrl(const std::string& path, bool windowsPath);

// Runs args (args[0] the program, by its full path, never through a shell) with standard
// input empty and standard output and error to logPath; the program and everything it
// started are ended at the deadline, once it has exited, and when the program is stopped
// (StopConversionsWhen, KillRunningConversions), so no soffice.bin outlives the conversion.
enum class RunOutcome { Exited, TimedOut, Stopped, SpawnFailed };
RunOutcome RunWithTimeout(const std::vector<std::string>& args, const std::string& logPath,
                          std::chrono::seconds timeout, int& exitCode);

// What both runners share (soffice_running.cpp). Whether the program or the calling thread
// asked the conversions to stop (StopConversionsWhen, StopThreadConversionsWhen).
bool StopRequested();
// A running conversion, known by its process group (POSIX) or its job object (Windows).
using ConversionId = std::intptr_t;
// Ends the conversion's processes, every one it started included; per system, and safe in a
// signal handler.
void EndConversion(ConversionId id);
// Listed while it lives among the conversions KillRunningConversions ends.
class RunningConversion {
public:
    explicit RunningConversion(ConversionId id);
    ~RunningConversion();
    RunningConversion(const RunningConversion&) = delete;
    RunningConversion& operator=(const RunningConversion&) = delete;

private:
    int m_slot = -1;
};

}  // namespace orvanta::word

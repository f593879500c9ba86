// Converting other document formats (.doc, .rtf, .odt, ...) to .docx with LibreOffice
// headless, in a private folder with a private profile.
#pragma once

#include <atomic>
#include <chrono>
#include <string>

namespace orvanta::word {

enum class ConvertStatus {
    Ok = 0,
    NotInstalled,  // no soffice on PATH
    Failed,        // soffice ran but produced no valid package
    TimedOut,      // killed after the time-out
    NoTempDir,     // the private temporary folder is unusable
    Stopped,       // the program is being stopped (StopConversions): killed at once
};

struct ConvertResult {
    ConvertStatus status = ConvertStatus::Failed;
    std::string error;
};

// A program that can be told to stop (orvanta-check on SIGINT, SIGTERM) says so here: every
// conversion running or started afterwards is killed with its whole process group instead of
// being waited for. `stopped` must outlive the conversions.
void StopConversionsWhen(const std::atomic<int>* stopped);
// Kills the process group of every conversion running now (async-signal-safe: kill() only),
// for a program that must leave at once.
void KillRunningConversions();

// The same for the conversions the calling thread runs while the scope lives: a check that is
// abandoned ends its own conversion at once and leaves those of other checks running.
class StopThreadConversionsWhen {
public:
    explicit StopThreadConversionsWhen(const std::atomic<int>* stopped);
    ~StopThreadConversionsWhen();
    StopThreadConversionsWhen(const StopThreadConversionsWhen&) = delete;
    StopThreadConversionsWhen& operator=(const StopThreadConversionsWhen&) = delete;

private:
    const std::atomic<int>* m_previous;
};

// Full path of soffice found on PATH; empty when LibreOffice is not installed.
std::string FindSoffice();

// Whether the file holds what its name promises, so that LibreOffice is started only for a
// real document: a .doc or .dot must be a binary Word document (a compound file with a
// readable directory and a WordDocument stream that begins with a valid FIB) or one of the
// Word formats LibreOffice reads under that name (an OOXML package, RTF, Word 2003 XML); an
// .odt or .ott a zip whose mimetype entry names OpenDocument text; an .rtf, like RTF under a
// .doc name, must parse as RTF. Other names are not judged here (true).
bool ContentFitsName(const std::string& path);

// Converts `source` to a .docx written at `destination` (moved there only when it is a valid
// package with a main document part). Runs soffice by argument vector, never through a
// shell, in its own process group that is killed at the time-out; retried once when the
// first start of a fresh profile exits without output. Leaves no temporary file behind.
ConvertResult ConvertToDocx(const std::string& source, const std::string& destination,
                            std::chrono::seconds timeout = std::chrono::seconds(120));

// The same for any target filter soffice knows ("pdf", "txt:Text (encoded):UTF8", ...);
// used by tests and tools to look at what LibreOffice makes of our files.
ConvertResult ConvertWithSoffice(const std::string& source, const std::string& destination,
                                 const std::string& filter,
                                 std::chrono::seconds timeout = std::chrono::seconds(120));

}  // namespace orvanta::word

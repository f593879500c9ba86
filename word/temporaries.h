// The temporary names a save writes beside its destination ("thesis.doc.~PID-N.tmp"): they
// are registered while a save writes them, so that a signal or the end of the program
// removes them, and a later save of the same file removes the ones an ended process left.
#pragma once

#include <string>

namespace orvanta::word {

// "<path>.~<pid>-<n>.tmp" for this process, n counting up; of a file name too long to take
// the suffix within 255 bytes, only its start goes before ".~".
std::string TemporaryNameFor(const std::string& path);

// Marks `temporary` as being written; removed by RemovePendingTemporaries until Release. The
// first registration hooks SIGINT, SIGTERM, SIGHUP and SIGPIPE where they still end the process
// without a handler, and the program's exit.
class PendingTemporary {
public:
    PendingTemporary() = default;
    explicit PendingTemporary(const std::string& temporary) { Set(temporary); }
    ~PendingTemporary() { Release(); }
    PendingTemporary(const PendingTemporary&) = delete;
    PendingTemporary& operator=(const PendingTemporary&) = delete;
    // Registers `temporary` (releasing what was registered before).
    void Set(const std::string& temporary);
    void Release();

private:
    int m_slot = -1;
};

// Removes every temporary a save of this process is writing. Async-signal-safe.
void RemovePendingTemporaries();

// Removes the temporaries of `path` that no save writes any more: those of processes that
// have ended, this process's own that no save of it is writing, and any a day old. Returns
// how many were removed.
int RemoveStaleTemporaries(const std::string& path);

}  // namespace orvanta::word

// Process-level helpers: where the program lives, its private temporary folder, other processes.
#pragma once

#include <sys/types.h>
#include <string>

namespace orvanta {

// Folder of the running program's own file (from /proc/self/exe), without a trailing slash.
std::string GetModuleDir();

// The user's private temporary folder below the system temporary folder ($TMPDIR or /tmp),
// with a trailing slash. Created with mode 0700; refused (empty result) when it is a symbolic
// link, not a folder, not owned by the user or open to others. Every fixed temporary file name
// of the programs lives inside it, so no other user can plant or read those files.
std::string GetTempDir();

// First process of this user whose executable's file name (no folder) equals `name` exactly,
// in /proc order; 0 when there is none or the process list cannot be read.
pid_t FindProcessByName(const std::string& name);

// Ends a process found by FindProcessByName at once with SIGKILL: it gets no chance to save
// or ask, since the updater is about to replace its program file.
// Only processes of the same user; false when it could not be done.
bool TerminateProcessById(pid_t pid);

}  // namespace orvanta

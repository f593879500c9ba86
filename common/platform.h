// Process-level helpers: where the program lives, its private temporary folder, other processes.
#pragma once

#include <sys/types.h>
#include <string>
#include <vector>

namespace orvanta {

// Folder of the running program's own file (from /proc/self/exe), without a trailing slash.
std::string GetModuleDir();

// Makes `dir` a folder of this user only: created with mode 0700 when missing; refused when it
// is a symbolic link, not a folder, owned by someone else or open to others. Empty on success,
// else the cause in words the user can act on.
std::string EnsurePrivateDir(const std::string& dir);

// The user's private temporary folder, with a trailing slash: $XDG_RUNTIME_DIR/orvanta where
// the session provides a runtime folder of the user's own (mode 0700), else
// $TMPDIR/orvanta-<uid> ($TMPDIR defaulting to /tmp). Every fixed temporary file name of the
// programs lives inside it, so no other user can plant or read those files.
struct PrivateDir {
    std::string path;     // with a trailing slash; empty when no safe folder could be had
    std::string problem;  // then: each folder tried and why it was refused
};
PrivateDir FindPrivateDir();
// FindPrivateDir().path.
std::string GetTempDir();

// The user's cache folder on disk, with a trailing slash: $XDG_CACHE_HOME/orvanta, or
// ~/.cache/orvanta, made private as EnsurePrivateDir does. For files too large for the memory
// a runtime folder may live in. Empty when neither can be had.
std::string GetCacheDir();

// Where the last folder separator of a file path is ('/'; on Windows '\\' as well), npos when
// the path has none.
std::size_t LastPathSeparator(const std::string& path);

// Puts `from` in the place of `to` in one step, replacing what is there, as a save's last act:
// a reader sees the old file or the new one, never a part. False with errno set on failure.
bool MoveIntoPlace(const std::string& from, const std::string& to);

// Where programs are installed and looked for. Relative PATH entries are left out, so that
// which program runs never depends on the working folder.
struct ProgramFolders {
    // Windows' program-files folders (%ProgramFiles%, %ProgramW6432%, %ProgramFiles(x86)%)
    // that are set, in that order; none elsewhere.
    std::vector<std::string> installed;
    // The absolute entries of PATH, in order.
    std::vector<std::string> path;
};
ProgramFolders FindProgramFolders();

// The cause of a failed file operation, as the user is told it.
std::string DescribeError(int error);

// First process of this user whose executable's file name (no folder) equals `name` exactly,
// in /proc order; 0 when there is none or the process list cannot be read.
pid_t FindProcessByName(const std::string& name);

// First process of this user running the program file `program` (an absolute path), as
// /proc/<pid>/exe names it: the same file name in the same folder, the folders resolved. A
// program replaced since it started still counts. 0 when there is none. Unlike the name alone,
// this tells apart the same program of two installations.
pid_t FindProcessByProgram(const std::string& program);

// Ends a process found by FindProcessByName at once with SIGKILL: it gets no chance to save
// or ask, since the updater is about to replace its program file.
// Only processes of the same user; false when it could not be done.
bool TerminateProcessById(pid_t pid);

// A check's phases run one after another on different threads (reading, then the engine
// and its report step), each allocating and freeing megabytes: with one heap for all threads
// a phase reuses the pages the one before freed instead of faulting in fresh ones beside them.
// Called at a program's start, before any thread.
void ShareOneHeap();

}  // namespace orvanta

// The POSIX calls the core makes that Windows lacks, over the Win32 API (posix_layer.cpp).
// Included by the headers of this folder, which stand in for (or add to) the system's own in
// the Windows build only; no Windows header is pulled in here, so that winsock2.h keeps its
// place before windows.h wherever Asio is used.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

#if !defined(_POSIX) && !defined(ORVANTA_SIGSET_DEFINED)
#define ORVANTA_SIGSET_DEFINED
typedef _sigset_t sigset_t;
#endif

// The Windows build defines open(), fopen(), rename(), unlink() and remove() itself; the
// linker takes these before the C runtime's. They give the core POSIX semantics: a rename
// replaces the file in its way (MoveFileExW), and open files can be renamed and removed
// (every file is opened sharing delete); names go to the system as UTF-16.

// Windows has no numeric users: the folder's owner is checked with the security API
// (common/platform_windows.cpp); here every file and process is "the user's".
typedef unsigned int uid_t;
typedef unsigned int gid_t;
uid_t geteuid(void);
uid_t getuid(void);

// Reads at an offset. Unlike POSIX's, it moves the descriptor's position too.
ssize_t pread(int fd, void* buffer, size_t size, off_t offset);

int fdatasync(int fd);
int fsync(int fd);
// A malloc'd absolute path of an existing file, else null with errno set.
char* realpath(const char* path, char* resolved);
// Makes a folder of its own from a name ending in XXXXXX (which it fills in).
char* mkdtemp(char* pattern);

// Advisory whole-file locks over LockFileEx, on one byte far beyond any data, so that they
// never get in the way of reading or writing the file itself.
#define LOCK_SH 1
#define LOCK_EX 2
#define LOCK_NB 4
#define LOCK_UN 8
int flock(int fd, int operation);

// Signals. Console events (Ctrl-C, Ctrl-Break, closing the window, log-off, shut-down) arrive
// as SIGINT (the first two) and SIGTERM; a thread in sigwait() takes them first, else an
// action set with sigaction() runs.
#ifndef SIGHUP
#define SIGHUP 1
#endif
#ifndef SIGQUIT
#define SIGQUIT 3
#endif
#ifndef SIGKILL
#define SIGKILL 9
#endif
#ifndef SIGPIPE
#define SIGPIPE 13
#endif
#ifndef SIGALRM
#define SIGALRM 14
#endif
int sigemptyset(sigset_t* set);
int sigfillset(sigset_t* set);
int sigaddset(sigset_t* set, int sig);
int sigdelset(sigset_t* set, int sig);
int sigismember(const sigset_t* set, int sig);
int sigwait(const sigset_t* set, int* sig);
typedef struct {
    int si_signo;
} siginfo_t;
struct sigaction {
    void (*sa_handler)(int);
    void (*sa_sigaction)(int, siginfo_t*, void*);
    sigset_t sa_mask;
    int sa_flags;
};
#define SA_RESTART 0x10000000
#define SA_SIGINFO 4
#define SA_RESETHAND 0x80000000
int sigaction(int sig, const struct sigaction* action, struct sigaction* old);
// sig 0 asks whether the process is alive; SIGKILL and SIGTERM end it at once.
int kill(pid_t pid, int sig);

// Read-only mappings of a whole file.
#define PROT_NONE 0
#define PROT_READ 1
#define MAP_SHARED 1
#define MAP_PRIVATE 2
#define MAP_FAILED ((void*)-1)
#define MADV_NORMAL 0
#define MADV_RANDOM 1
#define MADV_SEQUENTIAL 2
#define MADV_WILLNEED 3
#define MADV_DONTNEED 4
void* mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset);
int munmap(void* address, size_t length);
int madvise(void* address, size_t length, int advice);

// Open files have no small per-process limit on Windows.
typedef unsigned long long rlim_t;
struct rlimit {
    rlim_t rlim_cur;
    rlim_t rlim_max;
};
#define RLIM_INFINITY (~(rlim_t)0)
#define RLIMIT_NOFILE 7
int getrlimit(int resource, struct rlimit* limit);
int setrlimit(int resource, const struct rlimit* limit);

#ifdef __cplusplus
}
#endif

// The POSIX calls of orvanta_posix.h over the Win32 API. Paths arrive as UTF-8 and go to the
// wide-character functions; failures set errno as the POSIX calls would.
// Winsock before windows.h, which would otherwise bring the old winsock.h.
#include <winsock2.h>

#include <windows.h>

#include <io.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <random>
#include <string>

#include <fcntl.h>
#include <stdio.h>

#include "common/windows/posix/orvanta_posix.h"
#include "common/windows/posix/poll.h"
#include "common/windows/posix/sys/socket.h"
#include "common/windows/posix/sys/stat.h"
#include "common/windows/posix/sys/statvfs.h"
#include "common/windows/wide.h"
#include "common/windows/win32.h"

// The names above are macros for the replacements; the definitions below use the real ones.
#undef stat
#undef fstat
#undef lstat

namespace {

int Fail(DWORD error) {
    errno = orvanta::ErrnoFromWin32(error);
    return -1;
}

HANDLE OsHandle(int fd) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

struct timespec UnixTime(const FILETIME& t) {
    ULARGE_INTEGER v;
    v.LowPart = t.dwLowDateTime;
    v.HighPart = t.dwHighDateTime;
    // 100 ns ticks since 1601 to seconds and nanoseconds since 1970.
    struct timespec out {};
    out.tv_sec = static_cast<time_t>(v.QuadPart / 10000000ULL) - 11644473600LL;
    out.tv_nsec = static_cast<long>(v.QuadPart % 10000000ULL) * 100;
    return out;
}

void Fill(struct orvanta_stat* st, DWORD attributes, const BY_HANDLE_FILE_INFORMATION* info,
          const FILETIME& atime, const FILETIME& mtime, const FILETIME& ctime,
          unsigned long long size, bool asLink) {
    std::memset(st, 0, sizeof *st);
    unsigned mode = 0;
    if (asLink)
        mode = S_IFLNK | 0777;
    else if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        mode = S_IFDIR | 0700;
    else
        mode = S_IFREG | ((attributes & FILE_ATTRIBUTE_READONLY) ? 0400 : 0600);
    st->st_mode = mode;
    st->st_nlink = info ? info->nNumberOfLinks : 1;
    st->st_size = static_cast<long long>(size);
    st->st_atim = UnixTime(atime);
    st->st_mtim = UnixTime(mtime);
    st->st_ctim = UnixTime(ctime);
    if (info) {
        st->st_dev = info->dwVolumeSerialNumber;
        st->st_ino =
            (static_cast<unsigned long long>(info->nFileIndexHigh) << 32) | info->nFileIndexLow;
    }
}

int StatHandle(HANDLE h, struct orvanta_stat* st) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)) return Fail(GetLastError());
    const unsigned long long size =
        (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    Fill(st, info.dwFileAttributes, &info, info.ftLastAccessTime, info.ftLastWriteTime,
         info.ftCreationTime, size, false);
    return 0;
}

// A path without the trailing separators Windows refuses on some calls ("C:\dir\").
std::wstring WidePath(const char* path) {
    std::wstring wide = orvanta::Utf8ToWidePath(path);
    while (wide.size() > 1 && (wide.back() == L'\\' || wide.back() == L'/') &&
           !(wide.size() == 3 && wide[1] == L':'))
        wide.pop_back();
    return wide;
}

int StatPath(const char* path, struct orvanta_stat* st, bool followLinks) {
    if (path == nullptr || *path == '\0') {
        errno = ENOENT;
        return -1;
    }
    const std::wstring wide = WidePath(path);
    if (!followLinks) {
        WIN32_FILE_ATTRIBUTE_DATA data;
        if (!GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data))
            return Fail(GetLastError());
        if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
            Fill(st, data.dwFileAttributes, nullptr, data.ftLastAccessTime, data.ftLastWriteTime,
                 data.ftCreationTime, 0, true);
            return 0;
        }
    }
    // Opened for attributes only, shared every way, so that a file open elsewhere is seen.
    HANDLE h = CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return Fail(GetLastError());
    const int rc = StatHandle(h, st);
    CloseHandle(h);
    return rc;
}

// Console events to signals, for sigwait() and sigaction().
struct SignalHub {
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<int> pending;
    int waiters = 0;
    sigset_t waited = 0;
    void (*actions[32])(int) = {};
    bool installed = false;
};

SignalHub& Hub() {
    static SignalHub* hub = new SignalHub();  // lives as long as the console handler may run
    return *hub;
}

bool Has(sigset_t set, int sig) {
    return sig > 0 && sig < 64 && (set & (1ULL << sig)) != 0;
}

BOOL WINAPI OnConsoleEvent(DWORD event) {
    int sig = 0;
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            sig = SIGINT;
            break;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            sig = SIGTERM;
            break;
        default:
            return FALSE;
    }
    SignalHub& hub = Hub();
    void (*action)(int) = nullptr;
    {
        std::lock_guard<std::mutex> lock(hub.mutex);
        if (hub.waiters > 0 && Has(hub.waited, sig)) {
            hub.pending.push_back(sig);
            hub.arrived.notify_all();
        } else {
            action = hub.actions[sig];
            if (action == nullptr) return FALSE;  // the default: the process ends
        }
    }
    if (action) action(sig);
    if (sig == SIGTERM) {
        // Windows ends the process when this returns from a close or shut-down event: wait
        // here for the program to stop at its next unit boundary and exit by itself.
        Sleep(INFINITE);
    }
    return TRUE;
}

void InstallConsoleHandler(SignalHub& hub) {
    if (hub.installed) return;
    hub.installed = true;
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

int OpenWide(const std::wstring& wide, int flags, int mode) {
    DWORD access = 0;
    switch (flags & (O_RDONLY | O_WRONLY | O_RDWR)) {
        case O_WRONLY:
            access = GENERIC_WRITE;
            break;
        case O_RDWR:
            access = GENERIC_READ | GENERIC_WRITE;
            break;
        default:
            access = GENERIC_READ;
    }
    DWORD disposition = OPEN_EXISTING;
    if ((flags & O_CREAT) && (flags & O_EXCL))
        disposition = CREATE_NEW;
    else if ((flags & O_CREAT) && (flags & O_TRUNC))
        disposition = CREATE_ALWAYS;
    else if (flags & O_CREAT)
        disposition = OPEN_ALWAYS;
    else if (flags & O_TRUNC)
        disposition = TRUNCATE_EXISTING;
    DWORD attributes = FILE_FLAG_BACKUP_SEMANTICS;  // a folder opens too, as on POSIX
    if ((flags & O_CREAT) && !(mode & 0200)) attributes |= FILE_ATTRIBUTE_READONLY;
    if (flags & O_NOFOLLOW) attributes |= FILE_FLAG_OPEN_REPARSE_POINT;
    HANDLE h =
        CreateFileW(wide.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, disposition, attributes, nullptr);
    if (h == INVALID_HANDLE_VALUE) return Fail(GetLastError());
    if (flags & O_NOFOLLOW) {
        BY_HANDLE_FILE_INFORMATION info;
        if (GetFileInformationByHandle(h, &info) &&
            (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
            CloseHandle(h);
            errno = ELOOP;
            return -1;
        }
    }
    int crtFlags = 0;
    if (flags & O_APPEND) crtFlags |= _O_APPEND;
    if ((flags & (O_WRONLY | O_RDWR)) == 0) crtFlags |= _O_RDONLY;
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), crtFlags);
    if (fd < 0) {
        CloseHandle(h);
        errno = EMFILE;
    }
    return fd;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
    int mode = 0666;
    if (flags & O_CREAT) {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, int);
        va_end(args);
    }
    if (path == nullptr || *path == '\0') {
        errno = ENOENT;
        return -1;
    }
    return OpenWide(WidePath(path), flags, mode);
}

FILE* fopen(const char* __restrict__ path, const char* __restrict__ mode) {
    if (path == nullptr || mode == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    int flags = 0;
    switch (mode[0]) {
        case 'r':
            flags = O_RDONLY;
            break;
        case 'w':
            flags = O_WRONLY | O_CREAT | O_TRUNC;
            break;
        case 'a':
            flags = O_WRONLY | O_CREAT | O_APPEND;
            break;
        default:
            errno = EINVAL;
            return nullptr;
    }
    for (const char* m = mode + 1; *m; ++m) {
        if (*m == '+') flags = (flags & ~(O_RDONLY | O_WRONLY)) | O_RDWR;
        if (*m == 'x') flags |= O_EXCL;
    }
    const int fd = open(path, flags, 0666);
    if (fd < 0) return nullptr;
    // The stream in binary mode, whatever the mode string says about text.
    char crtMode[4] = {mode[0], 'b', 0, 0};
    if (flags & O_RDWR) crtMode[2] = '+';
    FILE* file = _fdopen(fd, crtMode);
    if (file == nullptr) _close(fd);
    return file;
}

int fcntl(int fd, int command, ...) {
    if (OsHandle(fd) == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return -1;
    }
    switch (command) {
        case F_GETFD:
            return FD_CLOEXEC;
        case F_GETFL:
            return O_RDWR;
        case F_SETFD:
        case F_SETFL:
            return 0;
        default:
            errno = EINVAL;
            return -1;
    }
}

int rename(const char* from, const char* to) {
    if (MoveFileExW(WidePath(from).c_str(), WidePath(to).c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return 0;
    return Fail(GetLastError());
}

int unlink(const char* path) {
    if (DeleteFileW(WidePath(path).c_str())) return 0;
    return Fail(GetLastError());
}

int remove(const char* path) {
    const std::wstring wide = WidePath(path);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return RemoveDirectoryW(wide.c_str()) ? 0 : Fail(GetLastError());
    return DeleteFileW(wide.c_str()) ? 0 : Fail(GetLastError());
}

int orvanta_stat(const char* path, struct orvanta_stat* st) {
    return StatPath(path, st, true);
}

int orvanta_lstat(const char* path, struct orvanta_stat* st) {
    return StatPath(path, st, false);
}

int orvanta_fstat(int fd, struct orvanta_stat* st) {
    HANDLE h = OsHandle(fd);
    if (h == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return -1;
    }
    const DWORD type = GetFileType(h);
    if (type != FILE_TYPE_DISK) {
        std::memset(st, 0, sizeof *st);
        st->st_mode = type == FILE_TYPE_PIPE ? S_IFIFO : S_IFCHR;
        return 0;
    }
    return StatHandle(h, st);
}

uid_t geteuid(void) {
    return 0;
}

uid_t getuid(void) {
    return 0;
}

ssize_t pread(int fd, void* buffer, size_t size, off_t offset) {
    HANDLE h = OsHandle(fd);
    if (h == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return -1;
    }
    OVERLAPPED at{};
    const auto where = static_cast<unsigned long long>(offset);
    at.Offset = static_cast<DWORD>(where);
    at.OffsetHigh = static_cast<DWORD>(where >> 32);
    DWORD got = 0;
    const DWORD want = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    if (!ReadFile(h, buffer, want, &got, &at)) {
        if (GetLastError() == ERROR_HANDLE_EOF) return 0;
        return Fail(GetLastError());
    }
    return static_cast<ssize_t>(got);
}

int fdatasync(int fd) {
    HANDLE h = OsHandle(fd);
    if (h == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return -1;
    }
    return FlushFileBuffers(h) ? 0 : Fail(GetLastError());
}

int fsync(int fd) {
    return fdatasync(fd);
}

char* realpath(const char* path, char* resolved) {
    if (path == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    struct orvanta_stat st;
    if (StatPath(path, &st, true) != 0) return nullptr;
    const std::wstring wide = WidePath(path);
    const DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (n == 0) {
        Fail(GetLastError());
        return nullptr;
    }
    std::wstring full(n, L'\0');
    const DWORD m = GetFullPathNameW(wide.c_str(), n, full.data(), nullptr);
    if (m == 0 || m >= n) {
        Fail(GetLastError());
        return nullptr;
    }
    full.resize(m);
    const std::string utf8 = orvanta::WideToUtf8Path(full);
    if (resolved != nullptr) {
        if (utf8.size() >= MAX_PATH) {
            errno = ENAMETOOLONG;
            return nullptr;
        }
        std::memcpy(resolved, utf8.c_str(), utf8.size() + 1);
        return resolved;
    }
    return strdup(utf8.c_str());
}

char* mkdtemp(char* pattern) {
    const std::size_t length = pattern ? std::strlen(pattern) : 0;
    if (length < 6 || std::strcmp(pattern + length - 6, "XXXXXX") != 0) {
        errno = EINVAL;
        return nullptr;
    }
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device seed;
    std::mt19937_64 random(seed() ^ static_cast<unsigned long long>(GetTickCount64()));
    for (int attempt = 0; attempt < 100; ++attempt) {
        for (std::size_t i = length - 6; i < length; ++i)
            pattern[i] = kLetters[random() % (sizeof kLetters - 1)];
        if (CreateDirectoryW(orvanta::Utf8ToWidePath(pattern).c_str(), nullptr)) return pattern;
        if (GetLastError() != ERROR_ALREADY_EXISTS) {
            Fail(GetLastError());
            return nullptr;
        }
    }
    errno = EEXIST;
    return nullptr;
}

int flock(int fd, int operation) {
    HANDLE h = OsHandle(fd);
    if (h == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return -1;
    }
    // The lock byte: far past the end of any file we write.
    OVERLAPPED where{};
    where.Offset = 0;
    where.OffsetHigh = 0x7FFFFFF0;
    if (operation & LOCK_UN) return UnlockFileEx(h, 0, 1, 0, &where) ? 0 : Fail(GetLastError());
    DWORD flags = (operation & LOCK_EX) ? LOCKFILE_EXCLUSIVE_LOCK : 0;
    if (operation & LOCK_NB) flags |= LOCKFILE_FAIL_IMMEDIATELY;
    if (LockFileEx(h, flags, 0, 1, 0, &where)) return 0;
    const DWORD error = GetLastError();
    if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) {
        errno = EWOULDBLOCK;
        return -1;
    }
    return Fail(error);
}

int sigemptyset(sigset_t* set) {
    *set = 0;
    return 0;
}

int sigfillset(sigset_t* set) {
    *set = ~static_cast<sigset_t>(0);
    return 0;
}

int sigaddset(sigset_t* set, int sig) {
    if (sig <= 0 || sig >= 64) {
        errno = EINVAL;
        return -1;
    }
    *set |= 1ULL << sig;
    return 0;
}

int sigdelset(sigset_t* set, int sig) {
    if (sig <= 0 || sig >= 64) {
        errno = EINVAL;
        return -1;
    }
    *set &= ~(1ULL << sig);
    return 0;
}

int sigismember(const sigset_t* set, int sig) {
    return Has(*set, sig) ? 1 : 0;
}

int sigwait(const sigset_t* set, int* sig) {
    SignalHub& hub = Hub();
    std::unique_lock<std::mutex> lock(hub.mutex);
    InstallConsoleHandler(hub);
    ++hub.waiters;
    hub.waited |= *set;
    for (;;) {
        for (auto it = hub.pending.begin(); it != hub.pending.end(); ++it) {
            if (Has(*set, *it)) {
                *sig = *it;
                hub.pending.erase(it);
                --hub.waiters;
                return 0;
            }
        }
        hub.arrived.wait(lock);
    }
}

int sigaction(int sig, const struct sigaction* action, struct sigaction* old) {
    if (sig <= 0 || sig >= 32) {
        errno = EINVAL;
        return -1;
    }
    SignalHub& hub = Hub();
    std::lock_guard<std::mutex> lock(hub.mutex);
    if (old) {
        std::memset(old, 0, sizeof *old);
        old->sa_handler = hub.actions[sig] ? hub.actions[sig] : SIG_DFL;
    }
    if (action) {
        void (*handler)(int) = action->sa_handler;
        if (action->sa_flags & SA_SIGINFO) handler = nullptr;  // not delivered here
        hub.actions[sig] = (handler == SIG_DFL || handler == SIG_IGN) ? nullptr : handler;
        if (sig == SIGINT || sig == SIGTERM || sig == SIGHUP) InstallConsoleHandler(hub);
        // The C library's own table, so that raise() from the action's code behaves.
        if (sig == SIGINT || sig == SIGTERM) ::signal(sig, handler == SIG_IGN ? SIG_IGN : SIG_DFL);
    }
    return 0;
}

int kill(pid_t pid, int sig) {
    if (pid <= 0) {
        errno = ENOSYS;
        return -1;
    }
    const DWORD access = sig == 0 ? PROCESS_QUERY_LIMITED_INFORMATION
                                  : (PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION);
    HANDLE process = OpenProcess(access, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr) {
        const DWORD error = GetLastError();
        errno = error == ERROR_ACCESS_DENIED ? EPERM : ESRCH;
        return -1;
    }
    int rc = 0;
    if (sig == 0) {
        DWORD code = 0;
        if (!GetExitCodeProcess(process, &code) || code != STILL_ACTIVE) {
            errno = ESRCH;
            rc = -1;
        }
    } else if (sig == SIGKILL || sig == SIGTERM) {
        if (!TerminateProcess(process, 128 + static_cast<UINT>(sig))) rc = Fail(GetLastError());
    } else {
        errno = EINVAL;
        rc = -1;
    }
    CloseHandle(process);
    return rc;
}

int poll(struct pollfd* fds, nfds_t count, int timeout) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
    for (;;) {
        int ready = 0;
        for (nfds_t i = 0; i < count; ++i) {
            fds[i].revents = 0;
            HANDLE h = OsHandle(static_cast<int>(fds[i].fd));
            if (h == INVALID_HANDLE_VALUE) {
                fds[i].revents = POLLNVAL;
                ++ready;
                continue;
            }
            const DWORD type = GetFileType(h);
            bool in = false, hup = false;
            if (type == FILE_TYPE_PIPE) {
                DWORD available = 0;
                if (!PeekNamedPipe(h, nullptr, 0, nullptr, &available, nullptr))
                    hup = true;  // the writer has gone: a read gives the end
                else
                    in = available > 0;
            } else if (type == FILE_TYPE_CHAR) {
                // A console: ready once a key is down; other events (focus, mouse) are
                // taken off the queue so that they do not keep it signalled.
                INPUT_RECORD record;
                DWORD n = 0;
                while (PeekConsoleInputW(h, &record, 1, &n) && n == 1) {
                    if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown) {
                        in = true;
                        break;
                    }
                    ReadConsoleInputW(h, &record, 1, &n);
                }
                if (GetLastError() == ERROR_INVALID_HANDLE) in = true;  // not a real console
            } else {
                in = true;  // a file is always ready
            }
            if (in && (fds[i].events & POLLIN)) fds[i].revents |= POLLIN;
            if (hup) fds[i].revents |= POLLHUP;
            if (fds[i].revents) ++ready;
        }
        if (ready > 0 || timeout == 0) return ready;
        if (timeout > 0 && std::chrono::steady_clock::now() >= deadline) return 0;
        Sleep(20);
    }
}

void* mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset) {
    if (address != nullptr || protection != PROT_READ || length == 0) {
        errno = EINVAL;
        return MAP_FAILED;
    }
    HANDLE file = OsHandle(fd);
    if (file == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return MAP_FAILED;
    }
    const unsigned long long end = static_cast<unsigned long long>(offset) + length;
    HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, static_cast<DWORD>(end >> 32),
                                        static_cast<DWORD>(end), nullptr);
    if (mapping == nullptr) {
        Fail(GetLastError());
        return MAP_FAILED;
    }
    void* view = MapViewOfFile(mapping, FILE_MAP_READ,
                               static_cast<DWORD>(static_cast<unsigned long long>(offset) >> 32),
                               static_cast<DWORD>(offset), length);
    const DWORD error = GetLastError();
    // The view keeps the mapping alive.
    CloseHandle(mapping);
    if (view == nullptr) {
        Fail(error);
        return MAP_FAILED;
    }
    return view;
}

int munmap(void* address, size_t) {
    return UnmapViewOfFile(address) ? 0 : Fail(GetLastError());
}

int madvise(void*, size_t, int) {
    // Only advice; the system manages a view's pages by itself.
    return 0;
}

int statvfs(const char* path, struct statvfs* buffer) {
    ULARGE_INTEGER available, total, free;
    if (!GetDiskFreeSpaceExW(WidePath(path).c_str(), &available, &total, &free))
        return Fail(GetLastError());
    std::memset(buffer, 0, sizeof *buffer);
    buffer->f_bsize = 4096;
    buffer->f_frsize = 1;
    buffer->f_blocks = total.QuadPart;
    buffer->f_bfree = free.QuadPart;
    buffer->f_bavail = available.QuadPart;
    buffer->f_namemax = 255;
    return 0;
}

int getrlimit(int resource, struct rlimit* limit) {
    if (resource != RLIMIT_NOFILE) {
        errno = EINVAL;
        return -1;
    }
    limit->rlim_cur = RLIM_INFINITY;
    limit->rlim_max = RLIM_INFINITY;
    return 0;
}

int setrlimit(int resource, const struct rlimit*) {
    if (resource != RLIMIT_NOFILE) {
        errno = EINVAL;
        return -1;
    }
    return 0;
}

}  // extern "C"

int mkdir(const char* path, mode_t) {
    if (CreateDirectoryW(WidePath(path).c_str(), nullptr)) return 0;
    return Fail(GetLastError());
}

ssize_t send(int fd, const char* data, size_t size, int flags) {
    const SOCKET s = static_cast<SOCKET>(fd);
    const bool dontWait = (flags & MSG_DONTWAIT) != 0;
    flags &= ~MSG_DONTWAIT;
    u_long on = 1;
    if (dontWait) ioctlsocket(s, FIONBIO, &on);
    const int chunk = size > 0x40000000 ? 0x40000000 : static_cast<int>(size);
    const int n = ::send(s, data, chunk, flags);
    const int error = n < 0 ? WSAGetLastError() : 0;
    if (dontWait) {
        u_long off = 0;
        ioctlsocket(s, FIONBIO, &off);
    }
    if (n >= 0) return n;
    errno = error == WSAEWOULDBLOCK ? EAGAIN : error == WSAEINTR ? EINTR : EPIPE;
    return -1;
}

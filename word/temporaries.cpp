#include "word/temporaries.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "common/platform.h"

namespace orvanta::word {

namespace {

// Fixed storage, so that a signal handler can walk it without allocating or locking. Saves
// beyond the slots still work; only their temporaries are not removed on a signal.
constexpr int kSlots = 64;
constexpr std::size_t kPathMax = 4096;
enum : int { kFree = 0, kFilling = 1, kPending = 2 };
struct Slot {
    std::atomic<int> state{kFree};
    char path[kPathMax];
};
std::array<Slot, kSlots> g_slots;

// SIGPIPE too: standard output closed under the program (`orvanta-check | head -1`) ends it
// as surely as Ctrl-C.
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

extern "C" void OnEndingSignal(int sig) {
    RemovePendingTemporaries();
    // The signal's own ending, as if nothing had been in the way.
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

void OnExit() {
    RemovePendingTemporaries();
}

// Only where a signal would end the process as it stands: a program that handles, ignores or
// waits for the signal itself keeps doing so.
void HookEndings() {
    for (int sig : kSignals) {
        struct sigaction old {};
        if (::sigaction(sig, nullptr, &old) != 0) continue;
        if ((old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL) continue;
        struct sigaction action {};
        action.sa_handler = OnEndingSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(sig, &action, nullptr);
    }
    std::atexit(OnExit);
}

bool IsPending(const std::string& path) {
    for (const Slot& slot : g_slots)
        if (slot.state.load(std::memory_order_acquire) == kPending && path == slot.path)
            return true;
    return false;
}

// "<pid>-<n>.tmp", optionally followed by ".<anything>" (what zip writers add for their own
// temporary): the pid, or -1 when `rest` is not such a name.
long TemporaryPid(const std::string& rest) {
    std::size_t i = 0;
    long pid = 0;
    while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9' && i < 10)
        pid = pid * 10 + (rest[i++] - '0');
    if (i == 0 || i >= rest.size() || rest[i] != '-') return -1;
    std::size_t j = ++i;
    while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') ++i;
    if (i == j || rest.compare(i, 4, ".tmp") != 0) return -1;
    i += 4;
    if (i != rest.size() && rest[i] != '.') return -1;
    return pid;
}

// "<name>.~" for the file name `name`, or its start where the whole name leaves no room in a
// file name (255 bytes) for the pid, the counter and ".tmp": a report name that fits must not
// fail for its temporary's sake. Cut at a character, the same way for the save and the sweep.
std::string TemporaryStem(const std::string& name) {
    constexpr std::size_t kNameMax = 255;
    constexpr std::size_t kRoom = 2 + 10 + 1 + 10 + 4;  // ".~", pid, "-", counter, ".tmp"
    if (name.size() + kRoom <= kNameMax) return name + ".~";
    std::size_t n = kNameMax - kRoom;
    while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
    return name.substr(0, n) + ".~";
}

}  // namespace

std::string TemporaryNameFor(const std::string& path) {
    static std::atomic<unsigned> counter{0};
    const std::size_t slash = LastPathSeparator(path);
    const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
    return path.substr(0, start) + TemporaryStem(path.substr(start)) + std::to_string(::getpid()) +
           "-" + std::to_string(counter++) + ".tmp";
}

void PendingTemporary::Set(const std::string& temporary) {
    Release();
    static std::once_flag hooked;
    std::call_once(hooked, HookEndings);
    if (temporary.size() >= kPathMax) return;
    for (int i = 0; i < kSlots; ++i) {
        int expected = kFree;
        if (!g_slots[i].state.compare_exchange_strong(expected, kFilling)) continue;
        std::memcpy(g_slots[i].path, temporary.c_str(), temporary.size() + 1);
        g_slots[i].state.store(kPending, std::memory_order_release);
        m_slot = i;
        return;
    }
}

void PendingTemporary::Release() {
    if (m_slot < 0) return;
    g_slots[m_slot].state.store(kFilling, std::memory_order_release);
    g_slots[m_slot].state.store(kFree, std::memory_order_release);
    m_slot = -1;
}

void RemovePendingTemporaries() {
    for (Slot& slot : g_slots)
        if (slot.state.load(std::memory_order_acquire) == kPending) ::unlink(slot.path);
}

int RemoveStaleTemporaries(const std::string& path) {
    namespace fs = std::filesystem;
    const fs::path target(path);
    const std::string stem = TemporaryStem(target.filename().string());
    const long self = ::getpid();
    const auto dayAgo = std::chrono::system_clock::now() - std::chrono::hours(24);
    int removed = 0;
    std::error_code ec;
    fs::path folder = target.parent_path();
    if (folder.empty()) folder = ".";
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.compare(0, stem.size(), stem) != 0) continue;
        const long pid = TemporaryPid(name.substr(stem.size()));
        if (pid <= 0) continue;
        std::error_code e;
        const fs::file_status status = fs::symlink_status(it->path(), e);
        if (e || fs::is_directory(status)) continue;
        const std::string full = it->path().string();
        bool stale = false;
        if (pid == self) {
            stale = !IsPending(full);
        } else if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
            stale = true;
        } else {
            // A process of that number lives, perhaps not the one that wrote this.
            struct stat st {};
            stale = ::lstat(full.c_str(), &st) == 0 &&
                    std::chrono::system_clock::from_time_t(st.st_mtime) < dayAgo;
        }
        if (stale && fs::remove(it->path(), e)) ++removed;
    }
    return removed;
}

}  // namespace orvanta::word

// What the LibreOffice runners of both systems share: the profile's file: URL, the stop flags
// a conversion obeys and the table of the conversions running now, which a program that must
// leave at once ends.
#include <atomic>
#include <cctype>
#include <cstdint>
#include <string>

#include "word/convert.h"
#include "word/soffice_process.h"

namespace orvanta::word {

namespace {

std::atomic<const std::atomic<int>*> g_stopFlag{nullptr};
// The conversions running now, by their ConversionId (0: a free slot). Atomics only, so that
// KillRunningConversions may run where a signal handler would.
constexpr int kConversionSlots = 64;
std::atomic<ConversionId> g_running[kConversionSlots];

// The calling thread's own flag (StopThreadConversionsWhen).
thread_local const std::atomic<int>* t_stopFlag = nullptr;

}  // namespace

std::string FileUrl(const std::string& path, bool windowsPath) {
    static const char kHex[] = "0123456789ABCDEF";
    // file:///home/… for a POSIX path, file:///C:/… for a Windows one.
    std::string url = windowsPath ? "file:///" : "file://";
    for (std::size_t i = 0; i < path.size(); ++i) {
        const auto c = static_cast<unsigned char>(path[i]);
        if (c == '/' || (windowsPath && c == '\\')) {
            url.push_back('/');
        } else if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' ||
                   (windowsPath && c == ':' && i == 1)) {
            url.push_back(static_cast<char>(c));
        } else {
            url.push_back('%');
            url.push_back(kHex[c >> 4]);
            url.push_back(kHex[c & 15]);
        }
    }
    return url;
}

std::string FileUrl(const std::string& path) {
#ifdef _WIN32
    return FileUrl(path, true);
#else
    return FileUrl(path, false);
#endif
}

void StopConversionsWhen(const std::atomic<int>* stopped) {
    g_stopFlag.store(stopped);
}

StopThreadConversionsWhen::StopThreadConversionsWhen(const std::atomic<int>* stopped)
    : m_previous(t_stopFlag) {
    t_stopFlag = stopped;
}

StopThreadConversionsWhen::~StopThreadConversionsWhen() {
    t_stopFlag = m_previous;
}

void KillRunningConversions() {
    for (auto& slot : g_running) {
        if (const ConversionId id = slot.load(); id != 0) EndConversion(id);
    }
}

bool StopRequested() {
    const std::atomic<int>* flag = g_stopFlag.load();
    if (flag != nullptr && flag->load() != 0) return true;
    return t_stopFlag != nullptr && t_stopFlag->load() != 0;
}

RunningConversion::RunningConversion(ConversionId id) {
    for (int i = 0; i < kConversionSlots; ++i) {
        ConversionId free = 0;
        if (g_running[i].compare_exchange_strong(free, id)) {
            m_slot = i;
            return;
        }
    }
}

RunningConversion::~RunningConversion() {
    if (m_slot >= 0) g_running[m_slot].store(0);
}

}  // namespace orvanta::word

// What the LibreOffice runners of both systems share: the stop flags a conversion obeys and
// the table of the conversions running now, which a program that must leave at once ends.
#include <atomic>
#include <cstdint>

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

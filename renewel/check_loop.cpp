#include "check_loop.h"

#include <cstdlib>
#include <string_view>

namespace renewel {
namespace {

std::chrono::milliseconds FromEnvironment(const char* name, std::chrono::milliseconds fallback) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return fallback;
    char* end = nullptr;
    long long ms = std::strtoll(value, &end, 10);
    if (*end != '\0' || ms < 0) return fallback;
    return std::chrono::milliseconds(ms);
}

}  // namespace

CheckTimings TimingsFromEnvironment() {
    CheckTimings t;
    t.firstWait = FromEnvironment("ORVANTA_UPDATE_FIRST_WAIT_MS", t.firstWait);
    t.retryWait = FromEnvironment("ORVANTA_UPDATE_RETRY_WAIT_MS", t.retryWait);
    t.recheckWait = FromEnvironment("ORVANTA_UPDATE_RECHECK_WAIT_MS", t.recheckWait);
    return t;
}

bool Waiter::Wait(std::chrono::milliseconds duration) {
    std::unique_lock lock(m_mutex);
    m_wake.wait_for(lock, duration, [this] { return m_bStopped; });
    return !m_bStopped;
}

void Waiter::Stop() {
    {
        std::lock_guard lock(m_mutex);
        m_bStopped = true;
    }
    m_wake.notify_all();
}

bool Waiter::stopped() const {
    std::lock_guard lock(m_mutex);
    return m_bStopped;
}

CheckOutcome RunOneCheck(const UpdateCheckParams& params, UpdatePorts& ports) {
    UpdateInfo info = FetchUpdateInfo(params.descriptionUrl, params.descriptionFile);
    CheckOutcome outcome;
    if (info.version.empty()) {
        outcome = CheckOutcome::NoDescription;
    } else if (info.version == params.installedVersion) {
        outcome = CheckOutcome::SameVersion;
    } else if (!ports.OfferUpdate(info)) {
        // Any difference is offered, a lower published version as well.
        outcome = CheckOutcome::Postponed;
    } else {
        outcome =
            ports.HandOver(info.setupUrl) ? CheckOutcome::HandedOver : CheckOutcome::HandOverFailed;
    }
    ports.CheckDone(info, outcome);
    return outcome;
}

bool UpdateCheckThread(const UpdateCheckParams& params, const CheckTimings& timings,
                       UpdatePorts& ports, Waiter& waiter) {
    if (!waiter.Wait(timings.firstWait)) return false;
    for (;;) {
        CheckOutcome outcome = RunOneCheck(params, ports);
        if (outcome == CheckOutcome::HandedOver) return true;
        auto wait =
            outcome == CheckOutcome::NoDescription ? timings.retryWait : timings.recheckWait;
        if (!waiter.Wait(wait)) return false;
    }
}

}  // namespace renewel

#include "check_loop.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "common/regular_file.h"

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
    m_wake.wait_for(lock, duration, [this] { return m_stopped; });
    return !m_stopped;
}

void Waiter::Stop() {
    {
        std::lock_guard lock(m_mutex);
        m_stopped = true;
    }
    m_wake.notify_all();
}

bool Waiter::stopped() const {
    std::lock_guard lock(m_mutex);
    return m_stopped;
}

namespace {

std::string RefusedRecord(const UpdateInfo& info) {
    return info.version + "\n" + info.pageUrl + "\n" + info.setupUrl + "\n";
}

// A small record file of the private folder, read close-on-exec; empty when absent or when
// something else (a named pipe, a device) stands in its place.
std::string ReadRecord(const std::string& path) {
    std::string text;
    if (path.empty()) return text;
    const orvanta::UniqueFd fd = orvanta::OpenRegularFile(path, O_RDONLY | O_NOFOLLOW);
    if (!fd) return text;
    char buffer[4096];
    for (ssize_t n; text.size() < 64 * 1024 && (n = ::read(fd.Get(), buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    return text;
}

// Nothing is written where something else than a regular file stands.
void WriteRecord(const std::string& path, const std::string& record) {
    if (path.empty()) return;
    const orvanta::UniqueFd fd =
        orvanta::OpenRegularFile(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
    if (!fd) return;
    (void)!::write(fd.Get(), record.data(), record.size());
}

long long NowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

bool WasRefused(const std::string& refusedFile, const UpdateInfo& info) {
    return !refusedFile.empty() && ReadRecord(refusedFile) == RefusedRecord(info);
}

void RememberRefused(const std::string& refusedFile, const UpdateInfo& info) {
    WriteRecord(refusedFile, RefusedRecord(info));
}

bool WasPostponed(const std::string& postponedFile, const UpdateInfo& info,
                  std::chrono::milliseconds pause) {
    const std::string text = ReadRecord(postponedFile);
    const std::string record = RefusedRecord(info);
    if (text.size() <= record.size() || text.compare(0, record.size(), record) != 0) return false;
    char* end = nullptr;
    const long long stamp = std::strtoll(text.c_str() + record.size(), &end, 10);
    const long long now = NowSeconds();
    // A stamp from the future (a clock set back) has run out, and so has one before the
    // epoch (the difference to it may not even fit).
    return stamp >= 0 && stamp <= now &&
           now - stamp < std::chrono::duration_cast<std::chrono::seconds>(pause).count();
}

void RememberPostponed(const std::string& postponedFile, const UpdateInfo& info) {
    WriteRecord(postponedFile, RefusedRecord(info) + std::to_string(NowSeconds()) + "\n");
}

CheckOutcome RunOneCheck(const UpdateCheckParams& params, UpdatePorts& ports) {
    UpdateInfo info = FetchUpdateInfo(params.descriptionUrl, params.descriptionFile);
    CheckOutcome outcome;
    if (info.version.empty()) {
        outcome = CheckOutcome::NoDescription;
    } else if (info.version == params.installedVersion) {
        outcome = CheckOutcome::SameVersion;
    } else if (WasRefused(params.refusedFile, info)) {
        // Until the description changes, asking again would only bring the same installer.
        outcome = CheckOutcome::AlreadyRefused;
    } else if (WasPostponed(params.postponedFile, info, params.postponeAfterHandOver)) {
        // A failed hand-over started Orvanta again, and with it a new updater: the hour's
        // pause after it still holds.
        outcome = CheckOutcome::Postponed;
    } else {
        std::string cannotUpdate;
        if (!params.programDir.empty()) {
            FolderCheck folder = CheckProgramFolder(params.programDir);
            if (!folder.replaceable) cannotUpdate = CannotReplaceMessage(params.programDir, folder);
        }
        // Any difference is offered, a lower published version as well.
        if (!ports.OfferUpdate(info, cannotUpdate) || !cannotUpdate.empty()) {
            outcome = CheckOutcome::Postponed;
        } else {
            switch (ports.HandOver(info)) {
                case HandOverResult::Started:
                    outcome = CheckOutcome::HandedOver;
                    break;
                case HandOverResult::Refused:
                    RememberRefused(params.refusedFile, info);
                    outcome = CheckOutcome::HandOverRefused;
                    break;
                default:
                    RememberPostponed(params.postponedFile, info);
                    outcome = CheckOutcome::HandOverFailed;
                    break;
            }
        }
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

// The check thread: fetch the description, compare versions, offer, hand over, wait.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "handover.h"
#include "update_info.h"

namespace renewel {

// Filled before the check thread starts and only read afterwards.
struct UpdateCheckParams {
    std::string installedVersion;
    std::string descriptionUrl;
    std::string descriptionFile;
    // The program folder the update replaces; empty: not looked at before the offer.
    std::string programDir;
    // Remembers the description whose installer was refused, across restarts of the
    // updater, so the same one is not offered again; empty: remembered by nobody.
    std::string refusedFile;
    // Remembers when a hand-over failed (and Orvanta, started again, starts a new updater),
    // so the same description is not offered again before `postponeAfterHandOver` has passed.
    std::string postponedFile;
    std::chrono::milliseconds postponeAfterHandOver{60 * 60 * 1000};
};

struct CheckTimings {
    std::chrono::milliseconds firstWait{1000};
    std::chrono::milliseconds retryWait{30 * 60 * 1000};    // no usable description
    std::chrono::milliseconds recheckWait{60 * 60 * 1000};  // same version, or after the dialog
};

// The waits above, each replaced by ORVANTA_UPDATE_FIRST_WAIT_MS, ORVANTA_UPDATE_RETRY_WAIT_MS
// or ORVANTA_UPDATE_RECHECK_WAIT_MS when set to a number of milliseconds.
CheckTimings TimingsFromEnvironment();

enum class CheckOutcome {
    NoDescription,    // fetch failed or the document was unusable: retry wait
    SameVersion,      // recheck wait
    Postponed,        // offered and declined: recheck wait
    HandOverFailed,   // accepted, but cancelled, not fetched or not started: recheck wait
    HandOverRefused,  // accepted, but the installer was refused: remembered, recheck wait
    AlreadyRefused,   // the description whose installer was refused: not offered, recheck wait
    HandedOver,       // the installer runs; the updater ends
};

// What the check thread needs from the windows and the hand-over.
class UpdatePorts {
public:
    virtual ~UpdatePorts() = default;
    // Shows the new-version dialog modally; true when the user chose to download. A non-empty
    // `cannotUpdate` says why this install cannot be updated here; the dialog shows it and
    // offers no download.
    virtual bool OfferUpdate(const UpdateInfo& info, const std::string& cannotUpdate) = 0;
    // Runs the download and hand-over.
    virtual HandOverResult HandOver(const UpdateInfo& info) = 0;
    // Every finished check, for the log and the tests.
    virtual void CheckDone(const UpdateInfo& info, CheckOutcome outcome) {}
};

// Waits that end early when the updater is told to stop.
class Waiter {
public:
    virtual ~Waiter() = default;
    // False when stopped (before or during the wait).
    virtual bool Wait(std::chrono::milliseconds duration);
    void Stop();
    bool stopped() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopped = false;
};

// Whether `info` is the description remembered in `refusedFile`.
bool WasRefused(const std::string& refusedFile, const UpdateInfo& info);
void RememberRefused(const std::string& refusedFile, const UpdateInfo& info);
// Whether `info` is the description of a hand-over that failed less than `pause` ago.
bool WasPostponed(const std::string& postponedFile, const UpdateInfo& info,
                  std::chrono::milliseconds pause);
void RememberPostponed(const std::string& postponedFile, const UpdateInfo& info);

// One fetch, comparison and (when the versions differ) offer.
CheckOutcome RunOneCheck(const UpdateCheckParams& params, UpdatePorts& ports);

// The whole loop: first wait, then checks with their waits. Returns true after a hand-over
// (the process should end with status 0), false when stopped.
bool UpdateCheckThread(const UpdateCheckParams& params, const CheckTimings& timings,
                       UpdatePorts& ports, Waiter& waiter);

}  // namespace renewel

// The check thread: fetch the description, compare versions, offer, hand over, wait.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "update_info.h"

namespace renewel {

// Filled before the check thread starts and only read afterwards.
struct UpdateCheckParams {
    std::string installedVersion;
    std::string descriptionUrl;
    std::string descriptionFile;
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
    NoDescription,   // fetch failed or the document was unusable: retry wait
    SameVersion,     // recheck wait
    Postponed,       // offered and declined: recheck wait
    HandOverFailed,  // accepted, but cancelled or refused: recheck wait
    HandedOver,      // the installer runs; the updater ends
};

// What the check thread needs from the windows and the hand-over.
class UpdatePorts {
public:
    virtual ~UpdatePorts() = default;
    // Shows the new-version dialog modally; true when the user chose to download.
    virtual bool OfferUpdate(const UpdateInfo& info) = 0;
    // Runs the download and hand-over; true when the installer was started.
    virtual bool HandOver(const std::string& setupUrl) = 0;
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
    bool m_bStopped = false;
};

// One fetch, comparison and (when the versions differ) offer.
CheckOutcome RunOneCheck(const UpdateCheckParams& params, UpdatePorts& ports);

// The whole loop: first wait, then checks with their waits. Returns true after a hand-over
// (the process should end with status 0), false when stopped.
bool UpdateCheckThread(const UpdateCheckParams& params, const CheckTimings& timings,
                       UpdatePorts& ports, Waiter& waiter);

}  // namespace renewel

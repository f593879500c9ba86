// The installer transfer: attempt after attempt until one brings the whole announced length.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "download.h"

namespace renewel {

// Orvanta's installer is tens of megabytes; a server offering far more is not the maker's.
constexpr std::int64_t kMaxInstallerBytes = 512LL * 1024 * 1024;

// Written by the transfer thread, read by the progress dialog; single words, no lock.
struct TransferCounters {
    std::atomic<std::int64_t> downloaded{0};  // bytes of the current attempt
    std::atomic<std::int64_t> total{0};       // announced by the current attempt, 0 when absent
};

// Between two attempts; a server that keeps failing is not asked again at once, forever: the
// pause doubles after every failed attempt, up to an hour.
constexpr std::chrono::milliseconds kRetryPause{1000};
constexpr std::chrono::milliseconds kMaxRetryPause{60 * 60 * 1000};

// Every attempt ends by a deadline: the announced length at this rate, never under the floor.
constexpr std::int64_t kInstallerMinBytesPerSecond = 32 * 1024;
constexpr std::chrono::milliseconds kInstallerDeadlineFloor{120 * 1000};

enum class TransferResult {
    Complete,  // a whole installer is on disk
    Stopped,   // `stop` was set
    Failed,    // the address can never be fetched (a refused scheme, a malformed address)
};

struct TransferOptions {
    std::int64_t maxBytes = kMaxInstallerBytes;
    std::chrono::milliseconds retryPause = kRetryPause;  // the first pause
    std::chrono::milliseconds maxRetryPause = kMaxRetryPause;
    std::chrono::milliseconds deadlineFloor = kInstallerDeadlineFloor;
    std::int64_t minBytesPerSecond = kInstallerMinBytesPerSecond;
    // Before each pause, with its length (for the log and the tests).
    std::function<void(std::chrono::milliseconds pause, const DownloadFailure& why)> onRetry;
};

// Runs attempts from the start until one is complete (the download succeeded and brought
// exactly the announced length), `stop` is set, or the address turns out to be one that can
// never be fetched. A body longer than announced (or any body when nothing was announced)
// ends its attempt at the first piece past the length. `onProgress` follows every change of
// the counters: once after the headers (downloaded 0) and once after every read. `failure`,
// when given, receives the cause of a Failed result.
TransferResult RunTransferAttempts(const std::string& url, const std::string& savePath,
                                   TransferCounters& counters, const std::atomic<bool>& stop,
                                   const std::function<void()>& onProgress,
                                   const TransferOptions& options = {},
                                   DownloadFailure* failure = nullptr);

// downloaded × 100 / total rounded down, 0 when nothing was announced; may pass 100.
int ProgressPercent(std::int64_t downloaded, std::int64_t total);

}  // namespace renewel

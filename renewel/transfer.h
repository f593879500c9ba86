// The installer transfer: attempt after attempt until one brings the whole announced length.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace renewel {

// Orvanta's installer is tens of megabytes; a server offering far more is not the maker's.
constexpr std::int64_t kMaxInstallerBytes = 512LL * 1024 * 1024;

// Written by the transfer thread, read by the progress dialog; single words, no lock.
struct TransferCounters {
    std::atomic<std::int64_t> downloaded{0};  // bytes of the current attempt
    std::atomic<std::int64_t> total{0};       // announced by the current attempt, 0 when absent
};

// Between two attempts; a server that keeps failing is not asked again at once, forever.
constexpr std::chrono::milliseconds kRetryPause{1000};

// Runs attempts from the start until one is complete (the download succeeded and brought
// exactly the announced length) and returns true, or returns false once `stop` is set.
// `onProgress` follows every change of the counters: once after the headers (downloaded 0)
// and once after every read.
bool RunTransferAttempts(const std::string& url, const std::string& savePath,
                         TransferCounters& counters, const std::atomic<bool>& stop,
                         const std::function<void()>& onProgress,
                         std::int64_t maxBytes = kMaxInstallerBytes,
                         std::chrono::milliseconds retryPause = kRetryPause);

// downloaded × 100 / total rounded down, 0 when nothing was announced; may pass 100.
int ProgressPercent(std::int64_t downloaded, std::int64_t total);

}  // namespace renewel

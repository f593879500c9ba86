#include "transfer.h"

#include <algorithm>
#include <limits>
#include <thread>

#include "download.h"

namespace renewel {

TransferResult RunTransferAttempts(const std::string& url, const std::string& savePath,
                                   TransferCounters& counters, const std::atomic<bool>& stop,
                                   const std::function<void()>& onProgress,
                                   const TransferOptions& options, DownloadFailure* failure) {
    auto notify = [&] {
        if (onProgress) onProgress();
    };
    DownloadHooks hooks;
    hooks.stop = &stop;
    hooks.maxBytes = options.maxBytes;
    hooks.deadline = options.deadlineFloor;
    hooks.minBytesPerSecond = options.minBytesPerSecond;
    hooks.stopPastAnnounced = true;
    hooks.onHeaders = [&](std::int64_t announced) {
        counters.total = announced;
        counters.downloaded = 0;
        notify();
    };
    hooks.onRead = [&](std::size_t bytes) {
        counters.downloaded += static_cast<std::int64_t>(bytes);
        notify();
    };
    std::chrono::milliseconds pause = options.retryPause;
    DownloadFailure why;
    for (bool first = true; !stop.load(); first = false) {
        if (!first) {
            if (options.onRetry) options.onRetry(pause, why);
            // Short slices, so a cancel is seen at once.
            auto until = std::chrono::steady_clock::now() + pause;
            while (!stop.load() && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (stop.load()) break;
            pause = std::min(pause * 2, options.maxRetryPause);
        }
        counters.downloaded = 0;
        counters.total = 0;
        why = {};
        hooks.failure = &why;
        bool done = DownloadToFile(url, savePath, hooks);
        if (done && !stop.load() && counters.downloaded.load() == counters.total.load())
            return TransferResult::Complete;
        if (why.kind == DownloadFailure::RefusedAddress) {
            if (failure != nullptr) *failure = why;
            return TransferResult::Failed;
        }
        if (done && why.kind == DownloadFailure::None) {
            why.kind = DownloadFailure::TooLarge;
            why.detail = "the length differs from the announced one";
        }
    }
    return TransferResult::Stopped;
}

int ProgressPercent(std::int64_t downloaded, std::int64_t total) {
    if (total <= 0 || downloaded <= 0) return 0;
    // A server announcing a byte or two and then sending a chunked body of hundreds of
    // megabytes must not wrap the percentage round to a negative number.
    const std::int64_t percent = downloaded * 100 / total;
    return percent > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max()
                                                     : static_cast<int>(percent);
}

}  // namespace renewel

#include "transfer.h"

#include <limits>
#include <thread>

#include "download.h"

namespace renewel {

bool RunTransferAttempts(const std::string& url, const std::string& savePath,
                         TransferCounters& counters, const std::atomic<bool>& stop,
                         const std::function<void()>& onProgress, std::int64_t maxBytes,
                         std::chrono::milliseconds retryPause) {
    auto notify = [&] {
        if (onProgress) onProgress();
    };
    DownloadHooks hooks;
    hooks.stop = &stop;
    hooks.maxBytes = maxBytes;
    hooks.onHeaders = [&](std::int64_t announced) {
        counters.total = announced;
        counters.downloaded = 0;
        notify();
    };
    hooks.onRead = [&](std::size_t bytes) {
        counters.downloaded += static_cast<std::int64_t>(bytes);
        notify();
    };
    for (bool first = true; !stop.load(); first = false) {
        if (!first) {
            // Short slices, so a cancel is seen at once.
            auto until = std::chrono::steady_clock::now() + retryPause;
            while (!stop.load() && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (stop.load()) break;
        }
        counters.downloaded = 0;
        counters.total = 0;
        bool done = DownloadToFile(url, savePath, hooks);
        if (done && !stop.load() && counters.downloaded.load() == counters.total.load())
            return true;
    }
    return false;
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

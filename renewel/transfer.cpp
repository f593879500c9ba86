#include "transfer.h"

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
    if (total <= 0) return 0;
    return static_cast<int>(downloaded * 100 / total);
}

}  // namespace renewel

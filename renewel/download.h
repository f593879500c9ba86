// One address fetched into one local file, the way the updater reads descriptions and installers.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace renewel {

// The reads from the network are made in pieces of this size; a shorter piece ends the body.
constexpr std::size_t kReadPieceBytes = 1024;

struct DownloadHooks {
    // After the final response's headers: the announced Content-Length (0 when absent).
    std::function<void(std::int64_t announced)> onHeaders;
    // After every read of up to kReadPieceBytes, also the last, short (possibly empty) one.
    std::function<void(std::size_t bytesRead)> onRead;
    // Set from another thread to end the transfer at its next read (the download then fails).
    const std::atomic<bool>* stop = nullptr;
    // A body past this many bytes, or announced past it, fails the download (0: no cap).
    std::int64_t maxBytes = 0;
};

// Fetches `url` into `path`. The file is created or truncated, mode 0600, never through a
// symbolic link, and locked against other writers while open. Only a status of 200 has its body
// written; any other status leaves the file empty and still counts as success. A network
// error, a broken transfer, a failed write, a stop request or a body over the cap fails it;
// what was written stays in the file.
bool DownloadToFile(const std::string& url, const std::string& path,
                    const DownloadHooks& hooks = {});

}  // namespace renewel

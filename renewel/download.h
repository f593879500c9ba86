// One address fetched into one local file, the way the updater reads descriptions and installers.
#pragma once

#include <atomic>
#include <chrono>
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
    // The whole download, from the request to the last byte, ends by then (0: no deadline).
    std::chrono::milliseconds deadline{0};
    // Once the length is announced the deadline grows to that length at this many bytes per
    // second, when that is later (0: a fixed deadline).
    std::int64_t minBytesPerSecond = 0;
    // A status 200 body is read only up to the announced length (nothing when none is
    // announced): the first piece past it ends the download, which can no longer count.
    bool stopPastAnnounced = false;
    // Set to why the download failed (unchanged on success).
    struct DownloadFailure* failure = nullptr;
};

// Why a download failed.
struct DownloadFailure {
    enum Kind {
        None,
        Network,         // no connection, broken transfer, or any other network trouble
        RefusedAddress,  // the address, or a redirect, names a scheme that is not fetched
        TooLarge,        // past the cap, or past the announced length
        DeadlinePassed,  // the whole download took longer than its deadline
        LocalFile,       // the local file could not be opened or written
        Stopped,         // a stop request
    } kind = None;
    std::string detail;  // readable cause
};

// Fetches `url` into `path`. The file is created or truncated, mode 0600, never through a
// symbolic link, and locked against other writers while open. Only a status of 200 has its body
// written; any other status leaves the file empty and still counts as success. A network
// error, a broken transfer, a failed write, a stop request or a body over the cap fails it;
// what was written stays in the file.
bool DownloadToFile(const std::string& url, const std::string& path,
                    const DownloadHooks& hooks = {});

}  // namespace renewel

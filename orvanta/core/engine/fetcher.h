// The page fetcher: one HTTP GET into a file, and the retrying fetch of a result page.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/text.h"
#include "orvanta/core/engine/result_page.h"
#include "orvanta/core/run/run_state.h"

namespace orvanta {

class VerificationPrompt;

// How the fetcher talks to the network; the defaults suit the built-in search host.
struct FetchSettings {
    std::string searchHost;  // with scheme; empty: settings::SearchHost()
    std::string verifyHost;  // with scheme; empty: settings::VerifyHost()
    long connectTimeoutSeconds = 10;
    long lowSpeedBytes = 64;  // slower than this for lowSpeedSeconds ends the transfer
    long lowSpeedSeconds = 15;
    long totalTimeoutSeconds = 120;                // one download never takes longer than this
    std::int64_t maxPageBytes = 16 * 1024 * 1024;  // a body past this is cut off
    std::int32_t firstPauseMs = 10;                // before every attempt
    std::int32_t maxPauseMs =
        5000;  // the grown pause after repeated failures, and the cap on Retry-After
    std::int32_t failuresBeforeBackoff = 2;   // failed attempts that keep the 10 ms pause
    std::int32_t imageRetryMs = 1000;         // between failed code image downloads
    std::int32_t imageTriesBeforeAsking = 3;  // failed image downloads before the user is asked
    std::int32_t maxNestedEpisodes = 3;       // verification pages answering a submission
};

// Everything a download needs besides its URL and file: where trouble goes, whether the run
// may go on, who reads the code.
struct FetchContext {
    NoticeSink* dialogWindow = nullptr;                  // trouble notices (may be null)
    const std::atomic<std::int32_t>* runFlag = nullptr;  // null: never stopped
    VerificationPrompt* prompt = nullptr;  // null: a verification page is left as it is
    FetchSettings settings;
    std::string tempDir;            // private folder; empty: GetTempDir()
    std::int32_t episodeDepth = 0;  // nesting of verification episodes
    bool abandoned = false;         // the last FetchResultPage left because the run was stopped
    // The last FetchResultPage left because its page file could not be created or written
    // (errno, and which file): fetching again would only fail again.
    int fileError = 0;
    std::string failedFile;

    // The user chose to stop when the code image could not be had: the run ends as stopped.
    bool imageGivenUp = false;

    bool Stopped() const { return imageGivenUp || (runFlag != nullptr && runFlag->load() == 0); }
    std::string SearchHost() const;
    std::string VerifyHost() const;
    std::string VerifyHostName() const;
    std::string TempDir() const;
};

// What a download brought, beyond the 0/1 of DownloadUrlToFile.
struct DownloadOutcome {
    int opened = 0;   // 1 when a response arrived (whatever the transfer then brought)
    long status = 0;  // HTTP status of the final response
    std::optional<long> retryAfterSeconds;
    std::int64_t bytesWritten = 0;
    bool verificationPage = false;  // the page text was a verification page
    int fileError = 0;              // errno when the file could not be created or written
};

// Creates pathUtf8 afresh (an existing file or planted link is removed first; O_NOFOLLOW,
// mode 0600) and stores the body of a GET of url in it, in 1,024-byte blocks; a block whose
// first byte is 0 ends the transfer unwritten. A verification page runs the episode before
// the call returns. 1 when the URL was opened, 0 when the file or the URL could not be.
int DownloadUrlToFile(const std::string& url, const std::string& path, FetchContext& context);
DownloadOutcome DownloadUrlToFileEx(const std::string& url, const std::string& path,
                                    FetchContext& context);

// Judges each redirect target (an absolute URL) before anything is sent there.
using RedirectFilter = std::function<bool(const std::string& url)>;

// A page download for the typed code: redirects are followed only where allowRedirect says.
int DownloadSubmissionToFile(const std::string& url, const std::string& path, FetchContext& context,
                             const RedirectFilter& allowRedirect);

// The same for the code image, which is stored whole (zero bytes included) and is never
// taken for a verification page.
int DownloadImageToFile(const std::string& url, const std::string& path, FetchContext& context);

// Waits, in short slices; false (at once) when the run is or gets stopped.
bool SleepUnlessStopped(std::int32_t milliseconds, const FetchContext& context);

// Fetches and parses until the page is usable, with the three trouble notices. Leaves early,
// returning PageUnreadable with `abandoned` set, when the run is stopped before a retry, or
// with `fileError` set when the page file cannot be written.
// `sources` (may be null) gets the result block of every passage added to `matches`.
PageKind FetchResultPage(const std::string& path, const std::string& url, MatchList& matches,
                         FetchContext& context, MatchSourceList* sources = nullptr);

// Opens a fixed-name file of the private folder for writing: any old file or link at the name is
// removed, then the file is created exclusively without following links. -1 on failure.
int CreateFreshFile(const std::string& path);

}  // namespace orvanta

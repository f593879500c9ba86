// One HTTP GET into a file of the private folder, and what every download of a check shares:
// the network settings, whether the run may go on, where trouble goes.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/text.h"
#include "orvanta/core/status/run_state.h"

namespace orvanta {

class VerificationPrompt;
class PageTransfer;

// How the fetcher talks to the network; the defaults suit the built-in search host.
struct FetchSettings {
    // Both with scheme, given by whoever starts the check (the command line, the checking
    // dialog): nothing below the run controller reads the settings.
    std::string searchHost;
    std::string verifyHost;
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
    // Result pages are parsed from memory; with this set, each is also stored under its page
    // file name in the check's work folder and left there until the check ends (diagnosis).
    bool keepPageFiles = false;
};

// Everything a download needs besides its URL and file: where trouble goes, whether the run
// may go on, who reads the code.
struct FetchContext {
    NoticeSink* notices = nullptr;                 // trouble notices (may be null)
    const std::atomic<bool>* keepGoing = nullptr;  // null: never stopped
    VerificationPrompt* prompt = nullptr;          // null: a verification page is left as it is
    FetchSettings settings;
    std::string tempDir;            // private folder; empty: GetTempDir()
    std::int32_t episodeDepth = 0;  // nesting of verification episodes
    bool abandoned = false;         // the last FetchResultPage left because the run was stopped
    // The last FetchResultPage left because its page file could not be created or written
    // (errno, and which file): fetching again would only fail again.
    int fileError = 0;
    std::string failedFile;
    // The last FetchResultPage left a file at its page file name.
    bool pageFileWritten = false;
    // Set where no pause is taken and page files are not kept: FetchResultPage fetches through
    // it, and takes the answer of a request its caller sent ahead there for the same URL.
    PageTransfer* pages = nullptr;

    // The user chose to stop when the code image could not be had: the run ends as stopped.
    bool imageGivenUp = false;
    // The prompt can never answer (its input has ended): the run ends as stopped.
    bool promptEnded = false;

    bool Stopped() const {
        return imageGivenUp || promptEnded || (keepGoing != nullptr && !keepGoing->load());
    }
    std::string SearchHost() const;
    std::string VerifyHost() const;
    const std::string& VerifyHostName() const;
    std::string TempDir() const;

private:
    // VerifyHostName of the host it was read from: asked twice a query, and read by curl's URL
    // parser.
    mutable std::string m_nameOfHost;
    mutable std::string m_verifyHostName;
    mutable bool m_nameRead = false;
};

// What a download brought.
struct DownloadOutcome {
    bool opened = false;   // a response arrived (whatever the transfer then brought)
    bool stopped = false;  // cut off after the run was stopped (opened stays false)
    long status = 0;       // HTTP status of the final response
    std::optional<long> retryAfterSeconds;
    std::int64_t bytesWritten = 0;
    bool verificationPage = false;  // the page text was a verification page
    WString verificationText;       // that page's text, for the episode
    int fileError = 0;              // errno when the file could not be created or written
    std::string body;               // the bytes stored (a page: up to the block that ends it)
};

// Judges each redirect target (an absolute URL) before anything is sent there.
using RedirectFilter = std::function<bool(const std::string& url)>;

// Creates path afresh (an existing file or planted link is removed first; O_NOFOLLOW, mode
// 0600) and stores the body of a GET of url in it (and in the outcome), read in 1,024-byte
// blocks; a block whose first byte is 0 ends the transfer unwritten. An empty path stores
// the body in the outcome only. Redirects are followed where allowRedirect (may be
// null: everywhere) says. A verification page is recognised and its text returned; nothing
// answers it here.
DownloadOutcome DownloadPage(const std::string& url, const std::string& path, FetchContext& context,
                             const RedirectFilter* allowRedirect = nullptr);

// The same for the code image, which is stored whole (zero bytes included) and is never
// taken for a verification page. True when the URL was opened, false when the file or the URL
// could not be.
bool DownloadImageToFile(const std::string& url, const std::string& path, FetchContext& context);

// A result page asked ahead on the calling thread: Start sends the request and returns, so the
// caller can do its own work while the service answers; Finish waits and gives what
// DownloadPage with no file would have. The connection stays open between pages.
class PageTransfer {
public:
    PageTransfer();
    ~PageTransfer();  // a page still coming is cut off unread
    PageTransfer(const PageTransfer&) = delete;
    PageTransfer& operator=(const PageTransfer&) = delete;

    // context must stay until Finish or Cancel; it is asked whether the run was stopped.
    void Start(const std::string& url, FetchContext& context);
    bool Started() const;
    const std::string& Url() const;  // of the page started
    DownloadOutcome Finish();
    void Cancel();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// True when the text holds the verification host name or "verifycode".
bool IsVerificationPage(WStringView pageText, WStringView verifyHostName);

// Waits, in short slices; false (at once) when the run is or gets stopped.
bool SleepUnlessStopped(std::int32_t milliseconds, const FetchContext& context);

// Writes all of data to fd; false (errno set) when it cannot.
bool WriteAll(int fd, const char* data, std::size_t size);

// Opens a fixed-name file of the private folder for writing: any old file or link at the name is
// removed, then the file is created exclusively without following links. -1 on failure.
int CreateFreshFile(const std::string& path);

}  // namespace orvanta

#include "orvanta/core/engine/download.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "common/net.h"
#include "common/platform.h"
#include "common/unique_fd.h"

namespace orvanta {
namespace {

constexpr std::size_t kReadBlock = 1024;
constexpr auto kAnswerAfterStop = std::chrono::seconds(1);

}  // namespace

bool WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

namespace {

bool ContainsBytes(const std::string& haystack, std::string_view needle) {
    return !needle.empty() && haystack.find(needle) != std::string::npos;
}

net::HttpRequest MakeRequest(const std::string& url, const FetchContext& context,
                             const RedirectFilter* allowRedirect) {
    const FetchSettings& s = context.settings;
    net::HttpRequest request;
    request.url = url;
    request.userAgent = "Application";
    request.followRedirects = true;
    request.connectTimeoutSeconds = s.connectTimeoutSeconds;
    request.lowSpeedBytes = s.lowSpeedBytes;
    request.lowSpeedSeconds = s.lowSpeedSeconds;
    request.totalTimeoutSeconds = s.totalTimeoutSeconds;
    request.chunkSize = kReadBlock;
    request.maxBytes = s.maxPageBytes;
    if (allowRedirect != nullptr) request.allowRedirect = *allowRedirect;
    return request;
}

// What one download gathers while it runs. A page is text: a block starting with a zero byte
// ends it, and it may be a verification page. Anything else (the code image) is binary and
// is stored whole.
struct Receipt {
    FetchContext* context = nullptr;
    bool isPage = true;
    DownloadOutcome outcome;
    // Where each block of the body starts (pages only).
    std::vector<std::uint32_t> blockStarts;
    // A stopped run still finishes its unit while the service answers, but waits for no
    // stalled or dripping host: a transfer still running a second after it saw the stop is
    // cut off (curl asks at least once a second), and what came of it counts for nothing.
    bool cutOff = false;
    std::optional<std::chrono::steady_clock::time_point> sawStop;

    Receipt(FetchContext& c, bool page) : context(&c), isPage(page) {}

    // The body is kept as it arrives, block by block, and stored with one write at the end;
    // whoever parses the page reads it from here.
    net::BodySink Body() {
        return [this](const char* data, std::size_t size) {
            if (size == 0) return true;
            if (isPage && data[0] == '\0') return false;  // such a block ends the page unwritten
            if (isPage) blockStarts.push_back(static_cast<std::uint32_t>(outcome.body.size()));
            outcome.body.append(data, size);
            return true;
        };
    }
    net::ProgressSink Progress() {
        return [this](std::int64_t, std::int64_t) {
            if (!context->Stopped()) return true;
            const auto now = std::chrono::steady_clock::now();
            if (!sawStop) sawStop = now;
            cutOff = now - *sawStop >= kAnswerAfterStop;
            return !cutOff;
        };
    }

    // The outcome once the transfer is over: the body stored in fd (when open), a
    // verification page recognised.
    DownloadOutcome Complete(const net::HttpResult& result, UniqueFd& fd) {
        if (cutOff) {
            DownloadOutcome stopped;
            stopped.stopped = true;
            return stopped;
        }
        const std::string& body = outcome.body;
        if (fd) {
            if (!WriteAll(fd.Get(), body.data(), body.size()))
                outcome.fileError = errno != 0 ? errno : EIO;
            else
                outcome.bytesWritten = static_cast<std::int64_t>(body.size());
            if (outcome.fileError == 0 && ::close(fd.Release()) != 0) outcome.fileError = errno;
        }

        outcome.status = result.status;
        outcome.retryAfterSeconds = result.retryAfterSeconds;
        // A response arrived: the URL was opened, whatever the transfer then brought.
        outcome.opened = result.status > 0;
        if (!outcome.opened || !isPage || outcome.fileError != 0) return std::move(outcome);

        const std::string& hostName = context->VerifyHostName();
        if (!ContainsBytes(body, hostName) && !ContainsBytes(body, "verifycode"))
            return std::move(outcome);
        // Each block's text ends at its first zero byte.
        WString pageText;
        for (std::size_t i = 0; i < blockStarts.size(); ++i) {
            const std::size_t begin = blockStarts[i];
            const std::size_t end = i + 1 < blockStarts.size() ? blockStarts[i + 1] : body.size();
            std::string_view block = std::string_view(body).substr(begin, end - begin);
            block = block.substr(0, block.find('\0'));
            pageText += GbkToWide(block).text;
        }
        if (!IsVerificationPage(pageText, Utf8ToWide(hostName))) return std::move(outcome);
        outcome.verificationPage = true;
        outcome.verificationText = std::move(pageText);
        return std::move(outcome);
    }
};

DownloadOutcome Download(const std::string& url, const std::string& path, FetchContext& context,
                         bool isPage, const RedirectFilter* allowRedirect = nullptr) {
    Receipt receipt(context, isPage);
    UniqueFd fd;
    if (!path.empty()) {
        fd.Reset(CreateFreshFile(path));
        if (!fd) {
            receipt.outcome.fileError = errno;
            return std::move(receipt.outcome);
        }
    }
    const net::HttpResult result =
        net::HttpGet(MakeRequest(url, context, allowRedirect), receipt.Body(), receipt.Progress());
    return receipt.Complete(result, fd);
}

}  // namespace

// Sleeps in short slices so a stopped run is noticed within a few tens of milliseconds.
bool SleepUnlessStopped(std::int32_t milliseconds, const FetchContext& context) {
    using namespace std::chrono;
    if (context.Stopped()) return false;
    auto until = steady_clock::now() + std::chrono::milliseconds(std::max(0, milliseconds));
    while (true) {
        auto now = steady_clock::now();
        if (now >= until) break;
        std::this_thread::sleep_for(std::min<steady_clock::duration>(until - now, 25ms));
        if (context.Stopped()) return false;
    }
    return !context.Stopped();
}

std::string FetchContext::SearchHost() const {
    return settings.searchHost;
}

std::string FetchContext::VerifyHost() const {
    return settings.verifyHost;
}

const std::string& FetchContext::VerifyHostName() const {
    if (!m_nameRead || m_nameOfHost != settings.verifyHost) {
        m_verifyHostName = net::HostAuthority(settings.verifyHost);
        m_nameOfHost = settings.verifyHost;
        m_nameRead = true;
    }
    return m_verifyHostName;
}

std::string FetchContext::TempDir() const {
    return tempDir.empty() ? GetTempDir() : tempDir;
}

int CreateFreshFile(const std::string& path) {
    if (path.empty()) return -1;
    // Whatever sits at the name (an old file, or a link planted to redirect the write) goes
    // first; the new file is then made exclusively, so the write lands in this folder only.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return -1;
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

bool IsVerificationPage(WStringView pageText, WStringView verifyHostName) {
    if (!verifyHostName.empty() && pageText.find(verifyHostName) != WStringView::npos) return true;
    return pageText.find(u"verifycode") != WStringView::npos;
}

DownloadOutcome DownloadPage(const std::string& url, const std::string& path, FetchContext& context,
                             const RedirectFilter* allowRedirect) {
    return Download(url, path, context, true, allowRedirect);
}

// The code image is not a page: it arrives whole, zero bytes and all, and is never searched
// for verification markers.
bool DownloadImageToFile(const std::string& url, const std::string& path, FetchContext& context) {
    return Download(url, path, context, false).opened;
}

// A check without pauses mostly asks a service on the same machine, which answers within
// about this long: its answer is asked for without sleeping, since being put to sleep and
// woken again cost the check more than the answer took. A slower service costs the check
// this much more processor time a query, and nothing else.
constexpr std::chrono::microseconds kAnswerBusyWait{100};

struct PageTransfer::State {
    std::optional<Receipt> receipt;
    std::string url;
    // Last, so a transfer still running ends before the receipt its callbacks fill goes.
    net::HttpTransfer transfer{kAnswerBusyWait};
};

PageTransfer::PageTransfer() : m_state(std::make_unique<State>()) {}
PageTransfer::~PageTransfer() = default;

void PageTransfer::Start(const std::string& url, FetchContext& context) {
    State& s = *m_state;
    s.transfer.Cancel();
    s.url = url;
    s.receipt.emplace(context, true);
    s.transfer.Start(MakeRequest(url, context, nullptr), s.receipt->Body(), s.receipt->Progress());
}

bool PageTransfer::Started() const {
    return m_state->transfer.Started();
}

const std::string& PageTransfer::Url() const {
    return m_state->url;
}

DownloadOutcome PageTransfer::Finish() {
    State& s = *m_state;
    if (!s.receipt) return {};
    const net::HttpResult result = s.transfer.Finish();
    UniqueFd none;
    DownloadOutcome outcome = s.receipt->Complete(result, none);
    s.receipt.reset();
    s.url.clear();
    return outcome;
}

void PageTransfer::Cancel() {
    m_state->transfer.Cancel();
    m_state->receipt.reset();
    m_state->url.clear();
}

}  // namespace orvanta

#include "orvanta/core/engine/fetcher.h"

#include <algorithm>
#include <cerrno>

#include "common/unique_fd.h"

#include "orvanta/core/engine/verification.h"

namespace orvanta {
namespace {

const char kNetworkTrouble[] = "在线比对失败，请检查网络是否正常！";
const char kVerificationTrouble[] = "百度出现验证码，请打开浏览器在百度随便搜索，并输入验证码！";
const char kOtherTrouble[] = "百度出现其他问题，请稍等...！";

void SendTrouble(FetchContext& context, const char* text) {
    if (context.notices == nullptr) return;
    StatusNotice notice;
    notice.kind = NoticeKind::Failure;
    notice.text = Utf8ToWide(text);
    context.notices->Send(NoticeTopic::CheckStatus, notice);
}

}  // namespace

DownloadOutcome DownloadUrl(const std::string& url, const std::string& path,
                            FetchContext& context) {
    DownloadOutcome outcome = DownloadPage(url, path, context);
    if (outcome.verificationPage) AnswerVerificationPage(outcome.verificationText, path, context);
    return outcome;
}

bool DownloadUrlToFile(const std::string& url, const std::string& path, FetchContext& context) {
    return DownloadUrl(url, path, context).opened;
}

PageKind FetchResultPage(const std::string& path, const std::string& url, MatchList& matches,
                         FetchContext& context, MatchSourceList* sources) {
    const FetchSettings& s = context.settings;
    const WString hostName = Utf8ToWide(context.VerifyHostName());
    std::int32_t failures = 0;
    std::int32_t retryAfterMs = 0;
    context.abandoned = false;
    context.fileError = 0;
    context.failedFile.clear();
    context.pageFileWritten = false;
    while (true) {
        std::int32_t pause = s.firstPauseMs;
        if (failures > s.failuresBeforeBackoff) {
            // 250 ms, doubling per further failure, capped.
            int shift = std::min(failures - s.failuresBeforeBackoff - 1, 16);
            pause = static_cast<std::int32_t>(
                std::min<std::int64_t>(std::int64_t{250} << shift, s.maxPauseMs));
            pause = std::max(pause, s.firstPauseMs);
        }
        pause = std::max(pause, std::min(retryAfterMs, s.maxPauseMs));
        // A stopped run leaves before the next retry; a piece's first attempt still goes
        // ahead, so a unit that has begun is finished while the service answers (a host that
        // holds the attempt is cut off, see Download).
        if (failures > 0 && context.Stopped()) {
            context.abandoned = true;
            return PageKind::PageUnreadable;
        }
        if (!SleepUnlessStopped(pause, context) && failures > 0) {
            context.abandoned = true;
            return PageKind::PageUnreadable;
        }
        // The page is parsed as it arrived; the page file is written only when page files are
        // kept, or when a verification page is to be answered into it.
        const bool keep = s.keepPageFiles;
        DownloadOutcome outcome;
        if (context.pages != nullptr && !keep) {
            // The first attempt may have been sent ahead by the caller; any other goes now.
            PageTransfer& pages = *context.pages;
            if (failures > 0 || !pages.Started() || pages.Url() != url) pages.Start(url, context);
            outcome = pages.Finish();
        } else {
            outcome = DownloadPage(url, keep ? path : std::string(), context);
        }
        bool fromFile = false;
        if (outcome.verificationPage && outcome.fileError == 0 && context.prompt != nullptr) {
            if (!keep) {
                UniqueFd fd(CreateFreshFile(path));
                if (!fd || !WriteAll(fd.Get(), outcome.body.data(), outcome.body.size()))
                    outcome.fileError = errno != 0 ? errno : EIO;
            }
            context.pageFileWritten = true;
            if (outcome.fileError == 0) {
                AnswerVerificationPage(outcome.verificationText, path, context);
                fromFile = true;
            }
        }
        context.pageFileWritten = context.pageFileWritten || keep;
        retryAfterMs = 0;
        if (outcome.fileError != 0) {
            context.fileError = outcome.fileError;
            context.failedFile = path;
            return PageKind::PageUnreadable;
        }
        if ((outcome.status == 429 || outcome.status == 503) && outcome.retryAfterSeconds) {
            retryAfterMs =
                static_cast<std::int32_t>(std::min<long>(*outcome.retryAfterSeconds, 3600) * 1000);
        }
        if (outcome.stopped) {
            context.abandoned = true;
            return PageKind::PageUnreadable;
        }
        if (!outcome.opened) {
            SendTrouble(context, kNetworkTrouble);
            ++failures;
            continue;
        }
        // What counts after a verification episode is what it left in the page file.
        PageKind kind = fromFile ? ParseResultPage(path, matches, sources, hostName)
                                 : ParseResultPageBytes(outcome.body, matches, sources, hostName);
        if (kind == PageKind::PageVerification) {
            SendTrouble(context, kVerificationTrouble);
            ++failures;
            continue;
        }
        if (kind == PageKind::PageUnexpected) {
            SendTrouble(context, kOtherTrouble);
            ++failures;
            continue;
        }
        return kind;
    }
}

}  // namespace orvanta

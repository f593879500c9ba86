#include "orvanta/core/engine/verification.h"

#include <algorithm>
#include <optional>

#include "common/net.h"
#include "orvanta/core/engine/download.h"

namespace orvanta {

const char16_t kImageTroubleText[] = u"验证码图片下载失败，请检查网络是否正常！";

namespace {

void SendImageTrouble(FetchContext& context) {
    if (context.notices == nullptr) return;
    StatusNotice notice;
    notice.kind = NoticeKind::Failure;
    notice.text = kImageTroubleText;
    context.notices->Send(NoticeTopic::CheckStatus, notice);
}

WString ReadFormValue(WStringView page, WStringView marker) {
    std::size_t p = page.find(marker);
    if (p == WStringView::npos) return {};
    std::size_t e = page.find(u'>', p);
    if (e == WStringView::npos) return {};
    std::size_t begin = p + marker.size();
    // Everything up to the tag's end, without the character before ">" (the closing quote).
    if (e < begin + 1) return {};
    return WString(page.substr(begin, e - 1 - begin));
}

}  // namespace

VerificationForm ReadVerificationForm(WStringView pageText) {
    VerificationForm form;
    form.action = ReadFormValue(pageText, u"form action=\"");
    form.url = ReadFormValue(pageText, u"name=\"url\" value=\"");
    form.vcode = ReadFormValue(pageText, u"name=\"vcode\" value=\"");
    form.id = ReadFormValue(pageText, u"name=\"id\" value=\"");
    form.di = ReadFormValue(pageText, u"name=\"di\" value=\"");
    return form;
}

WString BuildSubmissionPrefix(const VerificationForm& form) {
    WString s = form.action;
    s += u"?url=";
    s += form.url;
    s += u"&vcode=";
    s += form.vcode;
    s += u"&id=";
    s += form.id;
    s += u"&di=";
    s += form.di;
    s += u"&verifycode=";
    return s;
}

WString BuildImageAddress(WStringView verifyHost, const VerificationForm& form) {
    WString s(verifyHost);
    while (!s.empty() && s.back() == u'/') s.pop_back();
    s += u"/cgi-bin/genimg?";
    s += form.vcode;
    return s;
}

bool SubmissionTargetAllowed(const std::string& address, const FetchContext& context) {
    // The typed code goes only to the verification service or the search host, whatever
    // address a page names in its form. The address is read by curl's own parser, so what is
    // compared is where the transfer would go: a backslash, user info or an encoded name
    // cannot make the two disagree.
    const std::optional<net::UrlOrigin> target = net::ParseOrigin(address);
    if (!target || target->userInfo) return false;
    for (const std::string& allowed : {context.VerifyHost(), context.SearchHost()}) {
        const std::optional<net::UrlOrigin> origin = net::ParseOrigin(allowed);
        if (origin && *origin == *target) return true;
    }
    return false;
}

void RunVerificationEpisode(const WString& pageText, const std::string& pagePath,
                            FetchContext& context) {
    VerificationForm form = ReadVerificationForm(pageText);
    // A form naming its action by path only is sent to the verification host.
    if (!form.action.empty() && form.action.front() == u'/') {
        WString host = Utf8ToWide(context.VerifyHost());
        while (!host.empty() && host.back() == u'/') host.pop_back();
        form.action = host + form.action;
    }
    const WString prefix = BuildSubmissionPrefix(form);
    const std::string imageAddress =
        WideToUtf8(BuildImageAddress(Utf8ToWide(context.VerifyHost()), form));
    if (context.prompt == nullptr) return;
    const std::string dir = context.TempDir();
    if (dir.empty()) return;
    const std::string imagePath = dir + "vcode.jpg";

    VerificationRequest request;
    request.imagePath = imagePath;
    request.secondsLeft = 30;
    while (true) {
        // The dialog shows only once an image has arrived; a stopped run ends the waiting, and
        // after every few failed tries the user says whether to go on.
        std::int32_t failedTries = 0;
        while (!DownloadImageToFile(imageAddress, imagePath, context)) {
            if (++failedTries >= std::max(1, context.settings.imageTriesBeforeAsking)) {
                failedTries = 0;
                SendImageTrouble(context);
                if (context.Stopped()) return;
                if (!context.prompt->ContinueAfterImageTrouble()) {
                    context.imageGivenUp = true;
                    return;
                }
            }
            if (!SleepUnlessStopped(context.settings.imageRetryMs, context)) return;
        }
        request.imageLoaded = true;
        VerificationAnswer answer = context.prompt->AskCode(request);
        if (answer.action == VerificationAction::Reload) {
            request.secondsLeft = std::min<std::int32_t>(answer.secondsLeft, request.secondsLeft);
            if (request.secondsLeft <= 0 || context.Stopped()) return;
            continue;
        }
        if (answer.action == VerificationAction::NoAnswer) {
            context.promptEnded = true;
            return;
        }
        if (answer.action != VerificationAction::Submit) return;
        WString code = TrimWhiteSpace(answer.code);
        if (code.empty()) return;
        std::string address = WideToUtf8(prefix + code);
        if (!SubmissionTargetAllowed(address, context)) return;
        // Nor may a redirect carry it elsewhere.
        const RedirectFilter allowRedirect = [&context](const std::string& url) {
            return SubmissionTargetAllowed(url, context);
        };
        DownloadOutcome answered = DownloadPage(address, pagePath, context, &allowRedirect);
        if (answered.verificationPage)
            AnswerVerificationPage(answered.verificationText, pagePath, context);
        return;
    }
}

void AnswerVerificationPage(const WString& pageText, const std::string& pagePath,
                            FetchContext& context) {
    // A verification page in answer to a submission opens the prompt again, but only a few
    // levels deep: a service that never stops asking is then handled by the fetch loop.
    if (context.prompt == nullptr || context.episodeDepth >= context.settings.maxNestedEpisodes ||
        context.Stopped())
        return;
    ++context.episodeDepth;
    RunVerificationEpisode(pageText, pagePath, context);
    --context.episodeDepth;
}

}  // namespace orvanta

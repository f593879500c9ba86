#include "orvanta/core/engine/verification.h"

#include <algorithm>
#include <cctype>

#include "orvanta/core/engine/fetcher.h"

namespace orvanta {
namespace {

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

std::string LowerAscii(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Host (with port) of an absolute http(s) address; empty for anything else.
std::string HostOf(const std::string& url) {
    std::string lower = LowerAscii(url);
    std::size_t start;
    if (lower.rfind("http://", 0) == 0) {
        start = 7;
    } else if (lower.rfind("https://", 0) == 0) {
        start = 8;
    } else {
        return {};
    }
    std::size_t end = lower.find_first_of("/?#\\", start);
    return lower.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The name part of "host[:port]".
std::string NameOf(const std::string& host) {
    if (!host.empty() && host.front() == '[') return host.substr(0, host.find(']') + 1);
    return host.substr(0, host.find(':'));
}

bool IsAddressLiteral(const std::string& name) {
    if (!name.empty() && name.front() == '[') return true;
    return !name.empty() && name.find_first_not_of("0123456789.") == std::string::npos;
}

// The same host, or for a named host the same site: the configured name's last two labels
// (verify.baidu.com allows wappass.baidu.com, never baidu.com.evil.example).
bool SameSite(const std::string& host, const std::string& configured) {
    if (host.empty() || configured.empty()) return false;
    if (host == configured) return true;
    const std::string name = NameOf(host);
    const std::string want = NameOf(configured);
    if (IsAddressLiteral(name) || IsAddressLiteral(want)) return false;
    std::size_t last = want.rfind('.');
    if (last == std::string::npos || last == 0) return name == want;
    std::size_t second = want.rfind('.', last - 1);
    const std::string site = second == std::string::npos ? want : want.substr(second + 1);
    return name == site || (name.size() > site.size() &&
                            name.compare(name.size() - site.size(), site.size(), site) == 0 &&
                            name[name.size() - site.size() - 1] == '.');
}

}  // namespace

bool IsVerificationPage(WStringView pageText, WStringView verifyHostName) {
    if (!verifyHostName.empty() && pageText.find(verifyHostName) != WStringView::npos) return true;
    return pageText.find(u"verifycode") != WStringView::npos;
}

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
    // The typed code goes only to the verification service's or the search host's site,
    // whatever address a page names in its form.
    std::string host = HostOf(address);
    if (host.empty()) return false;
    return SameSite(host, LowerAscii(context.VerifyHostName())) ||
           SameSite(host, HostOf(context.SearchHost()));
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
        // The dialog shows only once an image has arrived; a stopped run ends the waiting.
        while (DownloadImageToFile(imageAddress, imagePath, context) == 0) {
            if (!SleepUnlessStopped(context.settings.imageRetryMs, context)) return;
        }
        request.imageLoaded = true;
        VerificationAnswer answer = context.prompt->AskCode(request);
        if (answer.action == VerificationAction::Reload) {
            request.secondsLeft = std::min<std::int32_t>(answer.secondsLeft, request.secondsLeft);
            if (request.secondsLeft <= 0 || context.Stopped()) return;
            continue;
        }
        if (answer.action != VerificationAction::Submit) return;
        WString code = TrimWhiteSpace(answer.code);
        if (code.empty()) return;
        std::string address = WideToUtf8(prefix + code);
        if (!SubmissionTargetAllowed(address, context)) return;
        DownloadUrlToFile(address, pagePath, context);
        return;
    }
}

}  // namespace orvanta

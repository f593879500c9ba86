#include "orvanta/engine/result_page.h"

#include <cstdio>
#include <memory>

#include "common/settings.h"

namespace orvanta {

namespace {

constexpr std::size_t kBlockBytes = 65536;

bool Contains(WStringView text, WStringView marker) {
    return !marker.empty() && text.find(marker) != WStringView::npos;
}

// Start positions of every occurrence of `mark`, which cannot overlap itself.
std::vector<std::size_t> Occurrences(WStringView text, WStringView mark) {
    std::vector<std::size_t> found;
    for (std::size_t at = text.find(mark); at != WStringView::npos;
         at = text.find(mark, at + mark.size())) {
        found.push_back(at);
    }
    return found;
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

WString LongestHighlight(WStringView page) {
    // The scan keeps two cursors, each searching for its mark from one past its last hit; a
    // cursor that found nothing starts again from the beginning. Searching the text afresh
    // each time costs a pass per unmatched "<em>", so the hits are listed once and the
    // cursors step through the lists instead.
    static constexpr WStringView kOpen = u"<em>";
    static constexpr WStringView kClose = u"</em>";
    const std::vector<std::size_t> opens = Occurrences(page, kOpen);
    const std::vector<std::size_t> closes = Occurrences(page, kClose);

    // Index of the first hit at or after `from` in a sorted list, moving on from `hint`.
    auto next = [](const std::vector<std::size_t>& hits, std::size_t from, std::size_t hint) {
        std::size_t i = hint;
        while (i < hits.size() && hits[i] < from) ++i;
        return i;
    };

    long long open = 0;
    long long close = 0;
    std::size_t openIndex = 0;
    std::size_t closeIndex = 0;
    std::size_t bestStart = 0;
    std::size_t bestLength = 0;
    for (;;) {
        openIndex = next(opens, static_cast<std::size_t>(open + 1), openIndex);
        open = openIndex < opens.size() ? static_cast<long long>(opens[openIndex]) : -1;
        if (close < 0) closeIndex = 0;
        closeIndex = next(closes, static_cast<std::size_t>(close + 1), closeIndex);
        close = closeIndex < closes.size() ? static_cast<long long>(closes[closeIndex]) : -1;
        if (open < 0) break;
        const long long length = close - open - 4;
        if (length > 0 && static_cast<std::size_t>(length) > bestLength) {
            bestStart = static_cast<std::size_t>(open + 4);
            bestLength = static_cast<std::size_t>(length);
        }
    }
    return WString(page.substr(bestStart, bestLength));
}

PageKind ClassifyPageText(WStringView page, MatchList& matches, WStringView verifyHostName) {
    if (Contains(page, u"encodeURIComponent") && Contains(page, verifyHostName) &&
        Contains(page, u"verifycode")) {
        return PageKind::PageVerification;
    }
    if (Contains(page, u"抱歉，没有找到与") && Contains(page, u"检查输入是否正确")) {
        return PageKind::PageUsable;
    }
    if (Contains(page, u"tpl=\"to_zhidao\"") || Contains(page, u"tpl=\"xueshu_links\"") ||
        Contains(page, u"tpl=\"sp_fanyi\"")) {
        return PageKind::PageUsable;
    }
    WString passage = LongestHighlight(page);
    if (!passage.empty()) matches.push_back(std::move(passage));
    if (!matches.empty() || Contains(page, u"百度搜索")) return PageKind::PageUsable;
    return PageKind::PageUnexpected;
}

PageKind ParseResultPage(const std::string& path, MatchList& matches,
                         WStringView verifyHostName) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) return PageKind::PageUnreadable;
    // Blocks are decoded as one stream, so a character straddling two blocks survives.
    Utf8StreamDecoder decoder;
    WString page;
    std::string block(kBlockBytes, '\0');
    std::size_t total = 0;
    while (total < kMaxPageBytes) {
        const std::size_t want = std::min(kBlockBytes, kMaxPageBytes - total);
        const std::size_t got = std::fread(block.data(), 1, want, file.get());
        if (got == 0) break;
        total += got;
        decoder.Feed(std::string_view(block.data(), got), page);
    }
    if (std::ferror(file.get())) return PageKind::PageUnreadable;
    decoder.Finish(page);
    return ClassifyPageText(page, matches, verifyHostName);
}

PageKind ParseResultPage(const std::string& path, MatchList& matches) {
    return ParseResultPage(path, matches, Utf8ToWide(settings::VerifyHostName()));
}

}  // namespace orvanta

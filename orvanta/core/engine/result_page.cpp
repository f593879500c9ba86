#include "orvanta/core/engine/result_page.h"

#include <cstdio>
#include <memory>

#include "common/settings.h"

namespace orvanta {

namespace {

constexpr std::size_t kBlockBytes = 65536;
static_assert(kMaxPageBytes <= 0xFFFFFFFFu, "page positions are kept in 32 bits");

bool Contains(WStringView text, WStringView marker) {
    return !marker.empty() && text.find(marker) != WStringView::npos;
}

// Start positions of every occurrence of `mark`, which cannot overlap itself. Pages are
// bounded by kMaxPageBytes, so 32 bits hold any position.
std::vector<std::uint32_t> Occurrences(WStringView text, WStringView mark) {
    std::vector<std::uint32_t> found;
    for (std::size_t at = text.find(mark); at != WStringView::npos;
         at = text.find(mark, at + mark.size())) {
        found.push_back(static_cast<std::uint32_t>(at));
    }
    return found;
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

WString LongestHighlight(WStringView page) {
    // The scan keeps two cursors, each searching for its mark from one past its last hit; a
    // cursor that found nothing starts again from the beginning. The opening cursor only moves
    // forward, but the closing one restarts after every miss, so searching the text afresh
    // would cost a pass per unmatched "<em>". The closing marks are listed once instead and
    // the cursor steps through the list.
    static constexpr WStringView kOpen = u"<em>";
    static constexpr WStringView kClose = u"</em>";
    const std::vector<std::uint32_t> closes = Occurrences(page, kClose);

    std::size_t open = 0;
    long long close = 0;         // -1 after a miss
    std::size_t closeIndex = 0;  // first listed mark not before the closing cursor's search
    std::size_t bestStart = 0;
    std::size_t bestLength = 0;
    for (;;) {
        open = page.find(kOpen, open + 1);
        const std::size_t from = static_cast<std::size_t>(close + 1);
        if (from == 0) closeIndex = 0;
        while (closeIndex < closes.size() && closes[closeIndex] < from) ++closeIndex;
        close = closeIndex < closes.size() ? static_cast<long long>(closes[closeIndex]) : -1;
        if (open == WStringView::npos) break;
        // A missing or early closing mark gives an empty passage.
        if (close > static_cast<long long>(open + 4)) {
            const std::size_t length = static_cast<std::size_t>(close) - open - 4;
            if (length > bestLength) {
                bestStart = open + 4;
                bestLength = length;
            }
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

PageKind ParseResultPage(const std::string& path, MatchList& matches, WStringView verifyHostName) {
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
        // A block's text ends at its first zero byte, as the page has always been read; the
        // next block starts afresh.
        const std::string_view bytes(block.data(), got);
        const std::size_t nul = bytes.find('\0');
        if (nul == std::string_view::npos) {
            decoder.Feed(bytes, page);
        } else {
            decoder.Feed(bytes.substr(0, nul), page);
            decoder.Finish(page);
        }
    }
    if (std::ferror(file.get())) return PageKind::PageUnreadable;
    decoder.Finish(page);
    return ClassifyPageText(page, matches, verifyHostName);
}

PageKind ParseResultPage(const std::string& path, MatchList& matches) {
    return ParseResultPage(path, matches, Utf8ToWide(settings::VerifyHostName()));
}

}  // namespace orvanta

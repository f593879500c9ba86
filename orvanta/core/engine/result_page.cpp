#include "orvanta/core/engine/result_page.h"

#include <algorithm>
#include <cstdio>
#include <memory>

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

WString LongestHighlight(WStringView page, std::size_t* start) {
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
    if (start != nullptr) *start = bestStart;
    return WString(page.substr(bestStart, bestLength));
}

namespace {

// One character reference at `text[at]` ('&'); its character and length, or 0 when it is none.
std::size_t DecodeReference(WStringView text, std::size_t at, char32_t* out) {
    static constexpr struct {
        const char16_t* name;
        char32_t value;
    } kNamed[] = {{u"amp;", U'&'},  {u"lt;", U'<'},    {u"gt;", U'>'},
                  {u"quot;", U'"'}, {u"apos;", U'\''}, {u"nbsp;", U' '}};
    const WStringView rest = text.substr(at + 1);
    for (const auto& n : kNamed) {
        const WStringView name(n.name);
        if (rest.substr(0, name.size()) == name) {
            *out = n.value;
            return name.size() + 1;
        }
    }
    if (rest.empty() || rest[0] != u'#') return 0;
    std::size_t i = 1;
    const bool hex = i < rest.size() && (rest[i] == u'x' || rest[i] == u'X');
    if (hex) ++i;
    char32_t value = 0;
    const std::size_t digits = i;
    for (; i < rest.size() && i < digits + 8; ++i) {
        const char16_t c = rest[i];
        int d = -1;
        if (c >= u'0' && c <= u'9')
            d = c - u'0';
        else if (hex && c >= u'a' && c <= u'f')
            d = c - u'a' + 10;
        else if (hex && c >= u'A' && c <= u'F')
            d = c - u'A' + 10;
        if (d < 0) break;
        value = value * (hex ? 16 : 10) + static_cast<char32_t>(d);
    }
    if (i == digits || i >= rest.size() || rest[i] != u';') return 0;
    if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) value = 0xFFFD;
    *out = value;
    return i + 2;
}

void AppendCodePoint(WString& out, char32_t c) {
    if (c >= 0x10000) {
        c -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
        out.push_back(static_cast<char16_t>(c));
    }
}

WString DecodeReferences(WStringView text) {
    WString out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = 0;
        const std::size_t n = text[i] == u'&' ? DecodeReference(text, i, &c) : 0;
        if (n == 0) {
            out.push_back(text[i]);
        } else {
            AppendCodePoint(out, c);
            i += n - 1;
        }
    }
    return out;
}

// The value of attribute `name` inside the tag text `tag` (from '<' to '>'), quoted or not.
WString AttributeValue(WStringView tag, WStringView name) {
    for (std::size_t at = tag.find(name); at != WStringView::npos; at = tag.find(name, at + 1)) {
        const bool boundary = at > 0 && (tag[at - 1] == u' ' || tag[at - 1] == u'\t' ||
                                         tag[at - 1] == u'\n' || tag[at - 1] == u'\r');
        std::size_t i = at + name.size();
        while (i < tag.size() && tag[i] == u' ') ++i;
        if (!boundary || i >= tag.size() || tag[i] != u'=') continue;
        ++i;
        while (i < tag.size() && tag[i] == u' ') ++i;
        if (i >= tag.size()) return {};
        if (tag[i] == u'"' || tag[i] == u'\'') {
            const std::size_t end = tag.find(tag[i], i + 1);
            if (end == WStringView::npos) return {};
            return DecodeReferences(tag.substr(i + 1, end - i - 1));
        }
        std::size_t end = i;
        while (end < tag.size() && tag[end] != u' ' && tag[end] != u'>') ++end;
        return DecodeReferences(tag.substr(i, end - i));
    }
    return {};
}

// "<em>", "</b >", "<span class=x>": a tag of an element that sits inside a line of text.
bool IsInlineTag(WStringView tag) {
    static constexpr WStringView kInline[] = {
        u"a",    u"abbr",   u"b",   u"bdi",  u"bdo",  u"cite", u"code", u"em",
        u"font", u"i",      u"kbd", u"mark", u"q",    u"s",    u"samp", u"small",
        u"span", u"strong", u"sub", u"sup",  u"time", u"u",    u"var"};
    std::size_t i = 1;
    if (i < tag.size() && tag[i] == u'/') ++i;
    std::size_t end = i;
    while (end < tag.size() &&
           ((tag[end] >= u'a' && tag[end] <= u'z') || (tag[end] >= u'A' && tag[end] <= u'Z')))
        ++end;
    if (end == i || end > i + 6) return false;
    WString name;
    for (std::size_t k = i; k < end; ++k)
        name.push_back(tag[k] >= u'A' && tag[k] <= u'Z' ? tag[k] + (u'a' - u'A') : tag[k]);
    for (WStringView n : kInline)
        if (name == n) return true;
    return false;
}

}  // namespace

WString PlainTextOfMarkup(WStringView html, std::size_t limit) {
    WString text;
    for (std::size_t i = 0; i < html.size(); ++i) {
        if (html[i] == u'<') {
            const std::size_t end = html.find(u'>', i);
            if (end == WStringView::npos) break;
            // The search engine marks the query's words inside titles with <em>: an inline
            // element joins its text to what surrounds it, any other tag separates.
            if (!IsInlineTag(html.substr(i, end - i + 1))) text.push_back(u' ');
            i = end;
        } else {
            text.push_back(html[i]);
        }
    }
    const WString decoded = DecodeReferences(text);
    WString out;
    bool blank = false;
    for (char16_t c : decoded) {
        if (IsWhiteSpace(c) || c < 0x20) {
            blank = !out.empty();
            continue;
        }
        if (out.size() >= limit) break;
        if (blank) {
            out.push_back(u' ');
            blank = false;
            if (out.size() >= limit) break;
        }
        out.push_back(c);
    }
    // A surrogate pair cut in half by the limit goes whole, and so does a blank the cut left
    // at the end.
    if (!out.empty() && out.back() >= 0xD800 && out.back() <= 0xDBFF) out.pop_back();
    if (!out.empty() && out.back() == u' ') out.pop_back();
    return out;
}

MatchSource ResultBlockSource(WStringView page, std::size_t at) {
    static constexpr WStringView kBlock = u"class=\"result";
    MatchSource source;
    if (at > page.size()) return source;
    const std::size_t blockAttr = page.rfind(kBlock, at);
    if (blockAttr == WStringView::npos) return source;
    const std::size_t nextBlock = page.find(kBlock, blockAttr + kBlock.size());
    const WStringView block = page.substr(
        blockAttr, (nextBlock == WStringView::npos ? page.size() : nextBlock) - blockAttr);
    if (at - blockAttr >= block.size()) return source;
    const std::size_t h3 = block.find(u"<h3");
    if (h3 == WStringView::npos) return source;
    std::size_t a = block.find(u"<a", h3);
    while (a != WStringView::npos && a + 2 < block.size() && block[a + 2] != u' ' &&
           block[a + 2] != u'\t' && block[a + 2] != u'\n' && block[a + 2] != u'>') {
        a = block.find(u"<a", a + 2);
    }
    if (a == WStringView::npos) return source;
    const std::size_t tagEnd = block.find(u'>', a);
    if (tagEnd == WStringView::npos) return source;
    const std::size_t close = block.find(u"</a>", tagEnd);
    const std::size_t h3End = block.find(u"</h3>", tagEnd);
    const std::size_t textEnd = std::min(close, h3End);
    source.url = AttributeValue(block.substr(a, tagEnd - a), u"href");
    if (source.url.size() > kMaxAddressLength) source.url.clear();
    if (textEnd != WStringView::npos) {
        source.title =
            PlainTextOfMarkup(block.substr(tagEnd + 1, textEnd - tagEnd - 1), kMaxTitleLength);
    }
    return source;
}

PageKind ClassifyPageText(WStringView page, MatchList& matches, WStringView verifyHostName,
                          MatchSourceList* sources) {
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
    std::size_t start = 0;
    WString passage = LongestHighlight(page, &start);
    if (!passage.empty()) {
        matches.push_back(std::move(passage));
        if (sources != nullptr) sources->push_back(ResultBlockSource(page, start));
    }
    if (!matches.empty() || Contains(page, u"百度搜索")) return PageKind::PageUsable;
    return PageKind::PageUnexpected;
}

PageKind ParseResultPage(const std::string& path, MatchList& matches, WStringView verifyHostName) {
    return ParseResultPage(path, matches, nullptr, verifyHostName);
}

PageKind ParseResultPageBytes(std::string_view bytes, MatchList& matches, MatchSourceList* sources,
                              WStringView verifyHostName) {
    bytes = bytes.substr(0, kMaxPageBytes);
    // Blocks are decoded as one stream, so a character straddling two blocks survives. A
    // block's text ends at its first zero byte, as the page has always been read; the next
    // block starts afresh.
    Utf8StreamDecoder decoder;
    WString page;
    page.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size(); at += kBlockBytes) {
        const std::string_view block = bytes.substr(at, kBlockBytes);
        const std::size_t nul = block.find('\0');
        if (nul == std::string_view::npos) {
            decoder.Feed(block, page);
        } else {
            decoder.Feed(block.substr(0, nul), page);
            decoder.Finish(page);
        }
    }
    decoder.Finish(page);
    return ClassifyPageText(page, matches, verifyHostName, sources);
}

PageKind ParseResultPage(const std::string& path, MatchList& matches, MatchSourceList* sources,
                         WStringView verifyHostName) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) return PageKind::PageUnreadable;
    std::string bytes;
    std::string block(kBlockBytes, '\0');
    while (bytes.size() < kMaxPageBytes) {
        const std::size_t want = std::min(kBlockBytes, kMaxPageBytes - bytes.size());
        const std::size_t got = std::fread(block.data(), 1, want, file.get());
        if (got == 0) break;
        bytes.append(block.data(), got);
    }
    if (std::ferror(file.get())) return PageKind::PageUnreadable;
    return ParseResultPageBytes(bytes, matches, sources, verifyHostName);
}

}  // namespace orvanta

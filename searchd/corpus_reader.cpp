#include "searchd/corpus_reader.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "common/text.h"
#include "searchd/text_util.h"

#include "word/docx.h"

namespace orvanta::searchd {

namespace {

constexpr std::size_t kMaxTitleChars = 80;

std::string LowerAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool EndsWith(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::string Utf16ToUtf8(std::string_view bytes, bool bigEndian) {
    WString wide;
    wide.reserve(bytes.size() / 2);
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const auto a = static_cast<unsigned char>(bytes[i]);
        const auto b = static_cast<unsigned char>(bytes[i + 1]);
        wide.push_back(static_cast<char16_t>(bigEndian ? (a << 8) | b : (b << 8) | a));
    }
    return WideToUtf8(wide);
}

// Plain text as UTF-8: a BOM decides, otherwise valid UTF-8 stays, otherwise GBK (the usual
// encoding of Chinese text files written on Windows).
bool DecodeTextBytes(std::string_view bytes, std::string* utf8, std::string* error) {
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") {
        *utf8 = std::string(bytes.substr(3));
        return true;
    }
    if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFF\xFE") {
        *utf8 = Utf16ToUtf8(bytes.substr(2), false);
        return true;
    }
    if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFE\xFF") {
        *utf8 = Utf16ToUtf8(bytes.substr(2), true);
        return true;
    }
    if (bytes.find('\0') == std::string_view::npos && IsValidUtf8(bytes)) {
        *utf8 = std::string(bytes);
        return true;
    }
    if (bytes.find('\0') != std::string_view::npos) {
        *error = "binary content (NUL bytes), not a text file";
        return false;
    }
    WideResult wide = GbkToWide(bytes);
    if (!wide.ok) {
        *error = "neither UTF-8 nor GBK text";
        return false;
    }
    *utf8 = WideToUtf8(wide.text);
    return true;
}

void AddParagraph(CorpusDocument& doc, std::u32string_view text) {
    std::u32string collapsed = CollapseSpaces(text);
    if (!collapsed.empty()) doc.paragraphs.push_back(std::move(collapsed));
}

std::string ShortTitle(std::u32string_view text) {
    std::u32string collapsed = CollapseSpaces(text);
    if (collapsed.empty() || collapsed.size() > kMaxTitleChars) return {};
    return EncodeUtf8(collapsed);
}

bool IsAsciiWordChar(char32_t c) {
    return (c >= U'0' && c <= U'9') || (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
}

// Joins the lines of one block: Chinese lines join directly, Latin words get a blank.
void AppendLine(std::u32string& block, std::u32string_view line) {
    if (!block.empty() && !line.empty() && IsAsciiWordChar(block.back()) &&
        IsAsciiWordChar(line.front())) {
        block.push_back(U' ');
    }
    block.append(line);
}

std::vector<std::u32string> SplitLines(std::u32string_view text) {
    std::vector<std::u32string> lines;
    std::u32string current;
    for (size_t i = 0; i < text.size(); ++i) {
        const char32_t c = text[i];
        if (c == U'\r' || c == U'\n' || c == 0x2028 || c == 0x2029) {
            if (c == U'\r' && i + 1 < text.size() && text[i + 1] == U'\n') ++i;
            lines.push_back(std::move(current));
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    lines.push_back(std::move(current));
    return lines;
}

std::u32string TrimView(std::u32string_view s) {
    size_t b = 0;
    size_t e = s.size();
    while (b < e && IsSpaceChar(s[b])) ++b;
    while (e > b && IsSpaceChar(s[e - 1])) --e;
    return std::u32string(s.substr(b, e - b));
}

// ---- HTML ---------------------------------------------------------------------------------

struct NamedEntity {
    const char32_t* name;
    char32_t value;
};
constexpr NamedEntity kEntities[] = {
    {U"amp", U'&'},      {U"lt", U'<'},       {U"gt", U'>'},      {U"quot", U'"'},
    {U"apos", U'\''},    {U"nbsp", 0xA0},     {U"ldquo", 0x201C}, {U"rdquo", 0x201D},
    {U"lsquo", 0x2018},  {U"rsquo", 0x2019},  {U"mdash", 0x2014}, {U"ndash", 0x2013},
    {U"hellip", 0x2026}, {U"middot", 0xB7},   {U"copy", 0xA9},    {U"reg", 0xAE},
    {U"times", 0xD7},    {U"divide", 0xF7},   {U"deg", 0xB0},     {U"plusmn", 0xB1},
    {U"laquo", 0xAB},    {U"raquo", 0xBB},    {U"bull", 0x2022},  {U"ensp", 0x2002},
    {U"emsp", 0x2003},   {U"thinsp", 0x2009}, {U"yen", 0xA5},     {U"euro", 0x20AC},
};

// Decodes the character reference at s[i] == '&'; returns the characters consumed (0 when
// it is not a reference, so the '&' stays literal).
size_t DecodeEntity(std::u32string_view s, size_t i, char32_t* out) {
    const size_t limit = std::min(s.size(), i + 12);
    size_t semi = i + 1;
    while (semi < limit && s[semi] != U';') ++semi;
    if (semi >= limit || s[semi] != U';' || semi == i + 1) return 0;
    const std::u32string_view body = s.substr(i + 1, semi - i - 1);
    if (body[0] == U'#') {
        char32_t value = 0;
        bool hex = body.size() > 1 && (body[1] == U'x' || body[1] == U'X');
        size_t k = hex ? 2 : 1;
        if (k >= body.size()) return 0;
        for (; k < body.size(); ++k) {
            const char32_t c = body[k];
            int d = -1;
            if (c >= U'0' && c <= U'9')
                d = static_cast<int>(c - U'0');
            else if (hex && c >= U'a' && c <= U'f')
                d = static_cast<int>(c - U'a' + 10);
            else if (hex && c >= U'A' && c <= U'F')
                d = static_cast<int>(c - U'A' + 10);
            if (d < 0) return 0;
            value = value * (hex ? 16 : 10) + static_cast<char32_t>(d);
            if (value > 0x10FFFF) return 0;
        }
        if (value == 0 || (value >= 0xD800 && value <= 0xDFFF)) value = 0xFFFD;
        *out = value;
        return semi - i + 1;
    }
    for (const auto& e : kEntities) {
        if (body == e.name) {
            *out = e.value;
            return semi - i + 1;
        }
    }
    return 0;
}

bool IsBlockTag(std::string_view name) {
    static constexpr std::string_view kBlocks[] = {
        "p",      "div",        "br",      "hr",      "li",         "ul",     "ol",    "dl",
        "dt",     "dd",         "table",   "tr",      "td",         "th",     "thead", "tbody",
        "tfoot",  "caption",    "section", "article", "header",     "footer", "nav",   "aside",
        "main",   "blockquote", "pre",     "figure",  "figcaption", "h1",     "h2",    "h3",
        "h4",     "h5",         "h6",      "body",    "html",       "head",   "form",  "fieldset",
        "legend", "address",    "option",  "details", "summary",    "center"};
    return std::find(std::begin(kBlocks), std::end(kBlocks), name) != std::end(kBlocks);
}

bool IsRawTextTag(std::string_view name) {
    return name == "script" || name == "style" || name == "noscript" || name == "template" ||
           name == "svg" || name == "math" || name == "textarea" || name == "iframe" ||
           name == "object";
}

// Position just past the '>' closing the tag that starts at s[i] == '<' (quotes respected),
// or s.size() when it never closes.
size_t SkipTag(std::u32string_view s, size_t i) {
    char32_t quote = 0;
    for (size_t k = i + 1; k < s.size(); ++k) {
        const char32_t c = s[k];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == U'"' || c == U'\'') {
            quote = c;
        } else if (c == U'>') {
            return k + 1;
        }
    }
    return s.size();
}

size_t FindCaseless(std::u32string_view s, size_t from, std::u32string_view needle) {
    if (needle.empty()) return from;
    for (size_t k = from; k + needle.size() <= s.size(); ++k) {
        bool same = true;
        for (size_t j = 0; j < needle.size(); ++j) {
            char32_t c = s[k + j];
            if (c >= U'A' && c <= U'Z') c = c - U'A' + U'a';
            if (c != needle[j]) {
                same = false;
                break;
            }
        }
        if (same) return k;
    }
    return std::u32string_view::npos;
}

}  // namespace

DocumentFormat FormatForPath(std::string_view path) {
    const std::string lower = LowerAscii(path);
    if (EndsWith(lower, ".txt")) return DocumentFormat::Text;
    if (EndsWith(lower, ".md") || EndsWith(lower, ".markdown")) return DocumentFormat::Markdown;
    if (EndsWith(lower, ".html") || EndsWith(lower, ".htm")) return DocumentFormat::Html;
    if (EndsWith(lower, ".docx")) return DocumentFormat::Docx;
    return DocumentFormat::Unknown;
}

bool CanReadFormat(DocumentFormat format) {
    switch (format) {
        case DocumentFormat::Text:
        case DocumentFormat::Markdown:
        case DocumentFormat::Html:
            return true;
        case DocumentFormat::Docx:
            return true;
        default:
            return false;
    }
}

CorpusDocument ParseTextDocument(std::string_view bytes) {
    CorpusDocument doc;
    std::string utf8;
    if (!DecodeTextBytes(bytes, &utf8, &doc.error)) return doc;
    // One line is one paragraph, as Chinese text files are written.
    for (const std::u32string& line : SplitLines(DecodeUtf8(utf8))) {
        if (doc.title.empty() && doc.paragraphs.empty()) doc.title = ShortTitle(line);
        AddParagraph(doc, line);
    }
    doc.ok = true;
    return doc;
}

namespace {

std::u32string StripMarkdownInline(std::u32string_view line) {
    std::u32string out;
    out.reserve(line.size());
    for (size_t i = 0; i < line.size(); ++i) {
        const char32_t c = line[i];
        // ![alt](url) and [text](url) keep only their text.
        if (c == U'[' || (c == U'!' && i + 1 < line.size() && line[i + 1] == U'[')) {
            const size_t open = c == U'!' ? i + 1 : i;
            const size_t close = line.find(U']', open + 1);
            if (close != std::u32string_view::npos && close + 1 < line.size() &&
                line[close + 1] == U'(') {
                const size_t end = line.find(U')', close + 2);
                if (end != std::u32string_view::npos) {
                    out.append(StripMarkdownInline(line.substr(open + 1, close - open - 1)));
                    i = end;
                    continue;
                }
            }
        }
        if (c == U'*' || c == U'`') continue;
        if (c == U'_' && i + 1 < line.size() && line[i + 1] == U'_') {
            ++i;
            continue;
        }
        if (c == U'\\' && i + 1 < line.size()) {
            out.push_back(line[++i]);
            continue;
        }
        out.push_back(c);
    }
    return out;
}

bool IsRuleLine(std::u32string_view t, char32_t mark) {
    if (t.size() < 3) return false;
    for (char32_t c : t) {
        if (c != mark && c != U' ') return false;
    }
    return true;
}

}  // namespace

CorpusDocument ParseMarkdownDocument(std::string_view bytes) {
    CorpusDocument doc;
    std::string utf8;
    if (!DecodeTextBytes(bytes, &utf8, &doc.error)) return doc;
    const std::vector<std::u32string> lines = SplitLines(DecodeUtf8(utf8));
    std::u32string block;
    std::u32string firstLine;
    auto flush = [&] {
        AddParagraph(doc, StripMarkdownInline(block));
        block.clear();
    };
    bool inFence = false;
    for (size_t n = 0; n < lines.size(); ++n) {
        std::u32string t = TrimView(lines[n]);
        if (t.size() >= 3 && (t.compare(0, 3, U"```") == 0 || t.compare(0, 3, U"~~~") == 0)) {
            flush();
            inFence = !inFence;
            continue;
        }
        if (inFence) {
            AppendLine(block, t);
            block.push_back(U' ');
            continue;
        }
        if (t.empty()) {
            flush();
            continue;
        }
        if (firstLine.empty()) firstLine = t;
        if (t[0] == U'#') {
            size_t level = 0;
            while (level < t.size() && t[level] == U'#') ++level;
            if (level <= 6 && (level == t.size() || IsSpaceChar(t[level]))) {
                flush();
                std::u32string heading = TrimView(std::u32string_view(t).substr(level));
                while (!heading.empty() && heading.back() == U'#') heading.pop_back();
                heading = StripMarkdownInline(TrimView(heading));
                if (doc.title.empty()) doc.title = ShortTitle(heading);
                AddParagraph(doc, heading);
                continue;
            }
        }
        // A line of = or - under text makes that text a heading; alone, - is a rule.
        if (IsRuleLine(t, U'=') || IsRuleLine(t, U'-') || IsRuleLine(t, U'*')) {
            if (!block.empty() && (t[0] == U'=' || t[0] == U'-')) {
                std::u32string heading = StripMarkdownInline(block);
                block.clear();
                if (doc.title.empty()) doc.title = ShortTitle(heading);
                AddParagraph(doc, heading);
            } else {
                flush();
            }
            continue;
        }
        if (t[0] == U'>') {
            size_t k = 0;
            while (k < t.size() && (t[k] == U'>' || t[k] == U' ')) ++k;
            t = t.substr(k);
        }
        if (!t.empty() && t[0] == U'|') {
            // A table row is a paragraph of its own; the separator row is dropped.
            flush();
            bool separator = true;
            for (char32_t c : t) {
                if (c != U'|' && c != U'-' && c != U':' && c != U' ') separator = false;
            }
            if (!separator) {
                std::u32string row = t;
                for (char32_t& c : row) {
                    if (c == U'|') c = U' ';
                }
                AddParagraph(doc, StripMarkdownInline(row));
            }
            continue;
        }
        // List items start a paragraph of their own.
        size_t marker = 0;
        if (t.size() > 1 && (t[0] == U'-' || t[0] == U'*' || t[0] == U'+') && t[1] == U' ') {
            marker = 2;
        } else {
            size_t d = 0;
            while (d < t.size() && d < 9 && t[d] >= U'0' && t[d] <= U'9') ++d;
            if (d > 0 && d + 1 < t.size() && (t[d] == U'.' || t[d] == U')') && t[d + 1] == U' ') {
                marker = d + 2;
            }
        }
        if (marker > 0) {
            flush();
            t = t.substr(marker);
        }
        AppendLine(block, t);
    }
    flush();
    if (doc.title.empty()) doc.title = ShortTitle(StripMarkdownInline(firstLine));
    doc.ok = true;
    return doc;
}

CorpusDocument ParseHtmlDocument(std::string_view bytes) {
    CorpusDocument doc;
    std::string utf8;
    if (!DecodeTextBytes(bytes, &utf8, &doc.error)) return doc;
    const std::u32string s = DecodeUtf8(utf8);
    std::u32string current;
    std::u32string heading;
    std::u32string title;
    bool inTitle = false;
    bool inH1 = false;
    bool inHead = false;
    auto flush = [&] {
        AddParagraph(doc, current);
        current.clear();
    };
    size_t i = 0;
    while (i < s.size()) {
        const char32_t c = s[i];
        if (c == U'<') {
            if (s.compare(i, 4, U"<!--") == 0) {
                const size_t end = s.find(U"-->", i + 4);
                i = end == std::u32string::npos ? s.size() : end + 3;
                continue;
            }
            if (i + 1 < s.size() && (s[i + 1] == U'!' || s[i + 1] == U'?')) {
                i = SkipTag(s, i);
                continue;
            }
            size_t k = i + 1;
            const bool closing = k < s.size() && s[k] == U'/';
            if (closing) ++k;
            std::string name;
            while (k < s.size() && name.size() < 16 &&
                   ((s[k] >= U'a' && s[k] <= U'z') || (s[k] >= U'A' && s[k] <= U'Z') ||
                    (s[k] >= U'0' && s[k] <= U'9'))) {
                char ch = static_cast<char>(s[k]);
                if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
                name.push_back(ch);
                ++k;
            }
            if (name.empty()) {
                // A lone '<' is text.
                if (!inHead || inTitle) (inTitle ? title : current).push_back(c);
                ++i;
                continue;
            }
            i = SkipTag(s, i);
            if (!closing && IsRawTextTag(name)) {
                std::u32string endTag = U"</";
                for (char ch : name) endTag.push_back(static_cast<char32_t>(ch));
                const size_t end = FindCaseless(s, i, endTag);
                i = end == std::u32string::npos ? s.size() : SkipTag(s, end);
                continue;
            }
            if (name == "title") {
                inTitle = !closing;
                continue;
            }
            // Like a browser, any element that cannot live in the head ends it.
            if (name == "head") {
                inHead = !closing;
            } else if (name != "html" && name != "meta" && name != "link" && name != "base") {
                inHead = false;
            }
            if (name == "h1") {
                if (!closing) heading.clear();
                inH1 = !closing;
            }
            if (IsBlockTag(name)) flush();
            continue;
        }
        char32_t out = c;
        if (c == U'&') {
            const size_t used = DecodeEntity(s, i, &out);
            i += used ? used : 1;
        } else {
            ++i;
        }
        if (inTitle) {
            title.push_back(out);
        } else if (!inHead) {
            current.push_back(out);
            if (inH1) heading.push_back(out);
        }
    }
    flush();
    doc.title = ShortTitle(title);
    if (doc.title.empty()) doc.title = ShortTitle(heading);
    doc.ok = true;
    return doc;
}

CorpusDocument ReadCorpusDocument(const std::string& path, DocumentFormat format) {
    CorpusDocument doc;
    if (format == DocumentFormat::Docx) {
        const word::MainStory story = word::OpenDocx(path);
        if (!story.ok()) {
            doc.error = story.error.empty() ? word::DescribeStatus(story.status) : story.error;
            return doc;
        }
        for (const word::Paragraph& p : story.paragraphs) {
            if (p.endOfRow) continue;
            std::u32string text = DecodeUtf8(WideToUtf8(p.text));
            // Paragraph and cell marks go; tabs and breaks become blanks.
            while (!text.empty() && (text.back() == U'\r' || text.back() == 7)) text.pop_back();
            for (char32_t& ch : text) {
                if (ch < 0x20) ch = U' ';
            }
            if (doc.title.empty() && doc.paragraphs.empty()) doc.title = ShortTitle(text);
            AddParagraph(doc, text);
        }
        doc.ok = true;
        return doc;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        doc.error = "cannot open the file";
        return doc;
    }
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    in.seekg(0, std::ios::beg);
    if (size < 0) {
        doc.error = "cannot read the file";
        return doc;
    }
    if (static_cast<std::uint64_t>(size) > kMaxCorpusFileBytes) {
        doc.error = "larger than 64 MiB, skipped";
        return doc;
    }
    std::string bytes(static_cast<size_t>(size), '\0');
    if (size > 0 && !in.read(bytes.data(), size)) {
        doc.error = "cannot read the file";
        return doc;
    }
    switch (format) {
        case DocumentFormat::Text:
            return ParseTextDocument(bytes);
        case DocumentFormat::Markdown:
            return ParseMarkdownDocument(bytes);
        case DocumentFormat::Html:
            return ParseHtmlDocument(bytes);
        default:
            doc.error = "not a corpus document type";
            return doc;
    }
}

namespace {
bool IsSentenceEnd(char32_t c) {
    return c == U'。' || c == U'！' || c == U'？' || c == U'；' || c == U'!' || c == U'?' ||
           c == U';' || c == U'…';
}
}  // namespace

std::vector<std::u32string> SplitIntoPassages(const std::u32string& paragraph) {
    std::vector<std::u32string> passages;
    const size_t n = paragraph.size();
    if (n < kMinPassageChars) return passages;
    if (n <= kPassageChars) {
        passages.push_back(paragraph);
        return passages;
    }
    size_t start = 0;
    while (true) {
        if (n - start <= kPassageChars) {
            passages.push_back(paragraph.substr(start));
            break;
        }
        // End after the last sentence end in the window's last third, else at the window's end.
        size_t end = start + kPassageChars;
        for (size_t k = start + kPassageChars; k > start + kPassageChars * 2 / 3; --k) {
            if (IsSentenceEnd(paragraph[k - 1])) {
                end = k;
                break;
            }
        }
        passages.push_back(paragraph.substr(start, end - start));
        // The next window starts at least kPassageOverlap before this end, at a sentence start
        // when one is near.
        size_t next = end - kPassageOverlap;
        for (size_t k = next; k > end - kPassageOverlap * 5 / 3 && k > start + 1; --k) {
            if (IsSentenceEnd(paragraph[k - 1])) {
                next = k;
                break;
            }
        }
        start = std::max(next, start + 1);
    }
    return passages;
}

}  // namespace orvanta::searchd

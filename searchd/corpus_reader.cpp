#include "searchd/corpus_reader.h"

#include <cmark.h>
#include <fcntl.h>
#include <iconv.h>
#include <libxml/HTMLparser.h>
#include <sys/stat.h>
#include <unistd.h>

#if !defined(_WIN32)
#include <dlfcn.h>
#endif

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <type_traits>

#include <pugixml.hpp>

#include "common/text.h"
#include "searchd/text_util.h"

#include "word/docx.h"
#include "word/package.h"
#include "word/story.h"
#include "word/zip_reader.h"

namespace orvanta::searchd {

namespace {

// Titles are cut to this many characters (the checker keeps as many of a result's title).
constexpr std::size_t kMaxTitleChars = 200;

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

// Undecodable bytes up to which a file without a declaration is still taken as UTF-8 (each
// becomes U+FFFD): a stray byte must not make a whole file be read as something else.
constexpr std::size_t kFewBadBytes = 8;

// UTF-8 with every ill-formed sequence (its maximal part, as Unicode counts it) replaced by
// U+FFFD; `bad` counts them, `multibyte` the well-formed non-ASCII characters.
std::string RepairUtf8(std::string_view bytes, std::size_t* bad, std::size_t* multibyte) {
    std::string out;
    out.reserve(bytes.size());
    *bad = 0;
    *multibyte = 0;
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    for (std::size_t i = 0; i < bytes.size();) {
        const unsigned char c = at(i);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        std::size_t need = 0;
        unsigned char lo = 0x80;
        unsigned char hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            need = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            need = 2;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            need = 3;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        }
        std::size_t len = 1;
        bool ok = need > 0;
        for (std::size_t k = 1; ok && k <= need; ++k) {
            const bool inRange = i + k < bytes.size() && at(i + k) >= (k == 1 ? lo : 0x80) &&
                                 at(i + k) <= (k == 1 ? hi : 0xBF);
            if (!inRange)
                ok = false;
            else
                ++len;
        }
        if (ok) {
            out.append(bytes.substr(i, len));
            ++*multibyte;
        } else {
            out += "\xEF\xBF\xBD";
            ++*bad;
        }
        i += len;
    }
    return out;
}

// The bytes in `charset` (a name iconv knows) as UTF-8; bytes it cannot decode become
// U+FFFD. False when iconv does not know the name.
bool DecodeWithIconv(std::string_view bytes, const std::string& charset, std::string* utf8) {
    iconv_t cd = iconv_open("UTF-8", charset.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    utf8->clear();
    utf8->reserve(bytes.size() * 2);
    char buffer[4096];
    char* in = const_cast<char*>(bytes.data());
    std::size_t inLeft = bytes.size();
    while (inLeft > 0) {
        char* out = buffer;
        std::size_t outLeft = sizeof buffer;
        const std::size_t rc = iconv(cd, &in, &inLeft, &out, &outLeft);
        utf8->append(buffer, static_cast<std::size_t>(out - buffer));
        if (rc == static_cast<std::size_t>(-1) && errno != E2BIG) {
            // An undecodable or cut-off sequence: one replacement, then on after its byte.
            *utf8 += "\xEF\xBF\xBD";
            ++in;
            --inLeft;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    iconv_close(cd);
    return true;
}

// The charset an HTML file names in its first 1024 bytes (<meta charset>, <meta
// http-equiv content="...; charset=">, an XML declaration's encoding), lower-cased; empty
// when it names none.
std::string DeclaredCharset(std::string_view bytes) {
    const std::string head = LowerAscii(bytes.substr(0, 1024));
    auto valueAfter = [&](std::size_t at) {
        while (at < head.size() && (head[at] == ' ' || head[at] == '=' || head[at] == '"' ||
                                    head[at] == '\'' || head[at] == '\t')) {
            ++at;
        }
        std::size_t end = at;
        while (end < head.size() &&
               (std::isalnum(static_cast<unsigned char>(head[end])) || head[end] == '-' ||
                head[end] == '_' || head[end] == '.' || head[end] == ':')) {
            ++end;
        }
        return head.substr(at, end - at);
    };
    if (head.rfind("<?xml", 0) == 0) {
        const std::size_t close = head.find("?>");
        const std::size_t enc = head.find("encoding", 0);
        if (enc != std::string::npos && (close == std::string::npos || enc < close)) {
            return valueAfter(enc + 8);
        }
    }
    for (std::size_t meta = head.find("<meta"); meta != std::string::npos;
         meta = head.find("<meta", meta + 5)) {
        const std::size_t end = head.find('>', meta);
        const std::size_t cs = head.find("charset", meta);
        if (cs == std::string::npos || (end != std::string::npos && cs > end)) continue;
        std::string name = valueAfter(cs + 7);
        if (!name.empty()) return name;
    }
    return {};
}

// Text bytes as UTF-8 and how they were read (`encoding`; `note` says more when something
// could not be decoded): a byte order mark decides; else valid UTF-8 is UTF-8; else a
// charset the file declares (HTML) is obeyed; else UTF-8 with at most a few undecodable
// bytes; else GBK (the usual encoding of Chinese text files written on Windows) when the
// bytes decode cleanly as GBK.
bool DecodeTextBytes(std::string_view bytes, const std::string& declared, std::string* utf8,
                     std::string* encoding, std::string* note, std::string* error) {
    note->clear();
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") {
        *encoding = "UTF-8";
        bytes.remove_prefix(3);
    } else if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFF\xFE") {
        *encoding = "UTF-16LE";
        *utf8 = Utf16ToUtf8(bytes.substr(2), false);
        return true;
    } else if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFE\xFF") {
        *encoding = "UTF-16BE";
        *utf8 = Utf16ToUtf8(bytes.substr(2), true);
        return true;
    }
    if (bytes.find('\0') != std::string_view::npos) {
        *error = "binary content (NUL bytes), not a text file";
        return false;
    }
    std::size_t bad = 0;
    std::size_t multibyte = 0;
    std::string repaired = RepairUtf8(bytes, &bad, &multibyte);
    auto asUtf8 = [&] {
        *encoding = "UTF-8";
        *utf8 = std::move(repaired);
        if (bad > 0) {
            *note = "UTF-8, " + std::to_string(bad) +
                    (bad == 1 ? " undecodable byte sequence" : " undecodable byte sequences") +
                    " read as U+FFFD";
        }
        return true;
    };
    if (bad == 0) return asUtf8();
    // Names HTML treats as others (windows-1252 for Latin-1 and ASCII).
    std::string charset = declared;
    if (charset == "iso-8859-1" || charset == "latin1" || charset == "us-ascii" ||
        charset == "ascii") {
        charset = "windows-1252";
    }
    if (charset == "utf-8" || charset == "utf8") return asUtf8();
    if (charset == "gbk" || charset == "gb2312" || charset == "x-gbk" || charset == "gb18030" ||
        charset == "cp936") {
        charset = "gb18030";  // the superset: what a GBK declaration is read as
    }
    if (!charset.empty() &&
        DecodeWithIconv(bytes, charset == "gb18030" ? "GB18030" : charset, utf8)) {
        *encoding = charset == "gb18030" ? "GBK" : charset;
        *note = *encoding + " (declared)";
        return true;
    }
    const WideResult gbk = GbkToWide(bytes);
    // A few bad bytes among well-formed UTF-8 are strays; text with no well-formed UTF-8 to
    // speak of is another encoding when it decodes as one.
    if (bad <= kFewBadBytes && (multibyte > bad || !gbk.ok)) return asUtf8();
    if (gbk.ok) {
        *encoding = "GBK";
        *note = "GBK";
        *utf8 = WideToUtf8(gbk.text);
        return true;
    }
    *error = "neither UTF-8 nor GBK text";
    return false;
}

bool DecodeDocumentBytes(std::string_view bytes, const std::string& declared, std::string* utf8,
                         CorpusDocument* doc) {
    return DecodeTextBytes(bytes, declared, utf8, &doc->encoding, &doc->note, &doc->error);
}

void AddParagraph(std::vector<std::u32string>& paragraphs, std::u32string_view text) {
    std::u32string collapsed = CollapseSpaces(text);
    if (!collapsed.empty()) paragraphs.push_back(std::move(collapsed));
}

void AddParagraph(CorpusDocument& doc, std::u32string_view text) {
    AddParagraph(doc.paragraphs, text);
}

std::string ShortTitle(std::u32string_view text) {
    std::u32string collapsed = CollapseSpaces(text);
    if (collapsed.size() > kMaxTitleChars) {
        collapsed.resize(kMaxTitleChars);
        while (!collapsed.empty() && collapsed.back() == U' ') collapsed.pop_back();
    }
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

}  // namespace

DocumentFormat FormatForPath(std::string_view path) {
    const std::string lower = LowerAscii(path);
    if (EndsWith(lower, ".txt")) return DocumentFormat::Text;
    if (EndsWith(lower, ".md") || EndsWith(lower, ".markdown")) return DocumentFormat::Markdown;
    if (EndsWith(lower, ".html") || EndsWith(lower, ".htm")) return DocumentFormat::Html;
    if (EndsWith(lower, ".docx")) return DocumentFormat::Docx;
    return DocumentFormat::Unknown;
}

CorpusDocument ParseTextDocument(std::string_view bytes) {
    CorpusDocument doc;
    std::string utf8;
    if (!DecodeDocumentBytes(bytes, {}, &utf8, &doc)) return doc;
    // One line is one paragraph, as Chinese text files are written.
    for (const std::u32string& line : SplitLines(DecodeUtf8(utf8))) {
        AddParagraph(doc, line);
    }
    doc.ok = true;
    return doc;
}

namespace {

// ---- HTML, through libxml2's HTML parser (SAX, so neither nesting depth nor size makes the
// reading more than linear) --------------------------------------------------------------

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

// Elements whose content is not text of the document.
bool IsSkippedTag(std::string_view name) {
    return name == "script" || name == "style" || name == "noscript" || name == "template" ||
           name == "svg" || name == "math" || name == "textarea" || name == "iframe" ||
           name == "object";
}

struct HtmlText {
    std::vector<std::u32string> paragraphs;
    std::string title;      // <title>, UTF-8
    std::string heading;    // the first <h1>
    std::string canonical;  // <link rel="canonical" href="...">
};

// libxml2's HTML parser. On Linux it is loaded the first time a corpus page is read: a check
// whose corpus index is up to date reads none, and loading libxml2 (and ICU with it) with the
// program cost about half a millisecond of every start. Windows links it in.
struct HtmlParserLibrary {
    decltype(&::htmlCreatePushParserCtxt) createPushParser = nullptr;
    decltype(&::htmlCtxtUseOptions) useOptions = nullptr;
    decltype(&::htmlParseChunk) parseChunk = nullptr;
    decltype(&::htmlFreeParserCtxt) freeParser = nullptr;
    std::string problem;  // why it cannot be used; empty when it can
};

const HtmlParserLibrary& HtmlParser() {
    static const HtmlParserLibrary library = [] {
        HtmlParserLibrary lib;
#if defined(_WIN32)
        lib.createPushParser = &::htmlCreatePushParserCtxt;
        lib.useOptions = &::htmlCtxtUseOptions;
        lib.parseChunk = &::htmlParseChunk;
        lib.freeParser = &::htmlFreeParserCtxt;
#else
        // Kept loaded for the rest of the process, as a linked library would be.
        void* handle = ::dlopen(ORVANTA_LIBXML2_SONAME, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            const char* why = ::dlerror();
            lib.problem = std::string("cannot load " ORVANTA_LIBXML2_SONAME ": ") +
                          (why != nullptr ? why : "unknown error");
            return lib;
        }
        auto find = [&](auto& function, const char* name) {
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(
                ::dlsym(handle, name));
            if (function == nullptr && lib.problem.empty())
                lib.problem = std::string(ORVANTA_LIBXML2_SONAME " has no ") + name;
        };
        find(lib.createPushParser, "htmlCreatePushParserCtxt");
        find(lib.useOptions, "htmlCtxtUseOptions");
        find(lib.parseChunk, "htmlParseChunk");
        find(lib.freeParser, "htmlFreeParserCtxt");
#endif
        return lib;
    }();
    return library;
}

class HtmlReader {
public:
    // `parser` is usable (its problem empty).
    static HtmlText Read(const HtmlParserLibrary& parser, std::string_view utf8) {
        HtmlReader reader;
        htmlSAXHandler sax;
        std::memset(&sax, 0, sizeof sax);
        sax.startElement = &HtmlReader::Start;
        sax.endElement = &HtmlReader::End;
        sax.characters = &HtmlReader::Characters;
        sax.cdataBlock = &HtmlReader::Characters;
        sax.warning = &HtmlReader::Quiet;
        sax.error = &HtmlReader::Quiet;
        htmlParserCtxtPtr ctx =
            parser.createPushParser(&sax, &reader, nullptr, 0, nullptr, XML_CHAR_ENCODING_UTF8);
        if (ctx) {
            // The bytes are already UTF-8 (decoded by us); a <meta charset> must not make the
            // parser decode them again.
            parser.useOptions(ctx, HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING |
                                       HTML_PARSE_NONET | HTML_PARSE_IGNORE_ENC);
            constexpr std::size_t kChunk = 1 << 20;
            for (std::size_t at = 0; at < utf8.size(); at += kChunk) {
                const std::size_t n = std::min(kChunk, utf8.size() - at);
                parser.parseChunk(ctx, utf8.data() + at, static_cast<int>(n), 0);
            }
            parser.parseChunk(ctx, nullptr, 0, 1);
            parser.freeParser(ctx);
        }
        reader.Flush();
        reader.m_out.title = reader.m_title;
        return std::move(reader.m_out);
    }

private:
    static void Quiet(void*, const char*, ...) {}

    static std::string Lower(const xmlChar* name) {
        return LowerAscii(name ? reinterpret_cast<const char*>(name) : "");
    }

    static void Start(void* self, const xmlChar* rawName, const xmlChar** atts) {
        auto* r = static_cast<HtmlReader*>(self);
        const std::string name = Lower(rawName);
        if (IsSkippedTag(name)) {
            ++r->m_skip;
            return;
        }
        if (name == "title") r->m_inTitle = true;
        if (name == "head") r->m_inHead = true;
        if (name == "body") r->m_inHead = false;
        if (name == "h1" && !r->m_headingDone) r->m_inH1 = true;
        if (name == "link" && atts && r->m_out.canonical.empty()) {
            std::string rel;
            std::string href;
            for (const xmlChar** a = atts; a[0]; a += 2) {
                const std::string key = Lower(a[0]);
                const char* value = a[1] ? reinterpret_cast<const char*>(a[1]) : "";
                if (key == "rel") rel = LowerAscii(value);
                if (key == "href") href = value;
            }
            if (rel == "canonical") r->m_out.canonical = href;
        }
        if (IsBlockTag(name)) r->Flush();
    }

    static void End(void* self, const xmlChar* rawName) {
        auto* r = static_cast<HtmlReader*>(self);
        const std::string name = Lower(rawName);
        if (IsSkippedTag(name)) {
            if (r->m_skip > 0) --r->m_skip;
            return;
        }
        if (name == "title") r->m_inTitle = false;
        if (name == "head") r->m_inHead = false;
        if (name == "h1" && r->m_inH1) {
            r->m_inH1 = false;
            r->m_headingDone = true;
        }
        if (IsBlockTag(name)) r->Flush();
    }

    static void Characters(void* self, const xmlChar* text, int length) {
        auto* r = static_cast<HtmlReader*>(self);
        if (r->m_skip > 0 || length <= 0) return;
        const std::string_view chunk(reinterpret_cast<const char*>(text),
                                     static_cast<std::size_t>(length));
        if (r->m_inTitle) {
            r->m_title.append(chunk);
            return;
        }
        if (r->m_inHead) return;
        r->m_current.append(chunk);
        if (r->m_inH1) r->m_out.heading.append(chunk);
    }

    void Flush() {
        if (m_current.empty()) return;
        AddParagraph(m_out.paragraphs, DecodeUtf8(m_current));
        m_current.clear();
    }

    HtmlText m_out;
    std::string m_current;
    std::string m_title;
    int m_skip = 0;
    bool m_inTitle = false;
    bool m_inHead = false;
    bool m_inH1 = false;
    bool m_headingDone = false;
};

// ---- Markdown, through libcmark (CommonMark; linear in the input) ------------------------

// YAML-like front matter at the very start ("---" lines around "key: value" lines): its
// title and source are kept, and it is cut off before the Markdown is parsed (it would read
// as a rule and a heading).
struct FrontMatter {
    std::string title;
    std::string source;
};

std::string_view CutFrontMatter(std::string_view text, FrontMatter* front) {
    auto lineEnd = [&](std::size_t from) {
        const std::size_t nl = text.find('\n', from);
        return nl == std::string_view::npos ? text.size() : nl;
    };
    auto trimmed = [](std::string_view line) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.remove_suffix(1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        return line;
    };
    const std::size_t firstEnd = lineEnd(0);
    if (trimmed(text.substr(0, firstEnd)) != "---" || firstEnd >= text.size()) return text;
    std::vector<std::string_view> lines;
    for (std::size_t at = firstEnd + 1; at < text.size();) {
        const std::size_t end = lineEnd(at);
        const std::string_view line = trimmed(text.substr(at, end - at));
        if (line == "---" || line == "...") {
            for (std::string_view l : lines) {
                const std::size_t colon = l.find(':');
                if (colon == std::string_view::npos) continue;
                const std::string key = LowerAscii(trimmed(l.substr(0, colon)));
                std::string_view value = trimmed(l.substr(colon + 1));
                if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
                    value.back() == value.front()) {
                    value = value.substr(1, value.size() - 2);
                }
                if (key == "title" && front->title.empty()) front->title = value;
                if ((key == "source" || key == "url") && front->source.empty())
                    front->source = value;
            }
            return end >= text.size() ? std::string_view() : text.substr(end + 1);
        }
        lines.push_back(line);
        at = end + 1;
    }
    return text;  // never closed: not front matter
}

bool IsTableRow(std::u32string_view line) {
    return !line.empty() && line.front() == U'|';
}

// The lines of one paragraph or heading: a block of table rows gives one paragraph per row
// (the separator row dropped), other lines are joined.
void AddLines(std::vector<std::u32string>& out, const std::vector<std::u32string>& lines) {
    bool table = !lines.empty();
    for (const std::u32string& l : lines) table = table && IsTableRow(TrimView(l));
    if (table) {
        for (const std::u32string& l : lines) {
            std::u32string row = TrimView(l);
            bool separator = true;
            for (char32_t c : row) {
                if (c != U'|' && c != U'-' && c != U':' && c != U' ') separator = false;
            }
            if (separator) continue;
            for (char32_t& c : row) {
                if (c == U'|') c = U' ';
            }
            AddParagraph(out, row);
        }
        return;
    }
    std::u32string block;
    for (const std::u32string& l : lines) AppendLine(block, TrimView(l));
    AddParagraph(out, block);
}

}  // namespace

namespace {

// Markdown that nests deeper than this (open brackets, block quotes) is read as plain text:
// libcmark's memory grows by about 190 bytes per open bracket, and such a file is not prose.
constexpr std::size_t kMaxMarkdownNesting = 256;

// How deeply the text nests: the most brackets open at once, and the most block-quote
// markers starting a line.
std::size_t MarkdownNesting(std::string_view text) {
    std::size_t open = 0;
    std::size_t deepest = 0;
    bool lineStart = true;
    std::size_t quotes = 0;
    for (char c : text) {
        if (c == '[') {
            deepest = std::max(deepest, ++open);
        } else if (c == ']' && open > 0) {
            --open;
        }
        if (c == '\n') {
            lineStart = true;
            quotes = 0;
        } else if (lineStart && c == '>') {
            deepest = std::max(deepest, ++quotes);
        } else if (lineStart && c != ' ' && c != '\t') {
            lineStart = false;
        }
    }
    return deepest;
}

// libcmark's memory for one document, within a budget. Its allocator must never return null
// (the library aborts then), so an allocation beyond the budget, or one the system refuses,
// jumps back out of the parse instead; everything allocated is freed with the arena.
class CmarkArena {
public:
    explicit CmarkArena(std::size_t budget) : m_budget(budget) {}
    ~CmarkArena() {
        while (m_blocks) Release(m_blocks);
    }
    CmarkArena(const CmarkArena&) = delete;
    CmarkArena& operator=(const CmarkArena&) = delete;

    cmark_mem* Mem() { return &m_mem; }
    // Set while a parse may jump out (the allocator is called only from libcmark then).
    std::jmp_buf* jump = nullptr;
    bool exceeded = false;

    static thread_local CmarkArena* current;

private:
    struct alignas(16) Block {
        Block* prev;
        Block* next;
        std::size_t size;
    };

    [[noreturn]] void Exceeded() {
        exceeded = true;
        if (jump) std::longjmp(*jump, 1);
        // Outside a parse libcmark allocates nothing of size; should it still fail, ending
        // the process is all that is left.
        std::abort();
    }

    void* Allocate(std::size_t size, bool zero) {
        if (size > m_budget - std::min(m_budget, m_used)) Exceeded();
        void* raw = zero ? std::calloc(1, sizeof(Block) + size) : std::malloc(sizeof(Block) + size);
        if (!raw) Exceeded();
        auto* block = static_cast<Block*>(raw);
        Link(block, size);
        return block + 1;
    }

    void Link(Block* block, std::size_t size) {
        block->size = size;
        block->prev = nullptr;
        block->next = m_blocks;
        if (m_blocks) m_blocks->prev = block;
        m_blocks = block;
        m_used += size;
    }

    void Unlink(Block* block) {
        if (block->prev)
            block->prev->next = block->next;
        else
            m_blocks = block->next;
        if (block->next) block->next->prev = block->prev;
        m_used -= block->size;
    }

    void Release(Block* block) {
        Unlink(block);
        std::free(block);
    }

    static void* Calloc(std::size_t count, std::size_t size) {
        if (size != 0 && count > SIZE_MAX / size) current->Exceeded();
        return current->Allocate(count * size, true);
    }
    static void* Realloc(void* p, std::size_t size) {
        if (!p) return current->Allocate(size, false);
        Block* old = static_cast<Block*>(p) - 1;
        const std::size_t had = old->size;
        if (size > had &&
            size - had > current->m_budget - std::min(current->m_budget, current->m_used))
            current->Exceeded();
        current->Unlink(old);
        void* raw = std::realloc(old, sizeof(Block) + size);
        if (!raw) {
            current->Link(old, had);
            current->Exceeded();
        }
        current->Link(static_cast<Block*>(raw), size);
        return static_cast<Block*>(raw) + 1;
    }
    static void Free(void* p) {
        if (p) current->Release(static_cast<Block*>(p) - 1);
    }

    std::size_t m_budget;
    std::size_t m_used = 0;
    Block* m_blocks = nullptr;
    cmark_mem m_mem{&CmarkArena::Calloc, &CmarkArena::Realloc, &CmarkArena::Free};
};

thread_local CmarkArena* CmarkArena::current = nullptr;

// The next node in document order (children first), or null after the last.
cmark_node* NextInOrder(cmark_node* node) {
    if (cmark_node* child = cmark_node_first_child(node)) return child;
    for (; node; node = cmark_node_parent(node)) {
        if (cmark_node* next = cmark_node_next(node)) return next;
    }
    return nullptr;
}

// Parses `text` with the arena's memory; null when it ran out. Nothing here owns memory of
// its own, so jumping out of libcmark leaves nothing behind but the arena's blocks. The
// literals are made here too (libcmark makes a node's string when it is first asked for).
cmark_node* ParseMarkdownBounded(const char* text, std::size_t size, CmarkArena* arena) {
    std::jmp_buf jump;
    CmarkArena::current = arena;
    if (setjmp(jump) != 0) {
        arena->jump = nullptr;
        return nullptr;
    }
    arena->jump = &jump;
    cmark_parser* parser = cmark_parser_new_with_mem(CMARK_OPT_DEFAULT, arena->Mem());
    cmark_parser_feed(parser, text, size);
    cmark_node* root = cmark_parser_finish(parser);
    cmark_parser_free(parser);
    for (cmark_node* n = root; n; n = NextInOrder(n)) cmark_node_get_literal(n);
    arena->jump = nullptr;
    return root;
}

}  // namespace

std::size_t MarkdownMemoryBudget(std::size_t bytes) {
    constexpr std::size_t kBase = std::size_t{64} << 20;
    constexpr std::size_t kMost = std::size_t{1} << 30;
    return std::min(kMost, kBase + std::min(kMost, bytes) * 32);
}

CorpusDocument ParseMarkdownDocument(std::string_view bytes) {
    return ParseMarkdownDocument(bytes, MarkdownMemoryBudget(bytes.size()));
}

CorpusDocument ParseMarkdownDocument(std::string_view bytes, std::size_t memoryBudget) {
    CorpusDocument doc;
    std::string utf8;
    if (!DecodeDocumentBytes(bytes, {}, &utf8, &doc)) return doc;
    FrontMatter front;
    const std::string_view text = CutFrontMatter(utf8, &front);
    if (const std::size_t depth = MarkdownNesting(text); depth > kMaxMarkdownNesting) {
        // Read line by line as plain text, which takes memory in proportion to the text.
        CorpusDocument plain = ParseTextDocument(text);
        plain.encoding = doc.encoding;
        plain.note = (doc.note.empty() ? "" : doc.note + "; ") + "Markdown nesting " +
                     std::to_string(depth) + " deep (more than " +
                     std::to_string(kMaxMarkdownNesting) + "), read as plain text";
        plain.title = ShortTitle(DecodeUtf8(front.title));
        plain.address = front.source;
        return plain;
    }
    CmarkArena arena(memoryBudget);
    cmark_node* root = ParseMarkdownBounded(text.data(), text.size(), &arena);
    if (!root) {
        doc.error = "reading it as Markdown needs more than " + std::to_string(memoryBudget >> 20) +
                    " MiB of memory; not indexed";
        return doc;
    }
    CmarkArena::current = &arena;
    std::vector<std::u32string> lines;
    std::string line;
    cmark_node* leaf = nullptr;  // the paragraph or heading being collected
    std::string firstHeading;
    // Document order with an exit event after each node's children (as cmark_iter, without
    // the allocation an iterator needs).
    std::vector<std::pair<cmark_node*, cmark_event_type>> events;
    for (cmark_node* node = root; node;) {
        events.emplace_back(node, CMARK_EVENT_ENTER);
        if (cmark_node* child = cmark_node_first_child(node)) {
            node = child;
            continue;
        }
        events.emplace_back(node, CMARK_EVENT_EXIT);
        while (node && !cmark_node_next(node)) {
            node = cmark_node_parent(node);
            if (node) events.emplace_back(node, CMARK_EVENT_EXIT);
        }
        if (node) node = cmark_node_next(node);
    }
    for (const auto& [node, event] : events) {
        const cmark_node_type type = cmark_node_get_type(node);
        const char* literal = cmark_node_get_literal(node);
        if (type == CMARK_NODE_PARAGRAPH || type == CMARK_NODE_HEADING) {
            if (event == CMARK_EVENT_ENTER) {
                leaf = node;
                lines.clear();
                line.clear();
                continue;
            }
            lines.push_back(DecodeUtf8(line));
            const std::size_t before = doc.paragraphs.size();
            AddLines(doc.paragraphs, lines);
            if (doc.paragraphs.size() > before && type == CMARK_NODE_HEADING &&
                firstHeading.empty()) {
                firstHeading = EncodeUtf8(doc.paragraphs[before]);
            }
            leaf = nullptr;
            continue;
        }
        if (event != CMARK_EVENT_ENTER) continue;
        switch (type) {
            case CMARK_NODE_TEXT:
            case CMARK_NODE_CODE:
                if (leaf && literal) line += literal;
                break;
            case CMARK_NODE_SOFTBREAK:
            case CMARK_NODE_LINEBREAK:
                if (leaf) {
                    lines.push_back(DecodeUtf8(line));
                    line.clear();
                }
                break;
            case CMARK_NODE_CODE_BLOCK:
                if (literal) {
                    // A code block is one paragraph, its lines joined by blanks.
                    std::u32string block;
                    for (const std::u32string& l : SplitLines(DecodeUtf8(literal))) {
                        AppendLine(block, TrimView(l));
                        block.push_back(U' ');
                    }
                    AddParagraph(doc.paragraphs, block);
                }
                break;
            case CMARK_NODE_HTML_BLOCK:
                if (literal) {
                    const HtmlParserLibrary& parser = HtmlParser();
                    if (!parser.problem.empty()) {
                        doc.paragraphs.clear();
                        doc.error = "its HTML cannot be read here (" + parser.problem + ")";
                        return doc;
                    }
                    for (std::u32string& p : HtmlReader::Read(parser, literal).paragraphs)
                        doc.paragraphs.push_back(std::move(p));
                }
                break;
            default:
                // Inline HTML carries no text; emphasis, links and images give their text
                // (an image its description) through their children.
                break;
        }
    }
    doc.title = ShortTitle(DecodeUtf8(front.title));
    if (doc.title.empty()) doc.title = ShortTitle(DecodeUtf8(firstHeading));
    doc.address = front.source;
    doc.ok = true;
    return doc;
}

CorpusDocument ParseHtmlDocument(std::string_view bytes) {
    CorpusDocument doc;
    std::string utf8;
    if (!DecodeDocumentBytes(bytes, DeclaredCharset(bytes), &utf8, &doc)) return doc;
    const HtmlParserLibrary& parser = HtmlParser();
    if (!parser.problem.empty()) {
        doc.error = "an HTML page cannot be read here (" + parser.problem + ")";
        return doc;
    }
    HtmlText html = HtmlReader::Read(parser, utf8);
    doc.paragraphs = std::move(html.paragraphs);
    doc.title = ShortTitle(DecodeUtf8(html.title));
    if (doc.title.empty()) doc.title = ShortTitle(DecodeUtf8(html.heading));
    doc.address = html.canonical;
    doc.ok = true;
    return doc;
}

namespace {

// The package's core title (dc:title of the core properties part), empty when it has none.
std::string DocxCoreTitle(std::string_view bytes) {
    word::ZipReader zip;
    if (zip.OpenBytes(bytes) != word::ReadStatus::Ok) return {};
    word::Limits limits;
    limits.maxPartSize = 1u << 20;  // property parts are a few hundred bytes
    std::string part = "docProps/core.xml";
    std::string rels;
    pugi::xml_document relsDoc;
    if (zip.ReadNamed("_rels/.rels", rels, limits) == word::ReadStatus::Ok &&
        word::ParseXml(rels, relsDoc, limits) == word::ReadStatus::Ok) {
        for (pugi::xml_node r : relsDoc.document_element().children()) {
            const std::string type = r.attribute("Type").value();
            const std::string suffix = "/metadata/core-properties";
            if (type.size() > suffix.size() &&
                type.compare(type.size() - suffix.size(), suffix.size(), suffix) == 0) {
                part = word::ResolveTarget("", r.attribute("Target").value());
                break;
            }
        }
    }
    std::string xml;
    pugi::xml_document doc;
    if (zip.ReadNamed(part, xml, limits) != word::ReadStatus::Ok ||
        word::ParseXml(xml, doc, limits) != word::ReadStatus::Ok) {
        return {};
    }
    for (pugi::xml_node n : doc.document_element().children()) {
        const char* name = n.name();
        const char* colon = std::strchr(name, ':');
        if (std::strcmp(colon ? colon + 1 : name, "title") != 0) continue;
        std::string text;
        for (pugi::xml_node t : n.children()) {
            if (t.type() == pugi::node_pcdata || t.type() == pugi::node_cdata) text += t.value();
        }
        return text;
    }
    return {};
}

}  // namespace

CorpusDocument ParseDocxDocument(std::string_view bytes) {
    CorpusDocument doc;
    const word::MainStory story = word::ReadDocxBytes(bytes);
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
        AddParagraph(doc, text);
    }
    doc.title = ShortTitle(DecodeUtf8(DocxCoreTitle(bytes)));
    doc.ok = true;
    return doc;
}

CorpusDocument ParseCorpusDocument(DocumentFormat format, std::string_view bytes) {
    switch (format) {
        case DocumentFormat::Text:
            return ParseTextDocument(bytes);
        case DocumentFormat::Markdown:
            return ParseMarkdownDocument(bytes);
        case DocumentFormat::Html:
            return ParseHtmlDocument(bytes);
        case DocumentFormat::Docx:
            return ParseDocxDocument(bytes);
        default: {
            CorpusDocument doc;
            doc.error = "not a kind of document the index reads";
            return doc;
        }
    }
}

bool ReadCorpusFile(const std::string& path, std::string* bytes, std::string* error) {
    // Never follows a link and never waits on a pipe or a device: whatever the name was
    // listed as, only a regular file is read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *error = errno == ELOOP ? "a symbolic link, not followed"
                                : std::string("cannot open the file: ") + std::strerror(errno);
        return false;
    }
    struct stat st;
    bool ok = false;
    if (::fstat(fd, &st) != 0) {
        *error = std::string("cannot read the file: ") + std::strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
        *error = DescribeNonRegular(st.st_mode);
    } else if (static_cast<std::uint64_t>(st.st_size) > kMaxCorpusFileBytes) {
        *error = "larger than 64 MiB, not indexed";
    } else {
        bytes->assign(static_cast<std::size_t>(st.st_size), '\0');
        std::size_t got = 0;
        while (got < bytes->size()) {
            const ssize_t n = ::read(fd, bytes->data() + got, bytes->size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        ok = got == bytes->size();
        if (!ok) *error = "cannot read the file (it changed while being read)";
    }
    ::close(fd);
    return ok;
}

const char* DescribeNonRegular(unsigned mode) {
    if (S_ISFIFO(mode)) return "a named pipe (FIFO), not a file; not read";
    if (S_ISSOCK(mode)) return "a socket, not a file; not read";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device, not a file; not read";
    if (S_ISLNK(mode)) return "a symbolic link, not followed";
    if (S_ISDIR(mode)) return "a folder";
    return "not a regular file; not read";
}

CorpusDocument ReadCorpusDocument(const std::string& path, DocumentFormat format) {
    CorpusDocument doc;
    std::string bytes;
    if (!ReadCorpusFile(path, &bytes, &doc.error)) return doc;
    return ParseCorpusDocument(format, bytes);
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

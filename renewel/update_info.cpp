#include "update_info.h"

#include <tinyxml.h>

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "common/regular_file.h"
#include "download.h"

namespace renewel {
namespace {

// TinyXML parses and frees elements recursively: a document nested deeply enough exhausts
// the thread's stack. Ours is three levels deep; anything past this is refused unparsed.
constexpr int kMaxNesting = 64;
// TinyXML looks each new attribute up among those of its element before adding it, so one
// element with n attributes costs n * n / 2 steps (100,000 of them took 19 s). Ours have none;
// an element with more than this is refused unparsed, which keeps the parse linear.
constexpr int kMaxAttributesPerElement = 64;

// TinyXML's white space and name characters (every byte from 127 up counts as a letter).
bool IsTinyXmlSpace(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}
bool IsTinyXmlNameStart(char c) {
    const auto b = static_cast<unsigned char>(c);
    return b >= 127 || std::isalpha(b) != 0 || c == '_';
}
bool IsTinyXmlNameChar(char c) {
    const auto b = static_cast<unsigned char>(c);
    return b >= 127 || std::isalnum(b) != 0 || c == '_' || c == '-' || c == '.' || c == ':';
}
bool StartsWithNoCase(const std::string& text, std::size_t at, const char* word) {
    for (std::size_t k = 0; word[k] != '\0'; ++k) {
        if (at + k >= text.size() ||
            std::tolower(static_cast<unsigned char>(text[at + k])) != word[k])
            return false;
    }
    return true;
}

// Where TinyXML's reading of the declaration at `i` ("<?xml") ends: its version, encoding
// and standalone values are quoted attributes that may hold '>' or '<'; anything else in it
// ends at white space or '>'. npos where TinyXML fails on it.
std::size_t DeclarationEnd(const std::string& text, std::size_t i) {
    const std::size_t n = text.size();
    std::size_t p = i + 5;
    while (p < n) {
        if (text[p] == '>') return p + 1;
        while (p < n && IsTinyXmlSpace(text[p])) ++p;
        if (StartsWithNoCase(text, p, "version") || StartsWithNoCase(text, p, "encoding") ||
            StartsWithNoCase(text, p, "standalone")) {
            while (p < n && IsTinyXmlNameChar(text[p])) ++p;
            while (p < n && IsTinyXmlSpace(text[p])) ++p;
            if (p >= n || text[p] != '=') return std::string::npos;
            ++p;
            while (p < n && IsTinyXmlSpace(text[p])) ++p;
            if (p >= n) return std::string::npos;
            if (text[p] == '"' || text[p] == '\'') {
                const std::size_t close = text.find(text[p], p + 1);
                if (close == std::string::npos) return std::string::npos;
                p = close + 1;
            } else {
                for (; p < n && !IsTinyXmlSpace(text[p]) && text[p] != '/' && text[p] != '>'; ++p)
                    if (text[p] == '"' || text[p] == '\'') return std::string::npos;
            }
        } else {
            while (p < n && text[p] != '>' && !IsTinyXmlSpace(text[p])) ++p;
        }
    }
    return std::string::npos;
}

// TinyXML reading UTF-8 steps over a character's bytes by its first byte, so a first byte
// without the continuation bytes it announces swallows the '<' or '>' after it. Such text is
// not UTF-8 and no description of ours; it is refused rather than measured.
bool MultiByteCharactersWhole(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0xC0) continue;
        const std::size_t length = b < 0xE0 ? 2 : b < 0xF0 ? 3 : b < 0xF8 ? 4 : 0;
        if (length == 0 || i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        }
        i += length - 1;
    }
    return true;
}

// Whether no element of `text` lies deeper than `limit` or has more than `maxAttributes`
// attributes. Levels are counted the way TinyXML descends: a start tag opens a level, an end tag
// closes one, and an end tag outside every element is an unknown node there that closes
// nothing; an attribute is an '=' in a start tag outside quoted values. Comments, CDATA,
// declarations, other "<!" and "<?" nodes, a '<' that starts no element name and quoted
// attribute values are skipped as TinyXML skips them; miscounting a malformed document only
// refuses it. One pass over the text.
bool WithinLimits(const std::string& text, int limit, int maxAttributes) {
    if (!MultiByteCharactersWhole(text)) return false;
    int depth = 0;
    std::size_t i = 0;
    const std::size_t n = text.size();
    auto skipPast = [&](const char* end) {
        std::size_t at = text.find(end, i);
        i = at == std::string::npos ? n : at + std::strlen(end);
    };
    while (i < n) {
        if (text[i] != '<') {
            ++i;
            continue;
        }
        if (text.compare(i, 4, "<!--") == 0) {
            skipPast("-->");
        } else if (text.compare(i, 9, "<![CDATA[") == 0) {
            skipPast("]]>");
        } else if (StartsWithNoCase(text, i, "<?xml")) {
            i = DeclarationEnd(text, i);
            if (i == std::string::npos) return false;
        } else if (text.compare(i, 2, "</") == 0) {
            if (depth > 0) --depth;
            skipPast(">");
        } else if (i + 1 >= n || !IsTinyXmlNameStart(text[i + 1])) {
            skipPast(">");  // "<?pi", "<!DOCTYPE", "< " and the like: an unknown node
        } else {
            // A start tag: find its end outside quoted values; "/>" closes it at once.
            char quote = 0;
            bool selfClosing = false;
            int attributes = 0;
            for (++i; i < n; ++i) {
                char c = text[i];
                if (quote != 0) {
                    if (c == quote) quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '=') {
                    if (++attributes > maxAttributes) return false;
                } else if (c == '>') {
                    selfClosing = text[i - 1] == '/';
                    ++i;
                    break;
                }
            }
            if (!selfClosing && ++depth > limit) return false;
        }
    }
    return true;
}

std::string TextOf(const TiXmlElement* element) {
    // GetText is the element's first child when that child is text (CDATA included).
    const char* text = element->GetText();
    return text != nullptr ? std::string(text) : std::string();
}

}  // namespace

UpdateInfo ParseUpdateInfo(const std::string& descriptionFile) {
    // Opened close-on-exec, so no started program inherits it, and only a regular file.
    std::FILE* file = orvanta::OpenRegularFileForReading(descriptionFile);
    if (file == nullptr) return {};
    std::string text;
    char buffer[16 * 1024];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        text.append(buffer, n);
    if (std::ferror(file) != 0 || !WithinLimits(text, kMaxNesting, kMaxAttributesPerElement)) {
        std::fclose(file);
        return {};
    }
    std::rewind(file);
    TiXmlDocument document(descriptionFile.c_str());
    const bool loaded = document.LoadFile(file);
    std::fclose(file);
    if (!loaded) return {};
    const TiXmlElement* root = document.RootElement();
    if (root == nullptr) return {};
    const TiXmlElement* children[3] = {};
    const TiXmlElement* child = root->FirstChildElement();
    for (auto& slot : children) {
        if (child == nullptr) return {};
        slot = child;
        child = child->NextSiblingElement();
    }
    return UpdateInfo{TextOf(children[0]), TextOf(children[1]), TextOf(children[2])};
}

UpdateInfo FetchUpdateInfo(const std::string& url, const std::string& descriptionFile,
                           std::chrono::milliseconds deadline) {
    DownloadHooks hooks;
    hooks.maxBytes = kMaxDescriptionBytes;
    hooks.deadline = deadline;
    if (!DownloadToFile(url, descriptionFile, hooks)) return {};
    return ParseUpdateInfo(descriptionFile);
}

}  // namespace renewel

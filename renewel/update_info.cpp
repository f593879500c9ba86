#include "update_info.h"

#include <tinyxml.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "download.h"

namespace renewel {
namespace {

// TinyXML parses and frees elements recursively: a document nested deeply enough exhausts
// the thread's stack. Ours is three levels deep; anything past this is refused unparsed.
constexpr int kMaxNesting = 64;

// Whether no element of `text` lies deeper than `limit`. Comments, CDATA, declarations and
// quoted attribute values are skipped; miscounting a malformed document only refuses it.
bool NestingWithin(const std::string& text, int limit) {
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
        } else if (text.compare(i, 2, "<?") == 0 || text.compare(i, 2, "<!") == 0) {
            skipPast(">");
        } else if (text.compare(i, 2, "</") == 0) {
            --depth;
            skipPast(">");
        } else {
            // A start tag: find its end outside quoted values; "/>" closes it at once.
            char quote = 0;
            bool selfClosing = false;
            for (++i; i < n; ++i) {
                char c = text[i];
                if (quote != 0) {
                    if (c == quote) quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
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
    std::ifstream in(descriptionFile, std::ios::binary);
    if (!in) return {};
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!NestingWithin(text, kMaxNesting)) return {};

    TiXmlDocument document(descriptionFile.c_str());
    if (!document.LoadFile()) return {};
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

UpdateInfo FetchUpdateInfo(const std::string& url, const std::string& descriptionFile) {
    DownloadHooks hooks;
    hooks.maxBytes = kMaxDescriptionBytes;
    if (!DownloadToFile(url, descriptionFile, hooks)) return {};
    return ParseUpdateInfo(descriptionFile);
}

}  // namespace renewel

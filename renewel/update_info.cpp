#include "update_info.h"

#include <tinyxml.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "download.h"

namespace renewel {
namespace {

// TinyXML parses and frees elements recursively: a document nested deeply enough exhausts
// the thread's stack. Ours is three levels deep; anything past this is refused unparsed.
constexpr int kMaxNesting = 64;

// Whether no element of `text` lies deeper than `limit`, counted the way TinyXML descends: a
// start tag opens a level, an end tag closes one, and an end tag outside every element is an
// unknown node there that closes nothing. Comments, CDATA, declarations and quoted attribute
// values are skipped; miscounting a malformed document only refuses it.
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
            if (depth > 0) --depth;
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
    // Opened close-on-exec, so no started program inherits it.
    int fd = ::open(descriptionFile.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return {};
    std::FILE* file = ::fdopen(fd, "rb");
    if (file == nullptr) {
        ::close(fd);
        return {};
    }
    std::string text;
    char buffer[16 * 1024];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        text.append(buffer, n);
    if (std::ferror(file) != 0 || !NestingWithin(text, kMaxNesting)) {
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

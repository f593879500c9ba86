#include "update_info.h"

#include <tinyxml.h>

#include "download.h"

namespace renewel {
namespace {

std::string TextOf(const TiXmlElement* element) {
    // GetText is the element's first child when that child is text (CDATA included).
    const char* text = element->GetText();
    return text != nullptr ? std::string(text) : std::string();
}

}  // namespace

UpdateInfo ParseUpdateInfo(const std::string& descriptionFile) {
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

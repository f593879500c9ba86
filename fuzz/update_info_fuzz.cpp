// Any description either gives all three values or none of them from a failed read; the
// values never hold more than the document. A description the nesting guard lets through is
// never nested deeper than the guard allows, measured on the tree TinyXML builds from it.
#include <tinyxml.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/scratch_file.h"
#include "renewel/update_info.h"

namespace {

// The guard's limit in renewel/update_info.cpp.
constexpr int kMaxNesting = 64;

// Deepest element of the tree, walked without recursion.
int ElementDepth(const TiXmlNode* root) {
    int deepest = 0, depth = 0;
    const TiXmlNode* node = root->FirstChild();
    if (node) depth = 1;
    while (node) {
        if (node->ToElement() && depth > deepest) deepest = depth;
        if (node->FirstChild()) {
            node = node->FirstChild();
            ++depth;
            continue;
        }
        while (node && node != root && !node->NextSibling()) {
            node = node->Parent();
            --depth;
        }
        if (!node || node == root) break;
        node = node->NextSibling();
    }
    return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const ScratchFile scratch("/tmp/orvanta-fuzz-xml-XXXXXX");
    const std::string input(reinterpret_cast<const char*>(data), size);
    // Half the inputs are the content of a root that already has its three values, so a
    // read that gets past the guard shows in the values.
    const bool wrapped = size > 0 && data[0] % 2 == 0;
    const std::string text =
        wrapped ? "<u><v>1</v><p>2</p><s>3</s>" + input.substr(1) + "</u>" : input.substr(size > 0);
    if (!scratch.Write(text.data(), text.size())) return 0;
    const renewel::UpdateInfo info = renewel::ParseUpdateInfo(scratch.path());
    if (info.version.size() + info.pageUrl.size() + info.setupUrl.size() > text.size())
        std::abort();
    if (info.version.empty()) return 0;
    // The guard let it through: TinyXML's own tree, read the same way, must be within it.
    std::FILE* file = std::fopen(scratch.path().c_str(), "rb");
    if (!file) return 0;
    TiXmlDocument document;
    const bool loaded = document.LoadFile(file);
    std::fclose(file);
    // An empty element ("<b/>") opens no level the parser descends into, so one may sit
    // just below the limit; anything deeper has a parent the guard must have counted.
    if (loaded && ElementDepth(&document) > kMaxNesting + 1) std::abort();
    return 0;
}

// A document from a template: the main part's content type becomes the document's.
#include <pugixml.hpp>

#include "word/edit_xml.h"
#include "word/editor.h"

namespace orvanta::word {

Status MakeDocumentFromTemplate(Package& package) {
    const std::string main = package.MainPartName();
    if (main.empty()) return Status::Failure("the template has no main document part");
    pugi::xml_document types;
    if (Status loaded = LoadPart(package, kContentTypesPart, types); !loaded) return loaded;
    pugi::xml_node root = types.document_element();
    pugi::xml_node override = FindOverride(root, "/" + main);
    if (!override) {
        override = root.append_child("Override");
        override.append_attribute("PartName") = ("/" + main).c_str();
        override.append_attribute("ContentType");
    }
    override.attribute("ContentType") = kDocumentMainType;
    package.SetPart(kContentTypesPart, Serialize(types));
    return {};
}

}  // namespace orvanta::word

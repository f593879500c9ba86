#include "word/relationships.h"

#include <cstring>

#include <pugixml.hpp>

#include "word/edit_xml.h"

namespace orvanta::word {

namespace {

constexpr const char* kPackageRelNs =
    "http://schemas.openxmlformats.org/package/2006/relationships";

}  // namespace

std::vector<Relationship> ReadRelationships(const Package& package, const std::string& part) {
    std::vector<Relationship> rels;
    pugi::xml_document doc;
    const std::string* data = package.Part(RelsPartFor(part));
    if (!data || ParseXml(*data, doc, Limits{}) != ReadStatus::Ok) return rels;
    for (pugi::xml_node rel : doc.document_element().children()) {
        if (std::strcmp(LocalName(rel), "Relationship")) continue;
        rels.push_back({rel.attribute("Id").value(), rel.attribute("Type").value(),
                        rel.attribute("Target").value(),
                        !std::strcmp(rel.attribute("TargetMode").value(), "External")});
    }
    return rels;
}

void WriteRelationships(Package& package, const std::string& part,
                        const std::vector<Relationship>& rels) {
    pugi::xml_document doc;
    pugi::xml_node root = doc.append_child("Relationships");
    root.append_attribute("xmlns") = kPackageRelNs;
    for (const Relationship& r : rels) {
        pugi::xml_node n = root.append_child("Relationship");
        n.append_attribute("Id") = r.id.c_str();
        n.append_attribute("Type") = r.type.c_str();
        n.append_attribute("Target") = r.target.c_str();
        if (r.external) n.append_attribute("TargetMode") = "External";
    }
    package.SetPart(RelsPartFor(part), Serialize(doc));
}

std::string RelTarget(const std::vector<Relationship>& rels, const std::string& part,
                      const char* typeSuffix) {
    const std::size_t n = std::strlen(typeSuffix);
    for (const Relationship& rel : rels) {
        if (rel.external) continue;
        if (rel.type.size() >= n && rel.type.compare(rel.type.size() - n, n, typeSuffix) == 0)
            return ResolveTarget(part, rel.target);
    }
    return {};
}

}  // namespace orvanta::word

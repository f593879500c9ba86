#include "word/part_copier.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "word/edit_xml.h"
#include "word/relationships.h"

namespace orvanta::word {

std::string PartCopier::Copy(const std::string& sourcePart) {
    if (auto it = m_done.find(sourcePart); it != m_done.end()) return it->second;
    if (!m_source.Has(sourcePart)) return {};
    std::string name = FreeName(sourcePart);
    // Pictures and other parts kept packed go over as the source stored them.
    if (!m_target.CopyPartFrom(m_source, sourcePart, name)) return {};
    m_done[sourcePart] = name;
    CopyContentType(sourcePart, name);
    // The part's own relationships, with targets made package-absolute.
    std::vector<Relationship> rels = ReadRelationships(m_source, sourcePart);
    if (!rels.empty()) {
        for (Relationship& rel : rels) {
            if (rel.external) continue;
            const std::string resolved = ResolveTarget(sourcePart, rel.target);
            const std::string copied = Copy(resolved);
            rel.target = "/" + (copied.empty() ? resolved : copied);
        }
        WriteRelationships(m_target, name, rels);
    }
    return name;
}

std::string PartCopier::FreeName(const std::string& name) const {
    if (!m_target.Has(name)) return name;
    std::size_t slash = name.rfind('/');
    std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) dot = name.size();
    for (int i = 1;; ++i) {
        std::string candidate = name.substr(0, dot) + "_m" + std::to_string(i) + name.substr(dot);
        if (!m_target.Has(candidate)) return candidate;
    }
}

void PartCopier::CopyContentType(const std::string& sourcePart, const std::string& name) {
    pugi::xml_node sroot = m_sourceTypes.document_element();
    pugi::xml_node troot = m_types.document_element();
    for (pugi::xml_node o : sroot.children()) {
        if (!std::strcmp(LocalName(o), "Override") &&
            ("/" + sourcePart) == o.attribute("PartName").value()) {
            if (!FindOverride(troot, "/" + name)) {
                pugi::xml_node n = troot.append_child("Override");
                n.append_attribute("PartName") = ("/" + name).c_str();
                n.append_attribute("ContentType") = o.attribute("ContentType").value();
            }
            return;
        }
    }
    std::size_t dot = name.rfind('.');
    if (dot == std::string::npos) return;
    std::string ext = name.substr(dot + 1);
    auto lower = [](std::string s) {
        std::transform(s.begin(), s.end(), s.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        return s;
    };
    for (pugi::xml_node d : troot.children())
        if (!std::strcmp(LocalName(d), "Default") &&
            lower(d.attribute("Extension").value()) == lower(ext))
            return;
    for (pugi::xml_node d : sroot.children()) {
        if (!std::strcmp(LocalName(d), "Default") &&
            lower(d.attribute("Extension").value()) == lower(ext)) {
            pugi::xml_node n = troot.prepend_child("Default");
            n.append_attribute("Extension") = d.attribute("Extension").value();
            n.append_attribute("ContentType") = d.attribute("ContentType").value();
            return;
        }
    }
}

}  // namespace orvanta::word

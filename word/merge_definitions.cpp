#include "word/merge_definitions.h"

#include <algorithm>
#include <set>

#include "word/edit_xml.h"

namespace orvanta::word {

namespace {

constexpr const char* kNumberingType =
    "application/vnd.openxmlformats-officedocument.wordprocessingml.numbering+xml";
constexpr const char* kNumberingRel =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/numbering";

// Word and LibreOffice match built-in style names without regard to case ("heading 1",
// "Heading 1"); two styles differing only so would fight over one name.
std::string FoldName(std::string name) {
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return name;
}

}  // namespace

bool MergeNumbering(const Package& target, const std::string& targetMain,
                    std::vector<Relationship>& targetRels, pugi::xml_document& targetTypes,
                    const Ns& ns, const Package& source, const std::string& sourceMain,
                    const std::vector<Relationship>& sourceRels, NumberingMerge& merge,
                    std::string* error) {
    const std::string sourcePart = RelTarget(sourceRels, sourceMain, "/numbering");
    if (sourcePart.empty() || !source.Has(sourcePart)) return true;
    pugi::xml_document& tnum = merge.doc;
    std::string& tnumPart = merge.targetPart;
    tnumPart = RelTarget(targetRels, targetMain, "/numbering");
    if (tnumPart.empty() || !target.Has(tnumPart)) {
        tnumPart = "word/numbering.xml";
        for (int i = 1; target.Has(tnumPart); ++i)
            tnumPart = "word/numbering" + std::to_string(i) + ".xml";
        pugi::xml_node r = tnum.append_child(Q(ns, "numbering").c_str());
        r.append_attribute(("xmlns:" + ns.w.substr(0, ns.w.size() - 1)).c_str()) = kWordNs;
        targetRels.push_back(
            {"rIdNumbering", kNumberingRel, tnumPart.substr(tnumPart.rfind('/') + 1), false});
        pugi::xml_node o = targetTypes.document_element().append_child("Override");
        o.append_attribute("PartName") = ("/" + tnumPart).c_str();
        o.append_attribute("ContentType") = kNumberingType;
    } else if (!LoadPart(target, tnumPart, tnum, error)) {
        tnumPart.clear();
        return false;
    }
    pugi::xml_document snum;
    if (!LoadPart(source, sourcePart, snum, nullptr)) return true;
    Ns nns = Ns::FromRoot(snum.document_element());
    pugi::xml_node troot = tnum.document_element();
    long maxAbstract = -1, maxNum = 0;
    for (pugi::xml_node a : Named(troot, Q(ns, "abstractNum")))
        maxAbstract =
            std::max(maxAbstract, ToLong(a.attribute(Q(ns, "abstractNumId").c_str()).value()));
    for (pugi::xml_node n : Named(troot, Q(ns, "num")))
        maxNum = std::max(maxNum, ToLong(n.attribute(Q(ns, "numId").c_str()).value()));
    pugi::xml_node firstNum = troot.child(Q(ns, "num").c_str());
    pugi::xml_node afterNums = troot.child(Q(ns, "numIdMacAtCleanup").c_str());
    IdMap abstractIds;
    for (pugi::xml_node a : Named(snum.document_element(), Q(nns, "abstractNum"))) {
        std::string old = a.attribute(Q(nns, "abstractNumId").c_str()).value();
        std::string id = std::to_string(++maxAbstract);
        abstractIds[old] = id;
        pugi::xml_node copy = firstNum    ? troot.insert_copy_before(a, firstNum)
                              : afterNums ? troot.insert_copy_before(a, afterNums)
                                          : troot.append_copy(a);
        copy.attribute(Q(ns, "abstractNumId").c_str()) = id.c_str();
        // Picture bullets belong to the other document's numbering part.
        for (pugi::xml_node lvl : Named(copy, Q(ns, "lvl")))
            if (pugi::xml_node pic = lvl.child(Q(ns, "lvlPicBulletId").c_str()))
                lvl.remove_child(pic);
        merge.copiedAbstracts.push_back(copy);
    }
    for (pugi::xml_node n : Named(snum.document_element(), Q(nns, "num"))) {
        std::string old = n.attribute(Q(nns, "numId").c_str()).value();
        std::string id = std::to_string(++maxNum);
        merge.numIds[old] = id;
        pugi::xml_node copy =
            afterNums ? troot.insert_copy_before(n, afterNums) : troot.append_copy(n);
        copy.attribute(Q(ns, "numId").c_str()) = id.c_str();
        pugi::xml_node abs = copy.child(Q(ns, "abstractNumId").c_str());
        auto it = abstractIds.find(abs.attribute(Q(ns, "val").c_str()).value());
        if (abs && it != abstractIds.end())
            abs.attribute(Q(ns, "val").c_str()) = it->second.c_str();
    }
    return true;
}

void FinishNumbering(Package& target, const Ns& ns, const IdMap& styleIds, NumberingMerge& merge) {
    if (merge.targetPart.empty()) return;
    // Lists tied to styles (a numbering style, headings numbered by level) follow the styles
    // to their ids in the target.
    for (pugi::xml_node a : merge.copiedAbstracts) {
        std::vector<pugi::xml_node> refs;
        for (const char* link : {"numStyleLink", "styleLink"})
            if (pugi::xml_node n = a.child(Q(ns, link).c_str())) refs.push_back(n);
        for (pugi::xml_node lvl : Named(a, Q(ns, "lvl")))
            if (pugi::xml_node n = lvl.child(Q(ns, "pStyle").c_str())) refs.push_back(n);
        for (pugi::xml_node n : refs) {
            auto it = styleIds.find(n.attribute(Q(ns, "val").c_str()).value());
            if (it != styleIds.end())
                n.attribute(Q(ns, "val").c_str()) = it->second.c_str();
            else
                n.parent().remove_child(n);  // a style the inserted document does not have
        }
    }
    target.SetPart(merge.targetPart, Serialize(merge.doc));
}

IdMap MergeStyles(Package& target, const std::string& targetStylesPart, const Package& source,
                  const std::string& sourceStylesPart, const IdMap& numIds) {
    IdMap map;
    pugi::xml_document sdoc, tdoc;
    if (sourceStylesPart.empty() || targetStylesPart.empty()) return map;
    if (!LoadPart(source, sourceStylesPart, sdoc, nullptr) ||
        !LoadPart(target, targetStylesPart, tdoc, nullptr))
        return map;
    Ns sns = Ns::FromRoot(sdoc.document_element());
    Ns tns = Ns::FromRoot(tdoc.document_element());
    pugi::xml_node troot = tdoc.document_element();
    std::unordered_map<std::string, std::string> byName;  // type + '\n' + name -> target id
    std::set<std::string> ids;
    for (pugi::xml_node s : Named(troot, Q(tns, "style"))) {
        std::string id = s.attribute(Q(tns, "styleId").c_str()).value();
        ids.insert(id);
        byName[std::string(s.attribute(Q(tns, "type").c_str()).value()) + "\n" +
               FoldName(s.child(Q(tns, "name").c_str()).attribute(Q(tns, "val").c_str()).value())] =
            id;
    }
    std::vector<pugi::xml_node> added;
    for (pugi::xml_node s : Named(sdoc.document_element(), Q(sns, "style"))) {
        std::string id = s.attribute(Q(sns, "styleId").c_str()).value();
        std::string key =
            std::string(s.attribute(Q(sns, "type").c_str()).value()) + "\n" +
            FoldName(s.child(Q(sns, "name").c_str()).attribute(Q(sns, "val").c_str()).value());
        if (auto it = byName.find(key); it != byName.end()) {
            map[id] = it->second;
            continue;
        }
        std::string newId = id;
        for (int i = 1; ids.count(newId); ++i) newId = id + "M" + std::to_string(i);
        ids.insert(newId);
        map[id] = newId;
        pugi::xml_node copy = troot.append_copy(s);
        copy.attribute(Q(tns, "styleId").c_str()) = newId.c_str();
        // A copied default would compete with the target's own defaults.
        copy.remove_attribute(Q(tns, "default").c_str());
        added.push_back(copy);
    }
    for (pugi::xml_node s : added) {
        for (const char* ref : {"basedOn", "next", "link"}) {
            pugi::xml_node n = s.child(Q(tns, ref).c_str());
            if (!n) continue;
            auto it = map.find(n.attribute(Q(tns, "val").c_str()).value());
            if (it != map.end())
                n.attribute(Q(tns, "val").c_str()) = it->second.c_str();
            else
                s.remove_child(n);
        }
        pugi::xml_node numId = s.child(Q(tns, "pPr").c_str())
                                   .child(Q(tns, "numPr").c_str())
                                   .child(Q(tns, "numId").c_str());
        if (numId) {
            auto it = numIds.find(numId.attribute(Q(tns, "val").c_str()).value());
            if (it != numIds.end()) numId.attribute(Q(tns, "val").c_str()) = it->second.c_str();
        }
    }
    target.SetPart(targetStylesPart, Serialize(tdoc));
    return map;
}

}  // namespace orvanta::word

#include "word/merge_definitions.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <unordered_set>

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

Status MergeNumbering(const Package& target, const std::string& targetMain,
                      std::vector<Relationship>& targetRels, pugi::xml_document& targetTypes,
                      const Ns& ns, const Package& source, const std::string& sourceMain,
                      const std::vector<Relationship>& sourceRels, NumberingMerge& merge) {
    const std::string sourcePart = RelTarget(sourceRels, sourceMain, "/numbering");
    if (sourcePart.empty() || !source.Has(sourcePart)) return {};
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
    } else if (Status loaded = LoadPart(target, tnumPart, tnum); !loaded) {
        tnumPart.clear();
        return loaded;
    }
    pugi::xml_document snum;
    if (!LoadPart(source, sourcePart, snum)) return {};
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
    return {};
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

namespace {

// Marks the document's own styles where the target uses the same name.
constexpr const char* kSourceStyleSuffix = " (原文)";

bool IsOn(pugi::xml_attribute a) {
    const std::string v = a.value();
    return a && (v.empty() || v == "1" || v == "true" || v == "on");
}

// The formatting a style carries, as canonical text (attributes sorted, white space and
// names that only concern the style list left out), for telling two styles apart.
void Canonical(pugi::xml_node node, std::string& out) {
    out += '<';
    out += LocalName(node);
    std::vector<std::pair<std::string, std::string>> attributes;
    for (pugi::xml_attribute a : node.attributes()) {
        if (!std::strncmp(a.name(), "xmlns", 5)) continue;
        const char* colon = std::strchr(a.name(), ':');
        attributes.emplace_back(colon ? colon + 1 : a.name(), a.value());
    }
    std::sort(attributes.begin(), attributes.end());
    for (const auto& [name, value] : attributes) out += ' ' + name + "=\"" + value + '"';
    out += '>';
    for (pugi::xml_node c : node.children()) {
        if (c.type() == pugi::node_element)
            Canonical(c, out);
        else if (c.type() == pugi::node_pcdata &&
                 std::strspn(c.value(), " \t\r\n") != std::strlen(c.value()))
            out += c.value();
    }
    out += "</>";
}

std::string FormattingOf(pugi::xml_node style, const Ns& ns) {
    std::string out;
    for (pugi::xml_node c : style.children()) {
        const char* local = LocalIn(c, ns.w);
        if (!local) continue;
        for (const char* kept : {"basedOn", "pPr", "rPr", "tblPr", "trPr", "tcPr", "tblStylePr"})
            if (!std::strcmp(local, kept)) Canonical(c, out);
    }
    return out;
}

std::string StyleKey(pugi::xml_node style, const Ns& ns) {
    return std::string(style.attribute(Q(ns, "type").c_str()).value()) + "\n" +
           FoldName(style.child(Q(ns, "name").c_str()).attribute(Q(ns, "val").c_str()).value());
}

pugi::xml_node StyleProps(pugi::xml_node style, const Ns& ns, const char* local) {
    pugi::xml_node n = style.child(Q(ns, local).c_str());
    return n ? n : InsertRanked(style, ns, local, StyleChildRank);
}

void ResolveThemeFonts(pugi::xml_node top, const Ns& ns, const ThemeFonts& theme) {
    const std::string name = Q(ns, "rFonts");
    for (pugi::xpath_node n : top.select_nodes((".//" + name).c_str())) theme.Resolve(n.node(), ns);
}

}  // namespace

StylesMerge MergeStyles(Package& target, const std::string& targetStylesPart, const Package& source,
                        const std::string& sourceStylesPart, const IdMap& numIds,
                        const ThemeFonts& theme, ParsedPart* sourceStyles) {
    StylesMerge out;
    if (targetStylesPart.empty()) return out;
    // The document's styles and the target's are in one tree, the document's below a holder,
    // so that they move into the target's part instead of being copied node by node. A
    // document without (readable) styles is still laid out by a reader's defaults, not by the
    // target's.
    const bool parsed = sourceStyles && !sourceStylesPart.empty() &&
                        sourceStyles->name == sourceStylesPart &&
                        sourceStyles->doc.document_element();
    pugi::xml_document own;
    pugi::xml_document& tdoc = parsed ? sourceStyles->doc : own;
    pugi::xml_node holder;
    bool readable = parsed;
    if (parsed) {
        Status adopted;
        if (holder = AdoptPart(target, targetStylesPart, *sourceStyles, adopted); !holder)
            return out;
    } else {
        if (!LoadPart(target, targetStylesPart, own)) return out;
        holder = own.append_child(pugi::node_element);
        holder.set_name("orvanta-import");
        const std::string* sourceXml =
            sourceStylesPart.empty() ? nullptr : source.Part(sourceStylesPart);
        readable = sourceXml && ParseXmlInto(*sourceXml, holder, Limits{}) == ReadStatus::Ok;
    }
    pugi::xml_node troot = tdoc.document_element();
    Ns tns = Ns::FromRoot(troot);
    pugi::xml_node sroot;
    for (pugi::xml_node n = holder.first_child(); readable && n && !sroot; n = n.next_sibling())
        if (n.type() == pugi::node_element) sroot = n;
    const bool haveSource = sroot;
    Ns sns = haveSource ? Ns::FromRoot(sroot) : tns;

    std::unordered_map<std::string, pugi::xml_node> byName;  // type + '\n' + name -> style
    std::unordered_set<std::string> ids, names;
    std::string targetDefaultTable;
    pugi::xml_node targetDefaultParagraph;
    for (pugi::xml_node s : Named(troot, Q(tns, "style"))) {
        std::string id = s.attribute(Q(tns, "styleId").c_str()).value();
        ids.insert(id);
        names.insert(
            FoldName(s.child(Q(tns, "name").c_str()).attribute(Q(tns, "val").c_str()).value()));
        byName.emplace(StyleKey(s, tns), s);
        if (!std::strcmp(s.attribute(Q(tns, "type").c_str()).value(), "table") &&
            IsOn(s.attribute(Q(tns, "default").c_str())))
            targetDefaultTable = id;
        if (!std::strcmp(s.attribute(Q(tns, "type").c_str()).value(), "paragraph") &&
            IsOn(s.attribute(Q(tns, "default").c_str())) && !targetDefaultParagraph)
            targetDefaultParagraph = s;
    }

    // The source's document defaults, with a reader's values where only the target's
    // defaults say something.
    pugi::xml_document defaults;
    pugi::xml_node runDefaults = defaults.append_child(Q(tns, "rPr").c_str());
    pugi::xml_node paragraphDefaults = defaults.append_child(Q(tns, "pPr").c_str());
    if (haveSource) {
        pugi::xml_node dd = sroot.child(Q(sns, "docDefaults").c_str());
        for (pugi::xml_node c :
             dd.child(Q(sns, "rPrDefault").c_str()).child(Q(sns, "rPr").c_str()).children())
            runDefaults.append_copy(c);
        for (pugi::xml_node c :
             dd.child(Q(sns, "pPrDefault").c_str()).child(Q(sns, "pPr").c_str()).children())
            paragraphDefaults.append_copy(c);
    }
    ResolveThemeFonts(runDefaults, tns, theme);
    {
        pugi::xml_node dd = troot.child(Q(tns, "docDefaults").c_str());
        AddNeutralValues(runDefaults,
                         dd.child(Q(tns, "rPrDefault").c_str()).child(Q(tns, "rPr").c_str()), tns,
                         true);
        AddNeutralValues(paragraphDefaults,
                         dd.child(Q(tns, "pPrDefault").c_str()).child(Q(tns, "pPr").c_str()), tns,
                         false);
    }

    std::vector<pugi::xml_node> added;
    std::string sourceDefaultParagraph, sourceDefaultTable, sourceNormal;
    for (pugi::xml_node s :
         haveSource ? Named(sroot, Q(sns, "style")) : std::vector<pugi::xml_node>()) {
        const std::string id = s.attribute(Q(sns, "styleId").c_str()).value();
        const std::string type = s.attribute(Q(sns, "type").c_str()).value();
        const std::string name =
            s.child(Q(sns, "name").c_str()).attribute(Q(sns, "val").c_str()).value();
        if (IsOn(s.attribute(Q(sns, "default").c_str()))) {
            if (type == "paragraph" && sourceDefaultParagraph.empty()) sourceDefaultParagraph = id;
            if (type == "table" && sourceDefaultTable.empty()) sourceDefaultTable = id;
        }
        // Without a default flag (LibreOffice writes none) readers take the style named Normal.
        if (type == "paragraph" && sourceNormal.empty() && FoldName(name) == "normal")
            sourceNormal = id;
        std::string newName;
        if (auto it = byName.find(StyleKey(s, sns)); it != byName.end()) {
            if (type != "paragraph" && FormattingOf(s, sns) == FormattingOf(it->second, tns)) {
                out.ids[id] = it->second.attribute(Q(tns, "styleId").c_str()).value();
                continue;
            }
            newName = name + kSourceStyleSuffix;
            for (int i = 2; names.count(FoldName(newName)); ++i)
                newName = name + " (原文" + std::to_string(i) + ")";
        }
        names.insert(FoldName(newName.empty() ? name : newName));
        std::string newId = id;
        for (int i = 1; ids.count(newId); ++i) newId = id + "M" + std::to_string(i);
        ids.insert(newId);
        out.ids[id] = newId;
        pugi::xml_node copy = troot.append_move(s);
        copy.attribute(Q(tns, "styleId").c_str()) = newId.c_str();
        if (!newName.empty())
            copy.child(Q(tns, "name").c_str()).attribute(Q(tns, "val").c_str()) = newName.c_str();
        // A copied default would compete with the target's own defaults.
        copy.remove_attribute(Q(tns, "default").c_str());
        added.push_back(copy);
    }
    for (pugi::xml_node s : added) {
        for (const char* ref : {"basedOn", "next", "link"}) {
            pugi::xml_node n = s.child(Q(tns, ref).c_str());
            if (!n) continue;
            auto it = out.ids.find(n.attribute(Q(tns, "val").c_str()).value());
            if (it != out.ids.end())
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
        ResolveThemeFonts(s, tns, theme);
    }
    // The roots of the source's paragraph styles carry its defaults from now on.
    for (pugi::xml_node s : added) {
        if (std::strcmp(s.attribute(Q(tns, "type").c_str()).value(), "paragraph") ||
            s.child(Q(tns, "basedOn").c_str()))
            continue;
        InheritProperties(StyleProps(s, tns, "pPr"), paragraphDefaults, tns, ParagraphPropertyRank);
        InheritProperties(StyleProps(s, tns, "rPr"), runDefaults, tns, RunPropertyRank);
    }
    pugi::xml_node defaultStyle;
    if (sourceDefaultParagraph.empty()) sourceDefaultParagraph = sourceNormal;
    if (!sourceDefaultParagraph.empty()) {
        out.defaultParagraph = out.ids[sourceDefaultParagraph];
        for (pugi::xml_node s : added)
            if (out.defaultParagraph == s.attribute(Q(tns, "styleId").c_str()).value())
                defaultStyle = s;
    } else {
        // No default paragraph style: one that holds the document's defaults.
        std::string id = "Normal";
        for (int i = 1; ids.count(id); ++i) id = "NormalM" + std::to_string(i);
        std::string name = std::string("Normal") + kSourceStyleSuffix;
        for (int i = 2; names.count(FoldName(name)); ++i)
            name = "Normal (原文" + std::to_string(i) + ")";
        pugi::xml_node s = troot.append_child(Q(tns, "style").c_str());
        s.append_attribute(Q(tns, "type").c_str()) = "paragraph";
        s.append_attribute(Q(tns, "styleId").c_str()) = id.c_str();
        s.append_child(Q(tns, "name").c_str()).append_attribute(Q(tns, "val").c_str()) =
            name.c_str();
        s.append_copy(paragraphDefaults);
        s.append_copy(runDefaults);
        out.defaultParagraph = id;
        defaultStyle = s;
    }
    // The document's default style becomes the target's default: a reader that splits a
    // paragraph (LibreOffice at a page break inside one) gives the new part the default
    // style. The target's own paragraphs then name theirs (PinParagraphStyles).
    if (defaultStyle && targetDefaultParagraph) {
        out.targetDefaultParagraph =
            targetDefaultParagraph.attribute(Q(tns, "styleId").c_str()).value();
        targetDefaultParagraph.remove_attribute(Q(tns, "default").c_str());
        defaultStyle.prepend_attribute(Q(tns, "default").c_str()) = "1";
        // Naming it on every such paragraph would say the same again: tens of megabytes of
        // properties on a document of many short paragraphs.
        out.defaultParagraph.clear();
    }
    if (!sourceDefaultTable.empty() && out.ids[sourceDefaultTable] != targetDefaultTable)
        out.defaultTable = out.ids[sourceDefaultTable];
    tdoc.remove_child(holder);
    target.SetPart(targetStylesPart, Serialize(tdoc));
    return out;
}

}  // namespace orvanta::word

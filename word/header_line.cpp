// The header line of the report: the identification line typed over the template's
// placeholder in the header of the first page, with PAGE and NUMPAGES fields.
#include <pugixml.hpp>

#include "word/edit_xml.h"
#include "word/editor.h"
#include "word/relationships.h"
#include "word/story.h"

namespace orvanta::word {

namespace {

// The first section's properties: the first paragraph-level sectPr, else the body's.
pugi::xml_node FirstSection(pugi::xml_node body, const Ns& ns) {
    pugi::xml_node found;
    WalkStory(body, ns, [&](const StoryParagraph& p) {
        if (found || p.endOfRow) return;
        if (pugi::xml_node s = p.node.child(Q(ns, "pPr").c_str()).child(Q(ns, "sectPr").c_str()))
            found = s;
    });
    return found ? found : body.child(Q(ns, "sectPr").c_str());
}

void InsertField(pugi::xml_node parent, pugi::xml_node before, const Ns& ns, pugi::xml_node rPr,
                 const char* code, const char* shown) {
    AppendRun(parent, before, ns, rPr)
        .append_child(Q(ns, "fldChar").c_str())
        .append_attribute(Q(ns, "fldCharType").c_str()) = "begin";
    pugi::xml_node instr =
        AppendRun(parent, before, ns, rPr).append_child(Q(ns, "instrText").c_str());
    instr.append_attribute("xml:space") = "preserve";
    instr.text().set(code);
    AppendRun(parent, before, ns, rPr)
        .append_child(Q(ns, "fldChar").c_str())
        .append_attribute(Q(ns, "fldCharType").c_str()) = "separate";
    pugi::xml_node t = AppendRun(parent, before, ns, rPr).append_child(Q(ns, "t").c_str());
    t.text().set(shown);
    AppendRun(parent, before, ns, rPr)
        .append_child(Q(ns, "fldChar").c_str())
        .append_attribute(Q(ns, "fldCharType").c_str()) = "end";
}

// The header part shown on the first page: the first section's "first" header when it has a
// title page, else its default header. Empty when there is none.
std::string FirstPageHeaderPart(const Package& package) {
    const std::string main = package.MainPartName();
    pugi::xml_document doc;
    if (main.empty() || !LoadPart(package, main, doc)) return {};
    Ns ns = Ns::FromRoot(doc.document_element());
    pugi::xml_node section = FirstSection(doc.document_element().child(Q(ns, "body").c_str()), ns);
    bool titlePage = false;
    if (pugi::xml_node tp = section.child(Q(ns, "titlePg").c_str())) {
        std::string v = tp.attribute(Q(ns, "val").c_str()).value();
        titlePage = v.empty() || v == "1" || v == "true" || v == "on";
    }
    std::string rid;
    for (pugi::xml_node ref : Named(section, Q(ns, "headerReference"))) {
        std::string type = ref.attribute(Q(ns, "type").c_str()).value();
        if (type == (titlePage ? "first" : "default"))
            rid = ref.attribute((ns.r + "id").c_str()).value();
    }
    if (rid.empty()) return {};
    for (const Relationship& rel : ReadRelationships(package, main))
        if (rel.id == rid && !rel.external) return ResolveTarget(main, rel.target);
    return {};
}

}  // namespace

WString FirstPageHeaderText(const Package& package) {
    const std::string part = FirstPageHeaderPart(package);
    pugi::xml_document header;
    if (part.empty() || !LoadPart(package, part, header)) return {};
    Ns ns = Ns::FromRoot(header.document_element());
    ParagraphTextReader reader(ns);
    WString text;
    WalkStory(header.document_element(), ns, [&](const StoryParagraph& p) {
        Paragraph paragraph;
        reader.Read(p, paragraph);
        if (!paragraph.text.empty() && paragraph.text.back() == u'\r') paragraph.text.pop_back();
        text += paragraph.text;
    });
    return text;
}

Status FillHeaderLine(Package& package, std::size_t keep, std::size_t replace,
                      const WString& line) {
    const std::string headerPart = FirstPageHeaderPart(package);
    pugi::xml_document header;
    if (headerPart.empty() || !LoadPart(package, headerPart, header))
        return Status::Failure("the template has no header on its first page");
    Ns hns = Ns::FromRoot(header.document_element());

    struct Segment {
        pugi::xml_node t;
        WString text;
    };
    std::vector<Segment> segments;
    std::vector<pugi::xml_node> stack{header.document_element()};
    while (!stack.empty()) {
        pugi::xml_node node = stack.back();
        stack.pop_back();
        if (IsW(node, hns, "t")) {
            segments.push_back({node, Utf8ToWide(node.text().get())});
            continue;
        }
        if (IsW(node, hns, "del") || IsW(node, hns, "txbxContent")) continue;
        for (pugi::xml_node child = node.last_child(); child; child = child.previous_sibling())
            if (child.type() == pugi::node_element) stack.push_back(child);
    }
    if (segments.empty()) return Status::Failure("the first page header holds no text");
    // Where the kept characters end.
    std::size_t seg = 0, offset = 0, seen = 0;
    for (seg = 0; seg < segments.size(); ++seg) {
        if (seen + segments[seg].text.size() >= keep &&
            (seen + segments[seg].text.size() > keep || seg + 1 == segments.size())) {
            offset = std::min(keep - std::min(keep, seen), segments[seg].text.size());
            break;
        }
        seen += segments[seg].text.size();
    }
    if (seg == segments.size()) {
        seg = segments.size() - 1;
        offset = segments[seg].text.size();
    }
    // Remove the replaced characters, from the insertion point on.
    std::size_t toRemove = replace;
    WString after = segments[seg].text.substr(offset);
    {
        std::size_t cut = std::min(toRemove, after.size());
        after.erase(0, cut);
        toRemove -= cut;
    }
    for (std::size_t i = seg + 1; i < segments.size() && toRemove > 0; ++i) {
        std::size_t cut = std::min(toRemove, segments[i].text.size());
        segments[i].text.erase(0, cut);
        toRemove -= cut;
        segments[i].t.text().set(XmlSafeUtf8(segments[i].text).c_str());
    }
    pugi::xml_node t = segments[seg].t;
    pugi::xml_node run = t.parent();
    pugi::xml_node parent = run.parent();
    pugi::xml_node rPr = run.child(Q(hns, "rPr").c_str());
    t.text().set(XmlSafeUtf8(segments[seg].text.substr(0, offset)).c_str());
    if (!t.attribute("xml:space")) t.append_attribute("xml:space") = "preserve";
    // What followed the insertion point inside the same run moves to a run after the line.
    pugi::xml_node next = run.next_sibling();
    pugi::xml_node tail = next ? parent.insert_copy_before(run, next) : parent.append_copy(run);
    {
        bool passed = false;
        pugi::xml_node tailT;
        pugi::xml_node tchild = t;
        // Children of the original run after t go to the tail; the tail keeps only those.
        std::vector<pugi::xml_node> drop;
        pugi::xml_node oc = run.first_child(), tc = tail.first_child();
        for (; oc && tc; oc = oc.next_sibling(), tc = tc.next_sibling()) {
            if (oc == tchild) {
                passed = true;
                tailT = tc;
                continue;
            }
            if (IsW(oc, hns, "rPr")) continue;
            if (passed)
                drop.push_back(oc);
            else
                drop.push_back(tc);
        }
        for (pugi::xml_node n : drop) n.parent().remove_child(n);
        if (tailT) {
            tailT.text().set(XmlSafeUtf8(after).c_str());
            if (!tailT.attribute("xml:space")) tailT.append_attribute("xml:space") = "preserve";
        }
    }
    // The identification line with PAGE before its last "/" and NUMPAGES after it.
    std::size_t slash = line.rfind(u'/');
    WString beforeSlash = slash == WString::npos ? line : line.substr(0, slash);
    WString afterSlash = slash == WString::npos ? WString() : line.substr(slash + 1);
    AppendTextRuns(parent, hns, rPr, beforeSlash, tail);
    InsertField(parent, tail, hns, rPr, "PAGE  ", "1");
    AppendTextRuns(parent, hns, rPr, u"/", tail);
    InsertField(parent, tail, hns, rPr, "NUMPAGES  ", "1");
    if (!afterSlash.empty()) AppendTextRuns(parent, hns, rPr, afterSlash, tail);
    package.SetPart(headerPart, Serialize(header));
    return {};
}

}  // namespace orvanta::word

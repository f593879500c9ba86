// Colouring whole paragraphs: every run and the paragraph mark. Element order inside property
// elements follows the schema, since Word rejects files whose order it does not know.
#include <cstring>

#include <pugixml.hpp>

#include "word/edit_xml.h"
#include "word/editor.h"
#include "word/story.h"
#include "word/style_props.h"

namespace orvanta::word {

namespace {

void SetRunColour(pugi::xml_node rPr, const Ns& ns, const std::string& rgb) {
    const int colourRank = RunPropertyRank("color");
    pugi::xml_node before;
    for (pugi::xml_node child = rPr.first_child(); child;) {
        pugi::xml_node next = child.next_sibling();
        const char* local = LocalIn(child, ns.w);
        if (local && !std::strcmp(local, "color")) {
            rPr.remove_child(child);
        } else if (!local && std::strstr(child.name(), ":textFill")) {
            // Word 2010 text fills paint over w:color; the red must win.
            rPr.remove_child(child);
        } else if (!before && (!local || RunPropertyRank(local) > colourRank)) {
            before = child;
        }
        child = next;
    }
    pugi::xml_node colour = before ? rPr.insert_child_before(Q(ns, "color").c_str(), before)
                                   : rPr.append_child(Q(ns, "color").c_str());
    colour.append_attribute(Q(ns, "val").c_str()) = rgb.c_str();
}

void ColourParagraph(pugi::xml_node p, const Ns& ns, const std::string& rgb) {
    pugi::xml_node pPr = EnsureFirstChild(p, Q(ns, "pPr"));
    pugi::xml_node markProps = pPr.child(Q(ns, "rPr").c_str());
    if (!markProps) {
        pugi::xml_node before;
        for (pugi::xml_node child : pPr.children()) {
            if (IsW(child, ns, "sectPr") || IsW(child, ns, "pPrChange")) {
                before = child;
                break;
            }
        }
        markProps = before ? pPr.insert_child_before(Q(ns, "rPr").c_str(), before)
                           : pPr.append_child(Q(ns, "rPr").c_str());
    }
    SetRunColour(markProps, ns, rgb);
    // Every run of the paragraph, in hyperlinks, fields, content controls and revisions alike;
    // text boxes are stories of their own and keep their colours.
    std::vector<pugi::xml_node> stack;
    for (pugi::xml_node child = p.last_child(); child; child = child.previous_sibling())
        stack.push_back(child);
    while (!stack.empty()) {
        pugi::xml_node node = stack.back();
        stack.pop_back();
        if (node.type() != pugi::node_element) continue;
        const char* local = LocalIn(node, ns.w);
        if (local && (!std::strcmp(local, "pPr") || !std::strcmp(local, "txbxContent"))) continue;
        if (local && !std::strcmp(local, "r")) {
            SetRunColour(EnsureFirstChild(node, Q(ns, "rPr")), ns, rgb);
            continue;
        }
        if (local && (!std::strcmp(local, "drawing") || !std::strcmp(local, "pict") ||
                      !std::strcmp(local, "object")))
            continue;
        if (const char* m = LocalIn(node, ns.m); m && !std::strcmp(m, "r")) {
            // An equation's run carries its character properties after its own math properties.
            pugi::xml_node props = node.child(Q(ns, "rPr").c_str());
            if (!props) {
                pugi::xml_node mathProps = node.child((ns.m + "rPr").c_str());
                props = mathProps ? node.insert_child_after(Q(ns, "rPr").c_str(), mathProps)
                                  : node.prepend_child(Q(ns, "rPr").c_str());
            }
            SetRunColour(props, ns, rgb);
            continue;
        }
        for (pugi::xml_node child = node.last_child(); child; child = child.previous_sibling())
            stack.push_back(child);
    }
}

}  // namespace
void ColourStory(pugi::xml_node body, const Ns& ns, const std::set<std::int32_t>& numbers,
                 const std::string& rgb) {
    if (numbers.empty()) return;
    std::int32_t number = 0;
    WalkStory(body, ns, [&](const StoryParagraph& p) {
        ++number;
        if (!p.endOfRow && numbers.count(number)) ColourParagraph(p.node, ns, rgb);
    });
}

Status ColourParagraphs(Package& package, const std::set<std::int32_t>& numbers,
                        const std::string& rgb) {
    const std::string main = package.MainPartName();
    if (main.empty()) return Status::Failure("");
    pugi::xml_document doc;
    if (Status loaded = LoadPart(package, main, doc); !loaded) return loaded;
    if (numbers.empty()) return {};
    pugi::xml_node root = doc.document_element();
    Ns ns = Ns::FromRoot(root);
    ColourStory(root.child(Q(ns, "body").c_str()), ns, numbers, rgb);
    package.SetPart(main, Serialize(doc));
    return {};
}

}  // namespace orvanta::word

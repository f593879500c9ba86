// Changes to WordprocessingML packages, done on the XML with pugixml. Element order inside
// property elements follows the schema, since Word rejects files whose order it does not know.
#include "word/editor.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>

#include <pugixml.hpp>

#include "word/story.h"

namespace orvanta::word {

namespace {

constexpr const char* kDocumentMainType =
    "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml";
constexpr const char* kNumberingType =
    "application/vnd.openxmlformats-officedocument.wordprocessingml.numbering+xml";
constexpr const char* kNumberingRel =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/numbering";
constexpr const char* kPackageRelNs =
    "http://schemas.openxmlformats.org/package/2006/relationships";

void SetError(std::string* error, const std::string& text) {
    if (error) *error = text;
}

struct StringWriter : pugi::xml_writer {
    std::string out;
    void write(const void* data, size_t size) override {
        out.append(static_cast<const char*>(data), size);
    }
};

std::string Serialize(const pugi::xml_document& doc) {
    StringWriter writer;
    doc.save(writer, "", pugi::format_raw, pugi::encoding_utf8);
    return std::move(writer.out);
}

bool LoadPart(const Package& package, const std::string& name, pugi::xml_document& doc,
              std::string* error) {
    const std::string* data = package.Part(name);
    if (!data) {
        SetError(error, "missing part " + name);
        return false;
    }
    ReadStatus status = ParseXml(*data, doc, Limits{});
    if (status != ReadStatus::Ok) {
        SetError(error, name + ": " + DescribeStatus(status));
        return false;
    }
    return true;
}

std::string Q(const Ns& ns, const char* local) {
    return ns.w + local;
}

// Children with a given name, collected first: the name's storage and the loop's changes to
// the tree cannot disturb the iteration.
std::vector<pugi::xml_node> Named(pugi::xml_node parent, const std::string& name) {
    std::vector<pugi::xml_node> out;
    for (pugi::xml_node c = parent.child(name.c_str()); c; c = c.next_sibling(name.c_str()))
        out.push_back(c);
    return out;
}

// Drops what XML 1.0 cannot carry (controls other than tab/line feed, U+FFFE, U+FFFF).
std::string XmlSafeUtf8(WStringView text) {
    WString clean;
    clean.reserve(text.size());
    for (char16_t c : text) {
        if ((c < 0x20 && c != u'\t' && c != u'\n') || c == 0xFFFE || c == 0xFFFF) continue;
        clean.push_back(c);
    }
    return WideToUtf8(clean);
}

// Appends the runs for `text` to `parent`: tabs and line breaks become their own elements.
void AppendTextRuns(pugi::xml_node parent, const Ns& ns, pugi::xml_node rPr, WStringView text,
                    pugi::xml_node before = pugi::xml_node()) {
    auto newRun = [&]() {
        pugi::xml_node run = before ? parent.insert_child_before(Q(ns, "r").c_str(), before)
                                    : parent.append_child(Q(ns, "r").c_str());
        if (rPr) run.append_copy(rPr);
        return run;
    };
    std::size_t start = 0;
    pugi::xml_node run;
    while (start <= text.size()) {
        std::size_t end = start;
        while (end < text.size() && text[end] != u'\t' && text[end] != u'\v' &&
               text[end] != u'\n' && text[end] != u'\f')
            ++end;
        if (end > start) {
            if (!run) run = newRun();
            pugi::xml_node t = run.append_child(Q(ns, "t").c_str());
            t.append_attribute("xml:space") = "preserve";
            t.text().set(XmlSafeUtf8(text.substr(start, end - start)).c_str());
        }
        if (end >= text.size()) break;
        if (!run) run = newRun();
        if (text[end] == u'\t')
            run.append_child(Q(ns, "tab").c_str());
        else
            run.append_child(Q(ns, "br").c_str());
        start = end + 1;
    }
}

// Rank of each run property in the schema's sequence; unknown (extension) elements go last.
int RunPropertyRank(const char* local) {
    static const char* kOrder[] = {"ins",
                                   "del",
                                   "moveFrom",
                                   "moveTo",
                                   "rStyle",
                                   "rFonts",
                                   "b",
                                   "bCs",
                                   "i",
                                   "iCs",
                                   "caps",
                                   "smallCaps",
                                   "strike",
                                   "dstrike",
                                   "outline",
                                   "shadow",
                                   "emboss",
                                   "imprint",
                                   "noProof",
                                   "snapToGrid",
                                   "vanish",
                                   "webHidden",
                                   "color",
                                   "spacing",
                                   "w",
                                   "kern",
                                   "position",
                                   "sz",
                                   "szCs",
                                   "highlight",
                                   "u",
                                   "effect",
                                   "bdr",
                                   "shd",
                                   "fitText",
                                   "vertAlign",
                                   "rtl",
                                   "cs",
                                   "em",
                                   "lang",
                                   "eastAsianLayout",
                                   "specVanish",
                                   "oMath",
                                   "rPrChange"};
    for (std::size_t i = 0; i < std::size(kOrder); ++i)
        if (!std::strcmp(kOrder[i], local)) return static_cast<int>(i);
    return 1000;
}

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

pugi::xml_node EnsureFirstChild(pugi::xml_node parent, const std::string& name) {
    pugi::xml_node first = parent.first_child();
    if (first && !std::strcmp(first.name(), name.c_str())) return first;
    if (pugi::xml_node existing = parent.child(name.c_str())) return existing;
    return first ? parent.insert_child_before(name.c_str(), first)
                 : parent.append_child(name.c_str());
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

bool ColourParagraphs(Package& package, const std::set<std::int32_t>& numbers,
                      const std::string& rgb, std::string* error) {
    const std::string main = package.MainPartName();
    pugi::xml_document doc;
    if (main.empty() || !LoadPart(package, main, doc, error)) return false;
    if (numbers.empty()) return true;
    pugi::xml_node root = doc.document_element();
    Ns ns = Ns::FromRoot(root);
    std::int32_t number = 0;
    WalkStory(root.child(Q(ns, "body").c_str()), ns, [&](const StoryParagraph& p) {
        ++number;
        if (!p.endOfRow && numbers.count(number)) ColourParagraph(p.node, ns, rgb);
    });
    package.SetPart(main, Serialize(doc));
    return true;
}

namespace {

const char* Local(pugi::xml_node node) {
    const char* name = node.name();
    const char* colon = std::strchr(name, ':');
    return colon ? colon + 1 : name;
}

pugi::xml_node FindOverride(pugi::xml_node types, const std::string& partName) {
    for (pugi::xml_node child : types.children()) {
        if (child.type() != pugi::node_element || std::strcmp(Local(child), "Override")) continue;
        if (partName == child.attribute("PartName").value()) return child;
    }
    return {};
}

}  // namespace

bool MakeDocumentFromTemplate(Package& package, std::string* error) {
    const std::string main = package.MainPartName();
    if (main.empty()) {
        SetError(error, "the template has no main document part");
        return false;
    }
    pugi::xml_document types;
    if (!LoadPart(package, "[Content_Types].xml", types, error)) return false;
    pugi::xml_node root = types.document_element();
    pugi::xml_node override = FindOverride(root, "/" + main);
    if (!override) {
        override = root.append_child("Override");
        override.append_attribute("PartName") = ("/" + main).c_str();
        override.append_attribute("ContentType");
    }
    override.attribute("ContentType") = kDocumentMainType;
    package.SetPart("[Content_Types].xml", Serialize(types));
    return true;
}

namespace {

struct Relationship {
    std::string id, type, target, mode;
};

std::vector<Relationship> ReadRelationships(const Package& package, const std::string& part) {
    std::vector<Relationship> rels;
    pugi::xml_document doc;
    const std::string* data = package.Part(RelsPartFor(part));
    if (!data || ParseXml(*data, doc, Limits{}) != ReadStatus::Ok) return rels;
    for (pugi::xml_node rel : doc.document_element().children()) {
        if (std::strcmp(Local(rel), "Relationship")) continue;
        rels.push_back({rel.attribute("Id").value(), rel.attribute("Type").value(),
                        rel.attribute("Target").value(), rel.attribute("TargetMode").value()});
    }
    return rels;
}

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

pugi::xml_node AppendRun(pugi::xml_node parent, pugi::xml_node before, const Ns& ns,
                         pugi::xml_node rPr) {
    pugi::xml_node run = before ? parent.insert_child_before(Q(ns, "r").c_str(), before)
                                : parent.append_child(Q(ns, "r").c_str());
    if (rPr) run.append_copy(rPr);
    return run;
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

}  // namespace

namespace {

// The header part shown on the first page: the first section's "first" header when it has a
// title page, else its default header. Empty when there is none.
std::string FirstPageHeaderPart(const Package& package) {
    const std::string main = package.MainPartName();
    pugi::xml_document doc;
    if (main.empty() || !LoadPart(package, main, doc, nullptr)) return {};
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
        if (rel.id == rid && rel.mode != "External") return ResolveTarget(main, rel.target);
    return {};
}

}  // namespace

WString FirstPageHeaderText(const Package& package) {
    const std::string part = FirstPageHeaderPart(package);
    pugi::xml_document header;
    if (part.empty() || !LoadPart(package, part, header, nullptr)) return {};
    Ns ns = Ns::FromRoot(header.document_element());
    MainStory story;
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

bool FillHeaderLine(Package& package, std::size_t keep, std::size_t replace, const WString& line,
                    std::string* error) {
    const std::string headerPart = FirstPageHeaderPart(package);
    pugi::xml_document header;
    if (headerPart.empty() || !LoadPart(package, headerPart, header, error)) {
        SetError(error, "the template has no header on its first page");
        return false;
    }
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
    if (segments.empty()) {
        SetError(error, "the first page header holds no text");
        return false;
    }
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
    return true;
}

namespace {

// Carries parts of one package into another (media, embedded objects, charts with their own
// relationships), each under a name free in the target.
class PartCopier {
public:
    PartCopier(Package& target, const Package& source, pugi::xml_document& targetTypes,
               const pugi::xml_document& sourceTypes)
        : m_target(target), m_source(source), m_types(targetTypes), m_sourceTypes(sourceTypes) {}

    // Returns the target part name of a copy of `sourcePart` (empty when absent).
    std::string Copy(const std::string& sourcePart) {
        if (auto it = m_done.find(sourcePart); it != m_done.end()) return it->second;
        const std::string* data = m_source.Part(sourcePart);
        if (!data) return {};
        std::string name = FreeName(sourcePart);
        m_done[sourcePart] = name;
        m_target.SetPart(name, *data);
        CopyContentType(sourcePart, name);
        // The part's own relationships, with targets made package-absolute.
        std::vector<Relationship> rels = ReadRelationships(m_source, sourcePart);
        if (!rels.empty()) {
            pugi::xml_document doc;
            pugi::xml_node root = doc.append_child("Relationships");
            root.append_attribute("xmlns") = kPackageRelNs;
            for (const Relationship& rel : rels) {
                pugi::xml_node r = root.append_child("Relationship");
                r.append_attribute("Id") = rel.id.c_str();
                r.append_attribute("Type") = rel.type.c_str();
                if (rel.mode == "External") {
                    r.append_attribute("Target") = rel.target.c_str();
                    r.append_attribute("TargetMode") = "External";
                } else {
                    std::string copied = Copy(ResolveTarget(sourcePart, rel.target));
                    r.append_attribute("Target") =
                        ("/" + (copied.empty() ? ResolveTarget(sourcePart, rel.target) : copied))
                            .c_str();
                }
            }
            StringWriter w;
            doc.save(w, "", pugi::format_raw);
            m_target.SetPart(RelsPartFor(name), w.out);
        }
        return name;
    }

private:
    std::string FreeName(const std::string& name) {
        if (!m_target.Has(name)) return name;
        std::size_t slash = name.rfind('/');
        std::size_t dot = name.rfind('.');
        if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
            dot = name.size();
        for (int i = 1;; ++i) {
            std::string candidate =
                name.substr(0, dot) + "_m" + std::to_string(i) + name.substr(dot);
            if (!m_target.Has(candidate)) return candidate;
        }
    }

    void CopyContentType(const std::string& sourcePart, const std::string& name) {
        pugi::xml_node sroot = m_sourceTypes.document_element();
        pugi::xml_node troot = m_types.document_element();
        for (pugi::xml_node o : sroot.children()) {
            if (!std::strcmp(Local(o), "Override") &&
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
            if (!std::strcmp(Local(d), "Default") &&
                lower(d.attribute("Extension").value()) == lower(ext))
                return;
        for (pugi::xml_node d : sroot.children()) {
            if (!std::strcmp(Local(d), "Default") &&
                lower(d.attribute("Extension").value()) == lower(ext)) {
                pugi::xml_node n = troot.prepend_child("Default");
                n.append_attribute("Extension") = d.attribute("Extension").value();
                n.append_attribute("ContentType") = d.attribute("ContentType").value();
                return;
            }
        }
    }

    Package& m_target;
    const Package& m_source;
    pugi::xml_document& m_types;
    const pugi::xml_document& m_sourceTypes;
    std::map<std::string, std::string> m_done;
};

long ToLong(const char* s) {
    return std::strtol(s, nullptr, 10);
}

// Word and LibreOffice match built-in style names without regard to case ("heading 1",
// "Heading 1"); two styles differing only so would fight over one name.
std::string FoldName(std::string name) {
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return name;
}

// Merges the inserted document's styles into the target's: a style whose type and name the
// target already has takes the target's definition, the others are added (renamed when their
// id is taken). Returns source id -> target id.
std::map<std::string, std::string> MergeStyles(Package& target, const std::string& targetStylesPart,
                                               const Package& source,
                                               const std::string& sourceStylesPart,
                                               const std::map<std::string, std::string>& numIds) {
    std::map<std::string, std::string> map;
    pugi::xml_document sdoc, tdoc;
    if (sourceStylesPart.empty() || targetStylesPart.empty()) return map;
    if (!LoadPart(source, sourceStylesPart, sdoc, nullptr) ||
        !LoadPart(target, targetStylesPart, tdoc, nullptr))
        return map;
    Ns sns = Ns::FromRoot(sdoc.document_element());
    Ns tns = Ns::FromRoot(tdoc.document_element());
    pugi::xml_node troot = tdoc.document_element();
    std::map<std::string, std::string> byName;  // type + '\n' + name -> target id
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

std::string RelTarget(const std::vector<Relationship>& rels, const std::string& part,
                      const char* typeSuffix) {
    for (const Relationship& rel : rels) {
        if (rel.mode == "External") continue;
        if (rel.type.size() >= std::strlen(typeSuffix) &&
            rel.type.compare(rel.type.size() - std::strlen(typeSuffix), std::string::npos,
                             typeSuffix) == 0)
            return ResolveTarget(part, rel.target);
    }
    return {};
}

}  // namespace

bool InsertAtBookmark(Package& package, const std::string& bookmark,
                      const std::vector<WString>& lines, const Package* insert,
                      std::string* error) {
    const std::string main = package.MainPartName();
    pugi::xml_document doc;
    if (main.empty() || !LoadPart(package, main, doc, error)) return false;
    pugi::xml_node root = doc.document_element();
    Ns ns = Ns::FromRoot(root);
    pugi::xml_node body = root.child(Q(ns, "body").c_str());

    pugi::xml_node mark;
    {
        std::vector<pugi::xml_node> stack{body};
        while (!stack.empty() && !mark) {
            pugi::xml_node node = stack.back();
            stack.pop_back();
            if (IsW(node, ns, "bookmarkStart") &&
                bookmark == node.attribute(Q(ns, "name").c_str()).value()) {
                mark = node;
                break;
            }
            for (pugi::xml_node c = node.last_child(); c; c = c.previous_sibling())
                if (c.type() == pugi::node_element) stack.push_back(c);
        }
    }
    if (!mark) {
        SetError(error, "the template has no bookmark \"" + bookmark + "\"");
        return false;
    }
    // The paragraph holding the bookmark, and the child of it that holds the bookmark.
    pugi::xml_node paragraph, splitAt = mark;
    for (pugi::xml_node n = mark; n && n != body; n = n.parent()) {
        if (IsW(n, ns, "p")) {
            paragraph = n;
            break;
        }
        splitAt = n;
    }
    pugi::xml_node container = paragraph ? paragraph.parent() : mark.parent();
    if (!paragraph) {
        // A bookmark between paragraphs: start a plain paragraph there.
        paragraph = container.insert_child_after(Q(ns, "p").c_str(), mark);
        splitAt = pugi::xml_node();
    }
    // The formatting at the bookmark: the paragraph's properties without its section break,
    // the run properties of the character before it (else of the paragraph mark).
    pugi::xml_document formats;
    pugi::xml_node pPr = formats.append_copy(paragraph.child(Q(ns, "pPr").c_str()));
    pugi::xml_node sectPr;
    if (pPr) {
        pPr.remove_child(Q(ns, "sectPr").c_str());
        pPr.remove_child(Q(ns, "pPrChange").c_str());
    }
    pugi::xml_node rPr;
    for (pugi::xml_node n = splitAt ? splitAt.previous_sibling() : pugi::xml_node(); n && !rPr;
         n = n.previous_sibling())
        if (IsW(n, ns, "r") && n.child(Q(ns, "rPr").c_str()))
            rPr = formats.append_copy(n.child(Q(ns, "rPr").c_str()));
    if (!rPr && pPr && pPr.child(Q(ns, "rPr").c_str())) {
        rPr = formats.append_copy(pPr.child(Q(ns, "rPr").c_str()));
        for (const char* drop : {"ins", "del", "moveFrom", "moveTo", "rPrChange"})
            rPr.remove_child(Q(ns, drop).c_str());
    }
    if (!rPr)
        for (pugi::xml_node n = splitAt ? splitAt.next_sibling() : pugi::xml_node(); n && !rPr;
             n = n.next_sibling())
            if (IsW(n, ns, "r") && n.child(Q(ns, "rPr").c_str()))
                rPr = formats.append_copy(n.child(Q(ns, "rPr").c_str()));

    // A collapsed bookmark stays collapsed: its end stays with its start.
    if (splitAt == mark) {
        pugi::xml_node next = mark.next_sibling();
        if (IsW(next, ns, "bookmarkEnd") &&
            std::strcmp(next.attribute(Q(ns, "id").c_str()).value(),
                        mark.attribute(Q(ns, "id").c_str()).value()) == 0)
            splitAt = next;
    }
    // Split the paragraph after the bookmark: what followed it goes to the tail paragraph.
    pugi::xml_node tail = container.insert_child_after(Q(ns, "p").c_str(), paragraph);
    if (pugi::xml_node own = paragraph.child(Q(ns, "pPr").c_str())) {
        tail.append_copy(own);  // the tail keeps the section break, if the paragraph had one
        if (pugi::xml_node s = own.child(Q(ns, "sectPr").c_str())) own.remove_child(s);
    }
    if (splitAt) {
        for (pugi::xml_node n = splitAt.next_sibling(); n;) {
            pugi::xml_node next = n.next_sibling();
            tail.append_move(n);
            n = next;
        }
    }
    auto newParagraph = [&]() {
        pugi::xml_node p = container.insert_child_before(Q(ns, "p").c_str(), tail);
        if (pPr) p.append_copy(pPr);
        return p;
    };
    for (std::size_t i = 0; i < lines.size(); ++i) {
        pugi::xml_node p = i == 0 ? paragraph : newParagraph();
        AppendTextRuns(p, ns, rPr, lines[i]);
    }

    if (insert) {
        const std::string smain = insert->MainPartName();
        pugi::xml_document sdoc;
        if (smain.empty() || !LoadPart(*insert, smain, sdoc, error)) return false;
        pugi::xml_node sroot = sdoc.document_element();
        Ns sns = Ns::FromRoot(sroot);
        pugi::xml_node sbody = sroot.child(Q(sns, "body").c_str());

        // Namespace declarations of the inserted content that the target lacks.
        for (pugi::xml_attribute a : sroot.attributes()) {
            if (std::strncmp(a.name(), "xmlns:", 6)) continue;
            if (!root.attribute(a.name())) root.append_attribute(a.name()) = a.value();
        }
        std::string ignorable = root.attribute((ns.mc + "Ignorable").c_str()).value();
        std::string sIgnorable = sroot.attribute((sns.mc + "Ignorable").c_str()).value();
        if (!sIgnorable.empty()) {
            std::istringstream tokens(sIgnorable);
            std::string token;
            std::set<std::string> have;
            std::istringstream mine(ignorable);
            for (std::string m; mine >> m;) have.insert(m);
            while (tokens >> token)
                if (!have.count(token)) ignorable += (ignorable.empty() ? "" : " ") + token;
            if (!root.attribute((ns.mc + "Ignorable").c_str()))
                root.append_attribute((ns.mc + "Ignorable").c_str());
            root.attribute((ns.mc + "Ignorable").c_str()) = ignorable.c_str();
        }

        std::vector<Relationship> trels = ReadRelationships(package, main);
        std::vector<Relationship> srels = ReadRelationships(*insert, smain);

        pugi::xml_document ttypes, stypes;
        if (!LoadPart(package, "[Content_Types].xml", ttypes, error) ||
            !LoadPart(*insert, "[Content_Types].xml", stypes, error))
            return false;

        // Numbering: the inserted lists get definitions of their own, after the target's.
        std::map<std::string, std::string> numIds;
        std::string snumPart = RelTarget(srels, smain, "/numbering");
        pugi::xml_document tnum;
        std::string tnumPart;
        std::vector<pugi::xml_node> copiedAbstracts;
        if (!snumPart.empty() && insert->Has(snumPart)) {
            pugi::xml_document snum;
            tnumPart = RelTarget(trels, main, "/numbering");
            if (tnumPart.empty() || !package.Has(tnumPart)) {
                tnumPart = "word/numbering.xml";
                for (int i = 1; package.Has(tnumPart); ++i)
                    tnumPart = "word/numbering" + std::to_string(i) + ".xml";
                pugi::xml_node r = tnum.append_child(Q(ns, "numbering").c_str());
                r.append_attribute(("xmlns:" + ns.w.substr(0, ns.w.size() - 1)).c_str()) = kWordNs;
                trels.push_back(
                    {"rIdNumbering", kNumberingRel, tnumPart.substr(tnumPart.rfind('/') + 1), ""});
                pugi::xml_node o = ttypes.document_element().append_child("Override");
                o.append_attribute("PartName") = ("/" + tnumPart).c_str();
                o.append_attribute("ContentType") = kNumberingType;
            } else if (!LoadPart(package, tnumPart, tnum, error)) {
                return false;
            }
            if (LoadPart(*insert, snumPart, snum, nullptr)) {
                Ns nns = Ns::FromRoot(snum.document_element());
                pugi::xml_node troot = tnum.document_element();
                long maxAbstract = -1, maxNum = 0;
                for (pugi::xml_node a : Named(troot, Q(ns, "abstractNum")))
                    maxAbstract = std::max(
                        maxAbstract, ToLong(a.attribute(Q(ns, "abstractNumId").c_str()).value()));
                for (pugi::xml_node n : Named(troot, Q(ns, "num")))
                    maxNum = std::max(maxNum, ToLong(n.attribute(Q(ns, "numId").c_str()).value()));
                pugi::xml_node firstNum = troot.child(Q(ns, "num").c_str());
                pugi::xml_node afterNums = troot.child(Q(ns, "numIdMacAtCleanup").c_str());
                std::map<std::string, std::string> abstractIds;
                for (pugi::xml_node a : Named(snum.document_element(), Q(nns, "abstractNum"))) {
                    std::string old = a.attribute(Q(nns, "abstractNumId").c_str()).value();
                    std::string id = std::to_string(++maxAbstract);
                    abstractIds[old] = id;
                    pugi::xml_node copy = firstNum
                                              ? troot.insert_copy_before(a, firstNum)
                                              : (afterNums ? troot.insert_copy_before(a, afterNums)
                                                           : troot.append_copy(a));
                    copy.attribute(Q(ns, "abstractNumId").c_str()) = id.c_str();
                    // Picture bullets belong to the other document's numbering part.
                    for (pugi::xml_node lvl : Named(copy, Q(ns, "lvl")))
                        if (pugi::xml_node pic = lvl.child(Q(ns, "lvlPicBulletId").c_str()))
                            lvl.remove_child(pic);
                    copiedAbstracts.push_back(copy);
                }
                for (pugi::xml_node n : Named(snum.document_element(), Q(nns, "num"))) {
                    std::string old = n.attribute(Q(nns, "numId").c_str()).value();
                    std::string id = std::to_string(++maxNum);
                    numIds[old] = id;
                    pugi::xml_node copy =
                        afterNums ? troot.insert_copy_before(n, afterNums) : troot.append_copy(n);
                    copy.attribute(Q(ns, "numId").c_str()) = id.c_str();
                    pugi::xml_node abs = copy.child(Q(ns, "abstractNumId").c_str());
                    auto it = abstractIds.find(abs.attribute(Q(ns, "val").c_str()).value());
                    if (abs && it != abstractIds.end())
                        abs.attribute(Q(ns, "val").c_str()) = it->second.c_str();
                }
            }
        }

        std::map<std::string, std::string> styleIds =
            MergeStyles(package, RelTarget(trels, main, "/styles"), *insert,
                        RelTarget(srels, smain, "/styles"), numIds);
        if (!tnumPart.empty()) {
            // Lists tied to styles (a numbering style, headings numbered by level) follow the
            // styles to their ids in the target.
            for (pugi::xml_node a : copiedAbstracts) {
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
            package.SetPart(tnumPart, Serialize(tnum));
        }

        // Copy the body, less its final section properties.
        std::vector<pugi::xml_node> inserted;
        for (pugi::xml_node child : sbody.children()) {
            if (IsW(child, sns, "sectPr")) continue;
            inserted.push_back(container.insert_copy_before(child, tail));
        }

        PartCopier copier(package, *insert, ttypes, stypes);
        std::map<std::string, std::string> relIds;
        std::set<std::string> usedIds;
        for (const Relationship& r : trels) usedIds.insert(r.id);
        auto mapRel = [&](const std::string& oldId) -> std::string {
            if (auto it = relIds.find(oldId); it != relIds.end()) return it->second;
            const Relationship* rel = nullptr;
            for (const Relationship& r : srels)
                if (r.id == oldId) rel = &r;
            if (!rel) return {};
            std::string newId;
            for (int i = 1; newId.empty() || usedIds.count(newId); ++i)
                newId = "rIdM" + std::to_string(i);
            usedIds.insert(newId);
            Relationship copy = *rel;
            copy.id = newId;
            if (rel->mode != "External") {
                std::string part = copier.Copy(ResolveTarget(smain, rel->target));
                if (part.empty()) return {};
                copy.target = "/" + part;
            }
            trels.push_back(copy);
            relIds[oldId] = newId;
            return newId;
        };

        long maxBookmark = 0, maxDocPr = 0;
        std::set<std::string> bookmarkNames;
        {
            std::vector<pugi::xml_node> stack{body};
            std::set<pugi::xml_node_struct*> skip;
            for (pugi::xml_node n : inserted) skip.insert(n.internal_object());
            while (!stack.empty()) {
                pugi::xml_node node = stack.back();
                stack.pop_back();
                if (skip.count(node.internal_object())) continue;
                if (IsW(node, ns, "bookmarkStart")) {
                    maxBookmark =
                        std::max(maxBookmark, ToLong(node.attribute(Q(ns, "id").c_str()).value()));
                    bookmarkNames.insert(node.attribute(Q(ns, "name").c_str()).value());
                }
                if (!std::strcmp(Local(node), "docPr"))
                    maxDocPr = std::max(maxDocPr, ToLong(node.attribute("id").value()));
                for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling())
                    if (c.type() == pugi::node_element) stack.push_back(c);
            }
        }
        std::set<std::string> droppedBookmarks;
        const std::string relPrefix = sns.r;
        for (pugi::xml_node top : inserted) {
            std::vector<pugi::xml_node> stack{top};
            std::vector<pugi::xml_node> remove;
            while (!stack.empty()) {
                pugi::xml_node node = stack.back();
                stack.pop_back();
                const char* local = LocalIn(node, sns.w);
                if (local) {
                    if (!std::strcmp(local, "sectPr") || !std::strcmp(local, "footnoteReference") ||
                        !std::strcmp(local, "endnoteReference") ||
                        !std::strcmp(local, "commentReference") ||
                        !std::strcmp(local, "commentRangeStart") ||
                        !std::strcmp(local, "commentRangeEnd")) {
                        // Sections, headers, notes and comments stay with the marked copy.
                        remove.push_back(node);
                        continue;
                    }
                    if (!std::strcmp(local, "pStyle") || !std::strcmp(local, "rStyle") ||
                        !std::strcmp(local, "tblStyle")) {
                        pugi::xml_attribute v = node.attribute(Q(sns, "val").c_str());
                        auto it = styleIds.find(v.value());
                        if (it != styleIds.end()) v = it->second.c_str();
                    } else if (!std::strcmp(local, "numId") && IsW(node.parent(), sns, "numPr")) {
                        pugi::xml_attribute v = node.attribute(Q(sns, "val").c_str());
                        auto it = numIds.find(v.value());
                        if (it != numIds.end()) v = it->second.c_str();
                    } else if (!std::strcmp(local, "bookmarkStart") ||
                               !std::strcmp(local, "bookmarkEnd")) {
                        pugi::xml_attribute id = node.attribute(Q(sns, "id").c_str());
                        std::string old = id.value();
                        if (!std::strcmp(local, "bookmarkStart")) {
                            std::string name = node.attribute(Q(sns, "name").c_str()).value();
                            if (bookmarkNames.count(name)) {
                                droppedBookmarks.insert(old);
                                remove.push_back(node);
                                continue;
                            }
                        } else if (droppedBookmarks.count(old)) {
                            remove.push_back(node);
                            continue;
                        }
                        id = std::to_string(ToLong(old.c_str()) + maxBookmark + 1).c_str();
                    }
                }
                if (!std::strcmp(Local(node), "docPr") && LocalIn(node, sns.wp))
                    node.attribute("id") = std::to_string(++maxDocPr).c_str();
                for (pugi::xml_attribute a : node.attributes()) {
                    if (!relPrefix.empty() &&
                        !std::strncmp(a.name(), relPrefix.c_str(), relPrefix.size())) {
                        std::string mapped = mapRel(a.value());
                        a = mapped.c_str();
                    }
                }
                for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling())
                    if (c.type() == pugi::node_element) stack.push_back(c);
            }
            // Ends of dropped bookmarks may come before their starts in this order.
            for (pugi::xml_node n : remove) n.parent().remove_child(n);
        }
        for (pugi::xml_node top : inserted) {
            std::vector<pugi::xml_node> stack{top};
            std::vector<pugi::xml_node> remove;
            while (!stack.empty()) {
                pugi::xml_node node = stack.back();
                stack.pop_back();
                if (IsW(node, sns, "bookmarkEnd") &&
                    droppedBookmarks.count(std::to_string(
                        ToLong(node.attribute(Q(sns, "id").c_str()).value()) - maxBookmark - 1)))
                    remove.push_back(node);
                for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling())
                    if (c.type() == pugi::node_element) stack.push_back(c);
            }
            for (pugi::xml_node n : remove) n.parent().remove_child(n);
        }

        // The target's relationships, now with the copied ones.
        pugi::xml_document relsDoc;
        pugi::xml_node rroot = relsDoc.append_child("Relationships");
        rroot.append_attribute("xmlns") = kPackageRelNs;
        for (const Relationship& r : trels) {
            pugi::xml_node n = rroot.append_child("Relationship");
            n.append_attribute("Id") = r.id.c_str();
            n.append_attribute("Type") = r.type.c_str();
            n.append_attribute("Target") = r.target.c_str();
            if (!r.mode.empty()) n.append_attribute("TargetMode") = r.mode.c_str();
        }
        package.SetPart(RelsPartFor(main), Serialize(relsDoc));
        package.SetPart("[Content_Types].xml", Serialize(ttypes));
    }
    package.SetPart(main, Serialize(doc));
    return true;
}

}  // namespace orvanta::word

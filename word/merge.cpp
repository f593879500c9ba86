// The body merge: at a bookmark of the template, the paragraph is split, the report's lines
// are typed, the other document's body is imported with what it refers to (styles, numbering,
// media, links), and the relationships of the main part are written anew.
#include <algorithm>
#include <cstring>
#include <set>
#include <sstream>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include <pugixml.hpp>

#include "word/edit_xml.h"
#include "word/editor.h"
#include "word/merge_definitions.h"
#include "word/part_copier.h"
#include "word/relationships.h"
#include "word/story.h"
#include "word/style_props.h"

namespace orvanta::word {

namespace {

// Where the lines and the body go: the paragraph that held the bookmark, now ending at it,
// and the tail paragraph after it that took what followed; with the formatting found there.
struct InsertionPoint {
    pugi::xml_node container;  // the parent of both paragraphs
    pugi::xml_node paragraph;
    pugi::xml_node tail;
    pugi::xml_document formats;  // owns the copies below
    pugi::xml_node pPr, rPr;
};

pugi::xml_node FindBookmark(pugi::xml_node body, const Ns& ns, const std::string& name) {
    std::vector<pugi::xml_node> stack{body};
    while (!stack.empty()) {
        pugi::xml_node node = stack.back();
        stack.pop_back();
        if (IsW(node, ns, "bookmarkStart") && name == node.attribute(Q(ns, "name").c_str()).value())
            return node;
        for (pugi::xml_node c = node.last_child(); c; c = c.previous_sibling())
            if (c.type() == pugi::node_element) stack.push_back(c);
    }
    return {};
}

// Finds the bookmark's paragraph and splits it after the bookmark. The formatting at the
// bookmark is the paragraph's properties without its section break, and the run properties of
// the character before it (else of the paragraph mark, else of the character after it).
Status FindAndSplitParagraph(pugi::xml_node body, const Ns& ns, const std::string& bookmark,
                             InsertionPoint& at) {
    pugi::xml_node mark = FindBookmark(body, ns, bookmark);
    if (!mark) return Status::Failure("the template has no bookmark \"" + bookmark + "\"");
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
    pugi::xml_document& formats = at.formats;
    pugi::xml_node pPr = formats.append_copy(paragraph.child(Q(ns, "pPr").c_str()));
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
    // What followed the bookmark goes to the tail paragraph.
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
    at.container = container;
    at.paragraph = paragraph;
    at.tail = tail;
    at.pPr = pPr;
    at.rPr = rPr;
    return {};
}

// Adds keepNext to the paragraph's properties, in its place after the style.
void KeepWithNext(pugi::xml_node p, const Ns& ns) {
    pugi::xml_node pPr = p.child(Q(ns, "pPr").c_str());
    if (!pPr) pPr = p.prepend_child(Q(ns, "pPr").c_str());
    if (pPr.child(Q(ns, "keepNext").c_str())) return;
    if (pugi::xml_node style = pPr.child(Q(ns, "pStyle").c_str()))
        pPr.insert_child_after(Q(ns, "keepNext").c_str(), style);
    else
        pPr.prepend_child(Q(ns, "keepNext").c_str());
}

// The first line goes into the bookmark's paragraph, each further one into a paragraph of the
// same formatting before the tail; a block of body XML goes before the tail as it is.
Status TypeLines(InsertionPoint& at, pugi::xml_node root, const Ns& ns,
                 const std::vector<BodyBlock>& blocks, bool firstInOwn = false) {
    static constexpr std::pair<const char*, const char*> kBlockNs[] = {
        {"xmlns:w", kWordNs},
        {"xmlns:r", kRelNs},
        {"xmlns:wp", "http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing"},
        {"xmlns:a", "http://schemas.openxmlformats.org/drawingml/2006/main"},
        {"xmlns:c", "http://schemas.openxmlformats.org/drawingml/2006/chart"}};
    bool declared = false;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (!blocks[i].xml.empty()) {
            if (ns.w != "w:")
                return Status::Failure("the template's main part does not use the w: prefix");
            std::string wrapped = "<blocks";
            for (const auto& [name, uri] : kBlockNs)
                wrapped += std::string(" ") + name + "=\"" + uri + "\"";
            wrapped += ">" + blocks[i].xml + "</blocks>";
            pugi::xml_document fragment;
            if (!fragment.load_buffer(wrapped.data(), wrapped.size(), kParseOptions))
                return Status::Failure("a report block is not well-formed XML");
            if (!declared) {
                for (const auto& [name, uri] : kBlockNs) {
                    if (!root.attribute(name)) root.append_attribute(name) = uri;
                }
                declared = true;
            }
            for (pugi::xml_node n : fragment.document_element().children())
                at.container.insert_copy_before(n, at.tail);
            continue;
        }
        pugi::xml_node p = at.paragraph;
        if (i > 0 || firstInOwn) {
            p = at.container.insert_child_before(Q(ns, "p").c_str(), at.tail);
            if (at.pPr) p.append_copy(at.pPr);
        }
        if (blocks[i].keepWithNext) KeepWithNext(p, ns);
        if (blocks[i].endsSection) {
            pugi::xml_node last = root.child(Q(ns, "body").c_str()).child(Q(ns, "sectPr").c_str());
            pugi::xml_node pPr = EnsureFirstChild(p, Q(ns, "pPr"));
            if (pugi::xml_node old = pPr.child(Q(ns, "sectPr").c_str())) pPr.remove_child(old);
            pugi::xml_node sect = InsertRanked(pPr, ns, "sectPr", ParagraphPropertyRank);
            for (pugi::xml_node c = last.first_child(); c; c = c.next_sibling())
                sect.append_copy(c);
            for (pugi::xml_attribute a = last.first_attribute(); a; a = a.next_attribute())
                sect.append_attribute(a.name()) = a.value();
        }
        AppendTextRuns(p, ns, at.rPr, blocks[i].text);
    }
    return {};
}

// What the reference rewrite does with an element of a copied story, by its local name.
enum class RefKind {
    Other,
    Section,
    Note,
    Paragraph,
    Table,
    Fonts,
    Style,
    NumId,
    BookmarkStart,
    BookmarkEnd
};

// Whether `name` starts with `prefix`. Compared here rather than by strncmp: it runs for every
// element and attribute of an inserted body, and the prefixes are two or three characters.
bool StartsWith(const char* name, const std::string& prefix) {
    for (const char c : prefix)
        if (*name++ != c) return false;  // stops at the name's end, as no prefix holds a NUL
    return true;
}

// An element name's local part when it carries `prefix` ("w:", or "" for a default
// namespace), as LocalIn gives it for an element; null otherwise.
const char* AfterPrefix(const char* name, const std::string& prefix) {
    if (prefix.empty()) return std::strchr(name, ':') ? nullptr : name;
    return StartsWith(name, prefix) ? name + prefix.size() : nullptr;
}

// Picked by the first letter, so that most elements (r, t, rPr, sz...) cost one compare.
RefKind ClassifyReference(const char* local) {
    auto is = [local](const char* name) { return std::strcmp(local, name) == 0; };
    switch (local[0]) {
        case 's':
            return is("sectPr") ? RefKind::Section : RefKind::Other;
        case 'f':
            return is("footnoteReference") ? RefKind::Note : RefKind::Other;
        case 'e':
            return is("endnoteReference") ? RefKind::Note : RefKind::Other;
        case 'c':
            return is("commentReference") || is("commentRangeStart") || is("commentRangeEnd")
                       ? RefKind::Note
                       : RefKind::Other;
        case 'p':
            return local[1] == '\0' ? RefKind::Paragraph
                   : is("pStyle")   ? RefKind::Style
                                    : RefKind::Other;
        case 't':
            return is("tbl") ? RefKind::Table : is("tblStyle") ? RefKind::Style : RefKind::Other;
        case 'r':
            return is("rFonts") ? RefKind::Fonts : is("rStyle") ? RefKind::Style : RefKind::Other;
        case 'n':
            return is("numId") ? RefKind::NumId : RefKind::Other;
        case 'b':
            return is("bookmarkStart") ? RefKind::BookmarkStart
                   : is("bookmarkEnd") ? RefKind::BookmarkEnd
                                       : RefKind::Other;
        default:
            return RefKind::Other;
    }
}

// The parts of notes and comments: where the body's references point.
struct NoteKind {
    const char* relSuffix;  // of the relationship type
    const char* relType;
    const char* contentType;
    const char* part;        // the part's usual name
    const char* root;        // its root element
    const char* item;        // one note or comment
    const char* settingsPr;  // the settings element naming the separators; null: none needed
};

constexpr NoteKind kFootnotes = {
    "/footnotes",
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/footnotes",
    "application/vnd.openxmlformats-officedocument.wordprocessingml.footnotes+xml",
    "word/footnotes.xml",
    "footnotes",
    "footnote",
    "footnotePr"};
constexpr NoteKind kEndnotes = {
    "/endnotes",
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/endnotes",
    "application/vnd.openxmlformats-officedocument.wordprocessingml.endnotes+xml",
    "word/endnotes.xml",
    "endnotes",
    "endnote",
    "endnotePr"};
constexpr NoteKind kComments = {
    "/comments",
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/comments",
    "application/vnd.openxmlformats-officedocument.wordprocessingml.comments+xml",
    "word/comments.xml",
    "comments",
    "comment",
    nullptr};

// Settings elements that follow w:footnotePr and w:endnotePr in the schema's sequence.
constexpr const char* kAfterNotePr[] = {"compat",
                                        "docVars",
                                        "rsids",
                                        "attachedSchema",
                                        "themeFontLang",
                                        "clrSchemeMapping",
                                        "doNotIncludeSubdocsInStats",
                                        "doNotAutoCompressPictures",
                                        "forceUpgrade",
                                        "captions",
                                        "readModeInkLockDown",
                                        "smartTagType",
                                        "schemaLibrary",
                                        "shapeDefaults",
                                        "doNotEmbedSmartTags",
                                        "decimalSymbol",
                                        "listSeparator"};

// One source part's markup moving into one target part: the relationships it uses are copied
// to the target part's, with the parts they name.
struct PartLink {
    std::string sourcePart, targetPart;
    std::vector<Relationship> sourceRels, targetRels;
    std::unordered_map<std::string, std::size_t> sourceIndex;  // id -> index in sourceRels
    std::unordered_set<std::string> usedIds;
    IdMap mapped;  // source id -> target id
    long counter = 0;
    bool changed = false;

    void Init(const Package& source, const std::string& sPart, const Package& target,
              const std::string& tPart) {
        sourcePart = sPart;
        targetPart = tPart;
        sourceRels = ReadRelationships(source, sPart);
        targetRels = ReadRelationships(target, tPart);
        Index();
    }
    void Index() {
        // A duplicated id names its last relationship.
        for (std::size_t i = 0; i < sourceRels.size(); ++i) sourceIndex[sourceRels[i].id] = i;
        for (const Relationship& r : targetRels) usedIds.insert(r.id);
    }
    std::string FreeId() {
        std::string id;
        do id = "rIdM" + std::to_string(++counter);
        while (!usedIds.insert(id).second);
        return id;
    }
};

// A notes or comments part of the source and its counterpart in the target, made when the
// first reference needs it.
struct NotesPart {
    const NoteKind* kind = nullptr;
    std::string sourcePart;
    pugi::xml_document sdoc;
    Ns sns;
    std::unordered_map<std::string, pugi::xml_node> items;  // source id -> note
    pugi::xml_document tdoc;
    pugi::xml_node troot;
    bool targetFailed = false;
    long nextId = 0;
    IdMap ids;  // source id -> target id
    PartLink link;
};

// Brings the body of `source` in before the tail, with everything its markup refers to.
class BodyImport {
public:
    // `holder`: below it in `doc`, the source's main part as already parsed; null: it is
    // parsed from the source package.
    // `sourceStyles` (may be null): the source's styles part as already parsed.
    BodyImport(Package& target, const std::string& main, pugi::xml_document& doc,
               const Package& source, const ParagraphColour* colour,
               pugi::xml_node holder = pugi::xml_node(), ParsedPart* sourceStyles = nullptr)
        : m_target(target),
          m_main(main),
          m_doc(doc),
          m_source(source),
          m_colour(colour),
          m_holder(holder),
          m_sourceStyles(sourceStyles) {}

    Status Run(InsertionPoint& at) {
        m_root = m_doc.document_element();
        m_ns = Ns::FromRoot(m_root);
        if (Status loaded = LoadSource(); !loaded) return loaded;
        if (m_colour)
            ColourStory(m_sroot.child(Q(m_sns, "body").c_str()), m_sns, m_colour->numbers,
                        m_colour->rgb);
        DeclareNamespaces(m_root, m_ns, m_sroot, m_sns);
        m_body.Init(m_source, m_smain, m_target, m_main);
        if (Status loaded = LoadPart(m_target, kContentTypesPart, m_ttypes); !loaded) return loaded;
        if (Status loaded = LoadPart(m_source, kContentTypesPart, m_stypes); !loaded) return loaded;
        NumberingMerge numbering;
        if (Status merged = MergeNumbering(m_target, m_main, m_body.targetRels, m_ttypes, m_ns,
                                           m_source, m_smain, m_body.sourceRels, numbering);
            !merged)
            return merged;
        m_body.usedIds.clear();
        m_body.Index();
        m_theme.Load(m_source, RelTarget(m_body.sourceRels, m_smain, "/theme"),
                     RelTarget(m_body.sourceRels, m_smain, "/settings"));
        m_styles = MergeStyles(m_target, RelTarget(m_body.targetRels, m_main, "/styles"), m_source,
                               RelTarget(m_body.sourceRels, m_smain, "/styles"), numbering.numIds,
                               m_theme, m_sourceStyles);
        // List levels name fonts as styles do.
        for (pugi::xml_node a : numbering.copiedAbstracts)
            for (pugi::xpath_node f : a.select_nodes((".//" + Q(m_ns, "rFonts")).c_str()))
                m_theme.Resolve(f.node(), m_ns);
        FinishNumbering(m_target, m_ns, m_styles.ids, numbering);
        m_numIds = std::move(numbering.numIds);
        PinTargetParagraphs();
        for (NotesPart* notes : {&m_footnotes, &m_endnotes, &m_comments}) LoadNotes(*notes);
        ScanTarget();
        CopyBody(at);
        RewriteReferences();
        for (NotesPart* notes : {&m_footnotes, &m_endnotes, &m_comments}) FinishNotes(*notes);
        WriteRelationships(m_target, m_main, m_body.targetRels);
        m_target.SetPart(kContentTypesPart, Serialize(m_ttypes));
        return {};
    }

    // The style the target's own paragraphs that name none must name from now on; empty when
    // the target's default did not change.
    const std::string& PinnedStyle() const { return m_styles.targetDefaultParagraph; }

    // Paragraphs at or below `root` that name no style are given `style`.
    static void PinParagraphs(pugi::xml_node root, const Ns& ns, const std::string& style) {
        const std::string p = Q(ns, "p");
        auto pin = [&](pugi::xml_node para) {
            pugi::xml_node pPr = EnsureFirstChild(para, Q(ns, "pPr"));
            if (pPr.child(Q(ns, "pStyle").c_str())) return;
            pPr.prepend_child(Q(ns, "pStyle").c_str()).append_attribute(Q(ns, "val").c_str()) =
                style.c_str();
        };
        if (root.name() == p) pin(root);
        for (pugi::xpath_node n : root.select_nodes((".//" + p).c_str())) pin(n.node());
    }

private:
    // The source's main part is parsed into the target's document, beside its root, so that
    // the body moves into place instead of being copied node by node.
    Status LoadSource() {
        m_smain = m_source.MainPartName();
        ReadStatus status = ReadStatus::Ok;
        if (!m_holder) {
            const std::string* xml = m_smain.empty() ? nullptr : m_source.Part(m_smain);
            if (!xml) return Status::Failure("missing part " + m_smain);
            m_holder = m_doc.append_child(pugi::node_element);
            m_holder.set_name("orvanta-import");
            status = ParseXmlInto(*xml, m_holder, Limits{});
        }
        for (pugi::xml_node n = m_holder.first_child(); n && !m_sroot; n = n.next_sibling())
            if (n.type() == pugi::node_element) m_sroot = n;
        if (status != ReadStatus::Ok || !m_sroot)
            return Status::Failure(
                m_smain + ": " +
                DescribeStatus(status != ReadStatus::Ok ? status : ReadStatus::Malformed));
        m_sns = Ns::FromRoot(m_sroot);
        return {};
    }

    // Namespace declarations and ignorable prefixes of the inserted content that the target
    // part lacks.
    static void DeclareNamespaces(pugi::xml_node root, const Ns& ns, pugi::xml_node sroot,
                                  const Ns& sns) {
        for (pugi::xml_attribute a : sroot.attributes()) {
            if (std::strncmp(a.name(), "xmlns:", 6)) continue;
            if (!root.attribute(a.name())) root.append_attribute(a.name()) = a.value();
        }
        const std::string ignorableName = ns.mc + "Ignorable";
        std::string ignorable = root.attribute(ignorableName.c_str()).value();
        std::string sIgnorable = sroot.attribute((sns.mc + "Ignorable").c_str()).value();
        if (sIgnorable.empty()) return;
        std::set<std::string> have;
        std::istringstream mine(ignorable);
        for (std::string m; mine >> m;) have.insert(m);
        std::istringstream tokens(sIgnorable);
        for (std::string token; tokens >> token;)
            if (!have.count(token)) ignorable += (ignorable.empty() ? "" : " ") + token;
        if (!root.attribute(ignorableName.c_str())) root.append_attribute(ignorableName.c_str());
        root.attribute(ignorableName.c_str()) = ignorable.c_str();
    }

    void PinTargetParagraphs() {
        const std::string& style = m_styles.targetDefaultParagraph;
        if (style.empty()) return;
        PinParagraphs(m_root, m_ns, style);
        for (const Relationship& rel : m_body.targetRels) {
            bool story = false;
            for (std::string_view kind :
                 {"/header", "/footer", "/footnotes", "/endnotes", "/comments"})
                story = story ||
                        (rel.type.size() >= kind.size() &&
                         rel.type.compare(rel.type.size() - kind.size(), kind.size(), kind) == 0);
            if (rel.external || !story) continue;
            const std::string part = ResolveTarget(m_main, rel.target);
            pugi::xml_document doc;
            if (!LoadPart(m_target, part, doc)) continue;
            PinParagraphs(doc.document_element(), Ns::FromRoot(doc.document_element()), style);
            m_target.SetPart(part, Serialize(doc));
        }
    }

    // The body with its own page: its last section properties end its last paragraph, so
    // that the report's blocks after it keep the template's page. The rest of the source
    // part goes.
    void CopyBody(InsertionPoint& at) {
        pugi::xml_node sbody = m_sroot.child(Q(m_sns, "body").c_str());
        pugi::xml_node lastSection;
        for (pugi::xml_node child = sbody.first_child(); child;) {
            pugi::xml_node next = child.next_sibling();
            if (!IsW(child, m_sns, "sectPr"))
                m_inserted.push_back(at.container.insert_move_before(child, at.tail));
            else if (!lastSection)
                lastSection = child;
            child = next;
        }
        EndWithSection(at, lastSection);
        m_doc.remove_child(m_holder);
        m_holder = m_sroot = pugi::xml_node();
    }

    // Section properties of the document that the report can keep: its page, margins,
    // columns and grid; the header and footer stay the report's, and so do the page numbers.
    static void KeepPageOnly(pugi::xml_node sect, const Ns& sns) {
        std::vector<pugi::xml_node> drop;
        for (pugi::xml_node c = sect.first_child(); c; c = c.next_sibling()) {
            const char* local = LocalIn(c, sns.w);
            if (c.type() != pugi::node_element) continue;
            if (!local) {
                drop.push_back(c);  // extensions refer to parts that do not come along
                continue;
            }
            for (const char* name : {"headerReference", "footerReference", "titlePg", "pgNumType",
                                     "printerSettings", "sectPrChange", "formProt"})
                if (!std::strcmp(local, name)) drop.push_back(c);
        }
        for (pugi::xml_node n : drop) sect.remove_child(n);
        for (pugi::xml_attribute a = sect.first_attribute(); a;) {
            pugi::xml_attribute next = a.next_attribute();
            if (std::strncmp(a.name(), sns.w.c_str(), sns.w.size()) != 0) sect.remove_attribute(a);
            a = next;
        }
    }

    // The body's last paragraph takes its last section properties (a body ending in a table
    // gets an empty paragraph for them). A document without any is given the report's page
    // without its grid, as a reader lays such a document out without one.
    void EndWithSection(InsertionPoint& at, pugi::xml_node section) {
        pugi::xml_document made;
        if (!section) {
            pugi::xml_node own =
                m_root.child(Q(m_ns, "body").c_str()).child(Q(m_ns, "sectPr").c_str());
            section = made.append_child(Q(m_sns, "sectPr").c_str());
            for (const char* local : {"pgSz", "pgMar", "cols"})
                if (pugi::xml_node c = own.child(Q(m_ns, local).c_str())) {
                    pugi::xml_node copy = section.append_child(Q(m_sns, local).c_str());
                    for (pugi::xml_attribute a = c.first_attribute(); a; a = a.next_attribute())
                        if (const char* name = AfterPrefix(a.name(), m_ns.w))
                            copy.append_attribute((m_sns.w + name).c_str()) = a.value();
                }
        }
        pugi::xml_node last = m_inserted.empty() ? pugi::xml_node() : m_inserted.back();
        pugi::xml_node pPr =
            IsW(last, m_sns, "p") ? last.child(Q(m_sns, "pPr").c_str()) : pugi::xml_node();
        if (!IsW(last, m_sns, "p") || (pPr && pPr.child(Q(m_sns, "sectPr").c_str()))) {
            last = at.container.insert_child_before(Q(m_sns, "p").c_str(), at.tail);
            m_inserted.push_back(last);
        }
        pPr = EnsureFirstChild(last, Q(m_sns, "pPr"));
        pugi::xml_node sect = InsertRanked(pPr, m_sns, "sectPr", ParagraphPropertyRank);
        for (pugi::xml_node c = section.first_child(); c; c = c.next_sibling()) sect.append_copy(c);
        for (pugi::xml_attribute a = section.first_attribute(); a; a = a.next_attribute())
            sect.append_attribute(a.name()) = a.value();
    }

    // The source's notes (or comments) by id. A part that is missing or cannot be parsed
    // gives none: the references to it are then dropped with nothing else.
    void LoadNotes(NotesPart& notes) {
        if (&notes == &m_footnotes) notes.kind = &kFootnotes;
        if (&notes == &m_endnotes) notes.kind = &kEndnotes;
        if (&notes == &m_comments) notes.kind = &kComments;
        notes.sourcePart = RelTarget(m_body.sourceRels, m_smain, notes.kind->relSuffix);
        if (notes.sourcePart.empty() || !LoadPart(m_source, notes.sourcePart, notes.sdoc)) return;
        pugi::xml_node root = notes.sdoc.document_element();
        notes.sns = Ns::FromRoot(root);
        for (pugi::xml_node item : Named(root, Q(notes.sns, notes.kind->item))) {
            // Separators belong to the part, not to a reference.
            const std::string type = item.attribute(Q(notes.sns, "type").c_str()).value();
            if (!type.empty() && type != "normal") continue;
            notes.items.emplace(item.attribute(Q(notes.sns, "id").c_str()).value(), item);
        }
    }

    // The target's part for these notes, made (with its relationship, content type and the
    // separators notes need) when the target has none.
    bool PrepareTargetNotes(NotesPart& notes) {
        if (notes.troot) return true;
        if (notes.targetFailed) return false;
        const NoteKind& kind = *notes.kind;
        pugi::xml_node sroot = notes.sdoc.document_element();
        std::string part = RelTarget(m_body.targetRels, m_main, kind.relSuffix);
        if (!part.empty() && m_target.Has(part)) {
            if (!LoadPart(m_target, part, notes.tdoc)) {
                notes.targetFailed = true;
                return false;
            }
            notes.troot = notes.tdoc.document_element();
            Ns tns = Ns::FromRoot(notes.troot);
            DeclareNamespaces(notes.troot, tns, sroot, notes.sns);
            for (pugi::xml_node item : Named(notes.troot, Q(tns, kind.item)))
                notes.nextId = std::max(notes.nextId,
                                        ToLong(item.attribute(Q(tns, "id").c_str()).value()) + 1);
        } else {
            part = kind.part;
            for (int i = 1; m_target.Has(part); ++i)
                part = std::string(kind.part).insert(std::strlen(kind.part) - 4, std::to_string(i));
            notes.troot = notes.tdoc.append_child(Q(notes.sns, kind.root).c_str());
            for (pugi::xml_attribute a : sroot.attributes())
                notes.troot.append_attribute(a.name()) = a.value();
            if (kind.settingsPr) {
                AppendSeparator(notes, "separator", "-1");
                AppendSeparator(notes, "continuationSeparator", "0");
                DeclareSeparators(kind);
            }
            m_body.targetRels.push_back(
                {m_body.FreeId(), kind.relType, ResolveRelative(m_main, part), false});
            pugi::xml_node o = m_ttypes.document_element().append_child("Override");
            o.append_attribute("PartName") = ("/" + part).c_str();
            o.append_attribute("ContentType") = kind.contentType;
        }
        if (kind.settingsPr) notes.nextId = std::max(notes.nextId, 1L);
        notes.link.Init(m_source, notes.sourcePart, m_target, part);
        return true;
    }

    void AppendSeparator(NotesPart& notes, const char* type, const char* id) {
        const Ns& ns = notes.sns;
        pugi::xml_node item = notes.troot.append_child(Q(ns, notes.kind->item).c_str());
        item.append_attribute(Q(ns, "type").c_str()) = type;
        item.append_attribute(Q(ns, "id").c_str()) = id;
        pugi::xml_node p = item.append_child(Q(ns, "p").c_str());
        pugi::xml_node spacing =
            p.append_child(Q(ns, "pPr").c_str()).append_child(Q(ns, "spacing").c_str());
        spacing.append_attribute(Q(ns, "after").c_str()) = "0";
        spacing.append_attribute(Q(ns, "line").c_str()) = "240";
        spacing.append_attribute(Q(ns, "lineRule").c_str()) = "auto";
        p.append_child(Q(ns, "r").c_str()).append_child(Q(ns, type).c_str());
    }

    // Word names the separators of a notes part in the settings.
    void DeclareSeparators(const NoteKind& kind) {
        const std::string part = RelTarget(m_body.targetRels, m_main, "/settings");
        pugi::xml_document settings;
        if (part.empty() || !LoadPart(m_target, part, settings)) return;
        pugi::xml_node root = settings.document_element();
        Ns ns = Ns::FromRoot(root);
        if (root.child(Q(ns, kind.settingsPr).c_str())) return;
        // In the schema's order: w:footnotePr, then w:endnotePr, then the rest.
        pugi::xml_node before;
        if (kind.settingsPr == kFootnotes.settingsPr)
            before = root.child(Q(ns, kEndnotes.settingsPr).c_str());
        for (pugi::xml_node c = root.first_child(); c && !before; c = c.next_sibling()) {
            if (c.type() == pugi::node_element && !std::strcmp(LocalName(c), "mathPr")) before = c;
            for (const char* after : kAfterNotePr)
                if (IsW(c, ns, after)) before = c;
        }
        pugi::xml_node pr = before
                                ? root.insert_child_before(Q(ns, kind.settingsPr).c_str(), before)
                                : root.append_child(Q(ns, kind.settingsPr).c_str());
        for (const char* id : {"-1", "0"})
            pr.append_child(Q(ns, kind.item).c_str()).append_attribute(Q(ns, "id").c_str()) = id;
        m_target.SetPart(part, Serialize(settings));
    }

    // A relationship target for `part` as seen from `from`'s folder.
    static std::string ResolveRelative(const std::string& from, const std::string& part) {
        const std::size_t slash = from.rfind('/');
        const std::string folder = slash == std::string::npos ? "" : from.substr(0, slash + 1);
        return part.compare(0, folder.size(), folder) == 0 ? part.substr(folder.size())
                                                           : "/" + part;
    }

    // The target id of the source's note `id`, copying the note on its first reference;
    // empty when the source has no such note.
    std::string MapNote(NotesPart& notes, const std::string& id) {
        if (auto it = notes.ids.find(id); it != notes.ids.end()) return it->second;
        auto item = notes.items.find(id);
        if (item == notes.items.end() || !PrepareTargetNotes(notes)) return {};
        const std::string newId = std::to_string(notes.nextId++);
        pugi::xml_node copy = notes.troot.append_copy(item->second);
        copy.attribute(Q(notes.sns, "id").c_str()) = newId.c_str();
        notes.ids.emplace(id, newId);
        m_pending.push_back({copy, &notes});
        return newId;
    }

    void FinishNotes(NotesPart& notes) {
        if (!notes.troot) return;
        m_target.SetPart(notes.link.targetPart, Serialize(notes.tdoc));
        if (notes.link.changed)
            WriteRelationships(m_target, notes.link.targetPart, notes.link.targetRels);
        if (notes.kind->settingsPr) CarryNoteNumbering(*notes.kind);
    }

    // How the document numbers its notes (roman endnotes, numbering restarted per page):
    // from its last section, else its settings, into the target's last section, which
    // holds no notes of its own.
    void CarryNoteNumbering(const NoteKind& kind) {
        const char* pr = kind.settingsPr;
        pugi::xml_node tsect =
            m_root.child(Q(m_ns, "body").c_str()).child(Q(m_ns, "sectPr").c_str());
        if (!tsect || tsect.child(Q(m_ns, pr).c_str())) return;
        pugi::xml_node source = m_sroot.child(Q(m_sns, "body").c_str())
                                    .child(Q(m_sns, "sectPr").c_str())
                                    .child(Q(m_sns, pr).c_str());
        pugi::xml_document settings;
        Ns setNs = m_sns;
        if (!source) {
            const std::string part = RelTarget(m_body.sourceRels, m_smain, "/settings");
            if (part.empty() || !LoadPart(m_source, part, settings)) return;
            setNs = Ns::FromRoot(settings.document_element());
            source = settings.document_element().child(Q(setNs, pr).c_str());
        }
        if (!source) return;
        // The section's note properties, in their order, after the header and footer
        // references (and w:footnotePr before w:endnotePr).
        pugi::xml_node after;
        for (pugi::xml_node c = tsect.first_child(); c; c = c.next_sibling())
            if (IsW(c, m_ns, "headerReference") || IsW(c, m_ns, "footerReference") ||
                IsW(c, m_ns, kFootnotes.settingsPr))
                after = c;
        pugi::xml_node copy = after ? tsect.insert_child_after(Q(m_ns, pr).c_str(), after)
                                    : tsect.prepend_child(Q(m_ns, pr).c_str());
        for (const char* local : {"pos", "numFmt", "numStart", "numRestart"})
            if (pugi::xml_node n = source.child(Q(setNs, local).c_str())) copy.append_copy(n);
        if (!copy.first_child()) tsect.remove_child(copy);
    }

    // The target relationship id for the source's `oldId` in `link`, copying the part it
    // names; empty when the source has no such relationship or its part is missing.
    std::string MapRelationship(PartLink& link, const std::string& oldId) {
        if (auto it = link.mapped.find(oldId); it != link.mapped.end()) return it->second;
        auto src = link.sourceIndex.find(oldId);
        if (src == link.sourceIndex.end()) return {};
        const Relationship& rel = link.sourceRels[src->second];
        Relationship copy = rel;
        copy.id = link.FreeId();
        if (!rel.external) {
            std::string part = m_copier->Copy(ResolveTarget(link.sourcePart, rel.target));
            if (part.empty()) return {};
            copy.target = "/" + part;
        }
        std::string id = copy.id;
        link.targetRels.push_back(std::move(copy));
        link.changed = true;
        link.mapped.emplace(oldId, id);
        return id;
    }

    // The highest bookmark and drawing ids and the bookmark names of the target, before the
    // body comes in.
    void ScanTarget() {
        pugi::xml_node body = m_root.child(Q(m_ns, "body").c_str());
        std::vector<pugi::xml_node> stack{body};
        while (!stack.empty()) {
            pugi::xml_node node = stack.back();
            stack.pop_back();
            if (IsW(node, m_ns, "bookmarkStart")) {
                m_maxBookmark =
                    std::max(m_maxBookmark, ToLong(node.attribute(Q(m_ns, "id").c_str()).value()));
                m_bookmarkNames.insert(node.attribute(Q(m_ns, "name").c_str()).value());
            }
            if (!std::strcmp(LocalName(node), "docPr"))
                m_maxDocPr = std::max(m_maxDocPr, ToLong(node.attribute("id").value()));
            for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling())
                if (c.type() == pugi::node_element) stack.push_back(c);
        }
    }

    // The notes part a reference element points into, or null.
    NotesPart* NotesFor(const char* local) {
        if (!std::strcmp(local, "footnoteReference")) return &m_footnotes;
        if (!std::strcmp(local, "endnoteReference")) return &m_endnotes;
        if (!std::strcmp(local, "commentReference") || !std::strcmp(local, "commentRangeStart") ||
            !std::strcmp(local, "commentRangeEnd"))
            return &m_comments;
        return nullptr;
    }

    // The qualified names the rewrite looks up, made once per prefix set.
    struct RewriteNames {
        const Ns* ns = nullptr;
        std::string id, val, name, pPr, pStyle, tblPr, tblStyle;
    };
    const RewriteNames& NamesFor(const Ns& ns) {
        if (m_names.ns != &ns) {
            m_names = {&ns,          Q(ns, "id"),     Q(ns, "val"),   Q(ns, "name"),
                       Q(ns, "pPr"), Q(ns, "pStyle"), Q(ns, "tblPr"), Q(ns, "tblStyle")};
        }
        return m_names;
    }

    // Styles, lists, notes, relationships, bookmarks and drawing ids of one copied story
    // follow the ids they got in the target; its section properties stay behind.
    void RewriteStory(pugi::xml_node top, const Ns& sns, PartLink& link) {
        const std::string& relPrefix = sns.r;
        const RewriteNames& names = NamesFor(sns);
        std::vector<pugi::xml_node>& stack = m_stack;
        std::vector<pugi::xml_node>& remove = m_remove;
        stack.assign(1, top);
        remove.clear();
        while (!stack.empty()) {
            pugi::xml_node node = stack.back();
            stack.pop_back();
            // Only elements are stacked, but a story's top may be text between paragraphs.
            if (node.type() != pugi::node_element) continue;
            const char* name = node.name();
            const char* local = AfterPrefix(name, sns.w);
            switch (local ? ClassifyReference(local) : RefKind::Other) {
                case RefKind::Section:
                    // A section break of the body stays where it stands, with its page;
                    // anywhere else (a table cell, a note) section properties have no place.
                    if (&link == &m_body && IsW(node.parent(), sns, "pPr") &&
                        node.parent().parent().parent() == m_root.child(Q(m_ns, "body").c_str()))
                        KeepPageOnly(node, sns);
                    else
                        remove.push_back(node);
                    continue;
                case RefKind::Note: {
                    pugi::xml_attribute id = node.attribute(names.id.c_str());
                    const std::string mapped = MapNote(*NotesFor(local), id.value());
                    if (mapped.empty()) {
                        remove.push_back(node);  // a note the document does not have
                        continue;
                    }
                    id = mapped.c_str();
                    break;
                }
                case RefKind::Paragraph:
                    if (!m_styles.defaultParagraph.empty() &&
                        !node.child(names.pPr.c_str()).child(names.pStyle.c_str()))
                        m_unstyledParagraphs.push_back({node, &sns});
                    break;
                case RefKind::Table:
                    if (!node.child(names.tblPr.c_str()).child(names.tblStyle.c_str()))
                        m_unstyledTables.push_back({node, &sns});
                    break;
                case RefKind::Fonts:
                    m_theme.Resolve(node, sns);
                    break;
                case RefKind::Style: {
                    pugi::xml_attribute v = node.attribute(names.val.c_str());
                    if (auto it = m_styles.ids.find(v.value()); it != m_styles.ids.end()) {
                        v = it->second.c_str();
                        break;
                    }
                    // A style the document does not define left its text in the defaults;
                    // named here it would take the report's own style of that name.
                    const std::string* fallback = local[0] == 'p'   ? &m_styles.defaultParagraph
                                                  : local[0] == 't' ? &m_styles.defaultTable
                                                                    : nullptr;
                    if (fallback == nullptr || fallback->empty()) {
                        remove.push_back(node);
                        continue;
                    }
                    v = fallback->c_str();
                    break;
                }
                case RefKind::NumId:
                    if (IsW(node.parent(), sns, "numPr")) {
                        pugi::xml_attribute v = node.attribute(names.val.c_str());
                        auto it = m_numIds.find(v.value());
                        if (it != m_numIds.end()) v = it->second.c_str();
                    }
                    break;
                case RefKind::BookmarkStart:
                case RefKind::BookmarkEnd: {
                    pugi::xml_attribute id = node.attribute(names.id.c_str());
                    std::string old = id.value();
                    if (local[8] == 'S') {  // bookmarkStart
                        if (m_bookmarkNames.count(node.attribute(names.name.c_str()).value())) {
                            m_droppedBookmarks.insert(old);
                            remove.push_back(node);
                            continue;
                        }
                    } else if (m_droppedBookmarks.count(old)) {
                        remove.push_back(node);
                        continue;
                    }
                    id = std::to_string(ToLong(old.c_str()) + m_maxBookmark + 1).c_str();
                    break;
                }
                case RefKind::Other:
                    break;
            }
            if (const char* wp = AfterPrefix(name, sns.wp); wp && !std::strcmp(wp, "docPr"))
                node.attribute("id") = std::to_string(++m_maxDocPr).c_str();
            if (!relPrefix.empty()) {
                for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
                    if (StartsWith(a.name(), relPrefix)) {
                        std::string mapped = MapRelationship(link, a.value());
                        a = mapped.c_str();
                    }
                }
            }
            // Children last to first, so that notes are numbered in the order of the text.
            for (pugi::xml_node c = node.last_child(); c; c = c.previous_sibling())
                if (c.type() == pugi::node_element) stack.push_back(c);
        }
        // Ends of dropped bookmarks whose starts came later (overlapping ranges).
        for (pugi::xml_node n : remove) n.parent().remove_child(n);
    }

    void RewriteReferences() {
        PartCopier copier(m_target, m_source, m_ttypes, m_stypes);
        m_copier = &copier;
        std::vector<std::pair<pugi::xml_node, const Ns*>> stories;
        for (pugi::xml_node top : m_inserted) {
            RewriteStory(top, m_sns, m_body);
            stories.push_back({top, &m_sns});
        }
        // Notes copied for the body's references, and anything they refer to in turn.
        while (!m_pending.empty()) {
            auto [node, notes] = m_pending.back();
            m_pending.pop_back();
            RewriteStory(node, notes->sns, notes->link);
            stories.push_back({node, &notes->sns});
        }
        m_copier = nullptr;
        // Text that named no style was in the document's defaults: it is given the document's
        // default style, which now carries them (unless that style is the default now).
        if (!m_styles.defaultParagraph.empty()) {
            for (auto [p, ns] : m_unstyledParagraphs) {
                pugi::xml_node pPr = EnsureFirstChild(p, Q(*ns, "pPr"));
                pPr.prepend_child(Q(*ns, "pStyle").c_str())
                    .append_attribute(Q(*ns, "val").c_str()) = m_styles.defaultParagraph.c_str();
            }
        }
        if (!m_styles.defaultTable.empty()) {
            for (auto [t, ns] : m_unstyledTables) {
                pugi::xml_node tblPr = EnsureFirstChild(t, Q(*ns, "tblPr"));
                tblPr.prepend_child(Q(*ns, "tblStyle").c_str())
                    .append_attribute(Q(*ns, "val").c_str()) = m_styles.defaultTable.c_str();
            }
        }
        if (m_droppedBookmarks.empty()) return;
        for (auto [top, ns] : stories) {
            std::vector<pugi::xml_node> stack{top};
            std::vector<pugi::xml_node> remove;
            while (!stack.empty()) {
                pugi::xml_node node = stack.back();
                stack.pop_back();
                if (IsW(node, *ns, "bookmarkEnd") &&
                    m_droppedBookmarks.count(std::to_string(
                        ToLong(node.attribute(Q(*ns, "id").c_str()).value()) - m_maxBookmark - 1)))
                    remove.push_back(node);
                for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling())
                    if (c.type() == pugi::node_element) stack.push_back(c);
            }
            for (pugi::xml_node n : remove) n.parent().remove_child(n);
        }
    }

    Package& m_target;
    const std::string& m_main;
    pugi::xml_document& m_doc;
    const Package& m_source;
    const ParagraphColour* m_colour;
    pugi::xml_node m_root;
    Ns m_ns;

    std::string m_smain;
    pugi::xml_node m_holder;  // beside the target's root: the source part until its body moved
    ParsedPart* m_sourceStyles;
    pugi::xml_node m_sroot;
    Ns m_sns;

    PartLink m_body;
    pugi::xml_document m_ttypes, m_stypes;
    ThemeFonts m_theme;
    StylesMerge m_styles;
    IdMap m_numIds;
    NotesPart m_footnotes, m_endnotes, m_comments;
    std::vector<pugi::xml_node> m_inserted;
    std::vector<std::pair<pugi::xml_node, NotesPart*>> m_pending;  // copied, not yet rewritten
    std::vector<std::pair<pugi::xml_node, const Ns*>> m_unstyledParagraphs, m_unstyledTables;
    PartCopier* m_copier = nullptr;
    RewriteNames m_names;
    std::vector<pugi::xml_node> m_stack, m_remove;  // reused by every RewriteStory

    long m_maxBookmark = 0, m_maxDocPr = 0;
    std::unordered_set<std::string> m_bookmarkNames, m_droppedBookmarks;
};

}  // namespace

Status InsertAtBookmark(Package& package, const std::string& bookmark,
                        const std::vector<WString>& lines, const Package* insert) {
    std::vector<BodyBlock> blocks;
    blocks.reserve(lines.size());
    for (const WString& line : lines) blocks.push_back(BodyBlock::Line(line));
    return InsertBlocksAtBookmark(package, bookmark, blocks, insert);
}

namespace {

// An empty tail after the blocks typed at the end would take a line of its own, and a page of
// its own when the blocks end at the foot of one: it is given no height.
void CollapseEmptyTail(pugi::xml_node tail, const Ns& ns) {
    for (const char* kind : {"t", "drawing", "object", "pict", "tab", "br", "sym", "fldChar"}) {
        if (tail.select_node((".//" + Q(ns, kind)).c_str())) return;
    }
    pugi::xml_node pPr = EnsureFirstChild(tail, Q(ns, "pPr"));
    for (const char* kind : {"snapToGrid", "spacing", "rPr"}) {
        while (pugi::xml_node n = pPr.child(Q(ns, kind).c_str())) pPr.remove_child(n);
    }
    InsertRanked(pPr, ns, "snapToGrid", ParagraphPropertyRank)
        .append_attribute(Q(ns, "val").c_str()) = "0";
    pugi::xml_node spacing = InsertRanked(pPr, ns, "spacing", ParagraphPropertyRank);
    spacing.append_attribute(Q(ns, "before").c_str()) = "0";
    spacing.append_attribute(Q(ns, "after").c_str()) = "0";
    spacing.append_attribute(Q(ns, "line").c_str()) = "20";
    spacing.append_attribute(Q(ns, "lineRule").c_str()) = "exact";
    pugi::xml_node rPr = InsertRanked(pPr, ns, "rPr", ParagraphPropertyRank);
    for (const char* kind : {"sz", "szCs"})
        rPr.append_child(Q(ns, kind).c_str()).append_attribute(Q(ns, "val").c_str()) = "2";
}

// Better still, an empty tail goes into the paragraph before it (a chart's, at the foot of a
// page, leaves no room even for a line of no height); one that ends a section stays.
bool MergeEmptyTail(pugi::xml_node tail, const Ns& ns) {
    for (const char* kind : {"t", "drawing", "object", "pict", "tab", "br", "sym", "fldChar"}) {
        if (tail.select_node((".//" + Q(ns, kind)).c_str())) return false;
    }
    if (tail.child(Q(ns, "pPr").c_str()).child(Q(ns, "sectPr").c_str())) return false;
    pugi::xml_node before = tail.previous_sibling();
    while (before && before.type() != pugi::node_element) before = before.previous_sibling();
    if (!IsW(before, ns, "p") || before.child(Q(ns, "pPr").c_str()).child(Q(ns, "sectPr").c_str()))
        return false;
    for (pugi::xml_node n = tail.first_child(); n;) {
        pugi::xml_node next = n.next_sibling();
        if (n.type() == pugi::node_element && !IsW(n, ns, "pPr")) before.append_move(n);
        n = next;
    }
    tail.parent().remove_child(tail);
    return true;
}

}  // namespace

Status InsertBlocksAtBookmark(Package& package, const std::string& bookmark,
                              const std::vector<BodyBlock>& blocks, const Package* insert,
                              const std::vector<BodyBlock>* after, const ParagraphColour* colour,
                              ParsedPart* insertMain, ParsedPart* insertStyles) {
    // Whatever happens below, the trees are spent: what they held may have moved.
    struct Spent {
        ParsedPart* parts[2];
        ~Spent() {
            for (ParsedPart* part : parts)
                if (part) part->Release();
        }
    } spent{{insertMain, insertStyles}};
    const std::string main = package.MainPartName();
    if (main.empty()) return Status::Failure("");
    if (insertMain && (!insert || !insertMain->doc.document_element() ||
                       insertMain->name != insert->MainPartName()))
        insertMain = nullptr;
    const std::size_t insertSize = insertMain ? insertMain->buffer.size() : 0;
    pugi::xml_document own;
    pugi::xml_node holder;
    if (insertMain) {
        Status adopted;
        holder = AdoptPart(package, main, *insertMain, adopted);
        if (!adopted) return adopted;
    } else if (Status loaded = LoadPart(package, main, own); !loaded) {
        return loaded;
    }
    pugi::xml_document& doc = insertMain ? insertMain->doc : own;
    pugi::xml_node root = doc.document_element();
    Ns ns = Ns::FromRoot(root);
    InsertionPoint at;
    if (Status found = FindAndSplitParagraph(root.child(Q(ns, "body").c_str()), ns, bookmark, at);
        !found)
        return found;
    if (Status typed = TypeLines(at, root, ns, blocks); !typed) return typed;
    std::string pinned;
    if (insert) {
        BodyImport import(package, main, doc, *insert, colour, holder, insertStyles);
        if (Status imported = import.Run(at); !imported) return imported;
        pinned = import.PinnedStyle();
    }
    pugi::xml_node last = at.tail.previous_sibling();
    if (after != nullptr) {
        if (Status typed = TypeLines(at, root, ns, *after, true); !typed) return typed;
    }
    if (!pinned.empty()) {
        // What follows the inserted body is the report's own and keeps the report's style.
        for (pugi::xml_node n = last ? last.next_sibling() : at.container.first_child(); n;
             n = n.next_sibling())
            BodyImport::PinParagraphs(n, ns, pinned);
    }
    if (after != nullptr && !after->empty() && !MergeEmptyTail(at.tail, ns))
        CollapseEmptyTail(at.tail, ns);
    // About the template's main part and the inserted one together.
    std::size_t expected = package.Part(main) ? package.Part(main)->size() : 0;
    if (insertMain != nullptr) {
        expected += insertSize + insertSize / 8;
    } else if (insert != nullptr) {
        const std::string* inserted = insert->Part(insert->MainPartName());
        if (inserted) expected += inserted->size() + inserted->size() / 8;
    }
    package.SetPart(main, Serialize(doc, expected));
    return {};
}

}  // namespace orvanta::word

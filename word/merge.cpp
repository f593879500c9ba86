// The body merge: at a bookmark of the template, the paragraph is split, the report's lines
// are typed, the other document's body is imported with what it refers to (styles, numbering,
// media, links), and the relationships of the main part are written anew.
#include <algorithm>
#include <cstring>
#include <set>
#include <sstream>
#include <unordered_map>
#include <unordered_set>

#include <pugixml.hpp>

#include "word/edit_xml.h"
#include "word/editor.h"
#include "word/merge_definitions.h"
#include "word/part_copier.h"
#include "word/relationships.h"
#include "word/story.h"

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
bool FindAndSplitParagraph(pugi::xml_node body, const Ns& ns, const std::string& bookmark,
                           InsertionPoint& at, std::string* error) {
    pugi::xml_node mark = FindBookmark(body, ns, bookmark);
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
    return true;
}

// The first line goes into the bookmark's paragraph, each further one into a paragraph of the
// same formatting before the tail; a block of body XML goes before the tail as it is.
bool TypeLines(InsertionPoint& at, pugi::xml_node root, const Ns& ns,
               const std::vector<BodyBlock>& blocks, std::string* error, bool firstInOwn = false) {
    static constexpr std::pair<const char*, const char*> kBlockNs[] = {
        {"xmlns:w", kWordNs},
        {"xmlns:r", kRelNs},
        {"xmlns:wp", "http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing"},
        {"xmlns:a", "http://schemas.openxmlformats.org/drawingml/2006/main"},
        {"xmlns:c", "http://schemas.openxmlformats.org/drawingml/2006/chart"}};
    bool declared = false;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (!blocks[i].xml.empty()) {
            if (ns.w != "w:") {
                SetError(error, "the template's main part does not use the w: prefix");
                return false;
            }
            std::string wrapped = "<blocks";
            for (const auto& [name, uri] : kBlockNs)
                wrapped += std::string(" ") + name + "=\"" + uri + "\"";
            wrapped += ">" + blocks[i].xml + "</blocks>";
            pugi::xml_document fragment;
            if (!fragment.load_buffer(wrapped.data(), wrapped.size(), kParseOptions)) {
                SetError(error, "a report block is not well-formed XML");
                return false;
            }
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
        AppendTextRuns(p, ns, at.rPr, blocks[i].text);
    }
    return true;
}

// Brings the body of `source` in before the tail, with everything its markup refers to.
class BodyImport {
public:
    BodyImport(Package& target, const std::string& main, pugi::xml_document& doc,
               const Package& source)
        : m_target(target), m_main(main), m_doc(doc), m_source(source) {}

    bool Run(InsertionPoint& at, std::string* error) {
        m_root = m_doc.document_element();
        m_ns = Ns::FromRoot(m_root);
        if (!LoadSource(error)) return false;
        DeclareNamespaces();
        m_trels = ReadRelationships(m_target, m_main);
        m_srels = ReadRelationships(m_source, m_smain);
        if (!LoadPart(m_target, kContentTypesPart, m_ttypes, error) ||
            !LoadPart(m_source, kContentTypesPart, m_stypes, error))
            return false;
        NumberingMerge numbering;
        if (!MergeNumbering(m_target, m_main, m_trels, m_ttypes, m_ns, m_source, m_smain, m_srels,
                            numbering, error))
            return false;
        m_styleIds = MergeStyles(m_target, RelTarget(m_trels, m_main, "/styles"), m_source,
                                 RelTarget(m_srels, m_smain, "/styles"), numbering.numIds);
        FinishNumbering(m_target, m_ns, m_styleIds, numbering);
        m_numIds = std::move(numbering.numIds);
        CopyBody(at);
        RewriteReferences();
        WriteRelationships(m_target, m_main, m_trels);
        m_target.SetPart(kContentTypesPart, Serialize(m_ttypes));
        return true;
    }

private:
    bool LoadSource(std::string* error) {
        m_smain = m_source.MainPartName();
        if (m_smain.empty() || !LoadPart(m_source, m_smain, m_sdoc, error)) return false;
        m_sroot = m_sdoc.document_element();
        m_sns = Ns::FromRoot(m_sroot);
        return true;
    }

    // Namespace declarations and ignorable prefixes of the inserted content that the target
    // lacks.
    void DeclareNamespaces() {
        for (pugi::xml_attribute a : m_sroot.attributes()) {
            if (std::strncmp(a.name(), "xmlns:", 6)) continue;
            if (!m_root.attribute(a.name())) m_root.append_attribute(a.name()) = a.value();
        }
        const std::string ignorableName = m_ns.mc + "Ignorable";
        std::string ignorable = m_root.attribute(ignorableName.c_str()).value();
        std::string sIgnorable = m_sroot.attribute((m_sns.mc + "Ignorable").c_str()).value();
        if (sIgnorable.empty()) return;
        std::set<std::string> have;
        std::istringstream mine(ignorable);
        for (std::string m; mine >> m;) have.insert(m);
        std::istringstream tokens(sIgnorable);
        for (std::string token; tokens >> token;)
            if (!have.count(token)) ignorable += (ignorable.empty() ? "" : " ") + token;
        if (!m_root.attribute(ignorableName.c_str()))
            m_root.append_attribute(ignorableName.c_str());
        m_root.attribute(ignorableName.c_str()) = ignorable.c_str();
    }

    // The body, less its final section properties.
    void CopyBody(InsertionPoint& at) {
        pugi::xml_node sbody = m_sroot.child(Q(m_sns, "body").c_str());
        for (pugi::xml_node child : sbody.children()) {
            if (IsW(child, m_sns, "sectPr")) continue;
            m_inserted.push_back(at.container.insert_copy_before(child, at.tail));
        }
    }

    // The target relationship id for the source's `oldId`, copying the part it names; empty
    // when the source has no such relationship or its part is missing.
    std::string MapRelationship(PartCopier& copier, const std::string& oldId) {
        if (auto it = m_relIds.find(oldId); it != m_relIds.end()) return it->second;
        auto src = m_srelIndex.find(oldId);
        if (src == m_srelIndex.end()) return {};
        const Relationship& rel = m_srels[src->second];
        std::string newId;
        do newId = "rIdM" + std::to_string(++m_lastRelNumber);
        while (m_usedRelIds.count(newId));
        m_usedRelIds.insert(newId);
        Relationship copy = rel;
        copy.id = newId;
        if (!rel.external) {
            std::string part = copier.Copy(ResolveTarget(m_smain, rel.target));
            if (part.empty()) return {};
            copy.target = "/" + part;
        }
        m_trels.push_back(copy);
        m_relIds[oldId] = newId;
        return newId;
    }

    // The highest bookmark and drawing ids and the bookmark names of the target outside the
    // inserted body.
    void ScanTarget() {
        pugi::xml_node body = m_root.child(Q(m_ns, "body").c_str());
        std::unordered_set<pugi::xml_node_struct*> skip;
        for (pugi::xml_node n : m_inserted) skip.insert(n.internal_object());
        std::vector<pugi::xml_node> stack{body};
        while (!stack.empty()) {
            pugi::xml_node node = stack.back();
            stack.pop_back();
            if (skip.count(node.internal_object())) continue;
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

    // Styles, lists, relationships, bookmarks and drawing ids of the inserted markup follow
    // the ids they got in the target; sections, headers, notes and comments stay behind.
    void RewriteReferences() {
        ScanTarget();
        // A duplicated id names its last relationship.
        for (std::size_t i = 0; i < m_srels.size(); ++i) m_srelIndex[m_srels[i].id] = i;
        for (const Relationship& r : m_trels) m_usedRelIds.insert(r.id);
        PartCopier copier(m_target, m_source, m_ttypes, m_stypes);
        const Ns& sns = m_sns;
        const std::string relPrefix = sns.r;
        std::unordered_set<std::string> droppedBookmarks;
        for (pugi::xml_node top : m_inserted) {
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
                        remove.push_back(node);
                        continue;
                    }
                    if (!std::strcmp(local, "pStyle") || !std::strcmp(local, "rStyle") ||
                        !std::strcmp(local, "tblStyle")) {
                        pugi::xml_attribute v = node.attribute(Q(sns, "val").c_str());
                        auto it = m_styleIds.find(v.value());
                        if (it != m_styleIds.end()) v = it->second.c_str();
                    } else if (!std::strcmp(local, "numId") && IsW(node.parent(), sns, "numPr")) {
                        pugi::xml_attribute v = node.attribute(Q(sns, "val").c_str());
                        auto it = m_numIds.find(v.value());
                        if (it != m_numIds.end()) v = it->second.c_str();
                    } else if (!std::strcmp(local, "bookmarkStart") ||
                               !std::strcmp(local, "bookmarkEnd")) {
                        pugi::xml_attribute id = node.attribute(Q(sns, "id").c_str());
                        std::string old = id.value();
                        if (!std::strcmp(local, "bookmarkStart")) {
                            std::string name = node.attribute(Q(sns, "name").c_str()).value();
                            if (m_bookmarkNames.count(name)) {
                                droppedBookmarks.insert(old);
                                remove.push_back(node);
                                continue;
                            }
                        } else if (droppedBookmarks.count(old)) {
                            remove.push_back(node);
                            continue;
                        }
                        id = std::to_string(ToLong(old.c_str()) + m_maxBookmark + 1).c_str();
                    }
                }
                if (!std::strcmp(LocalName(node), "docPr") && LocalIn(node, sns.wp))
                    node.attribute("id") = std::to_string(++m_maxDocPr).c_str();
                for (pugi::xml_attribute a : node.attributes()) {
                    if (!relPrefix.empty() &&
                        !std::strncmp(a.name(), relPrefix.c_str(), relPrefix.size())) {
                        std::string mapped = MapRelationship(copier, a.value());
                        a = mapped.c_str();
                    }
                }
                for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling())
                    if (c.type() == pugi::node_element) stack.push_back(c);
            }
            // Ends of dropped bookmarks may come before their starts in this order.
            for (pugi::xml_node n : remove) n.parent().remove_child(n);
        }
        if (droppedBookmarks.empty()) return;
        for (pugi::xml_node top : m_inserted) {
            std::vector<pugi::xml_node> stack{top};
            std::vector<pugi::xml_node> remove;
            while (!stack.empty()) {
                pugi::xml_node node = stack.back();
                stack.pop_back();
                if (IsW(node, sns, "bookmarkEnd") &&
                    droppedBookmarks.count(std::to_string(
                        ToLong(node.attribute(Q(sns, "id").c_str()).value()) - m_maxBookmark - 1)))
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
    pugi::xml_node m_root;
    Ns m_ns;

    std::string m_smain;
    pugi::xml_document m_sdoc;
    pugi::xml_node m_sroot;
    Ns m_sns;

    std::vector<Relationship> m_trels, m_srels;
    pugi::xml_document m_ttypes, m_stypes;
    IdMap m_styleIds, m_numIds;
    std::vector<pugi::xml_node> m_inserted;

    std::unordered_map<std::string, std::size_t> m_srelIndex;  // id -> index in m_srels
    IdMap m_relIds;                                            // source id -> target id
    std::unordered_set<std::string> m_usedRelIds;
    long m_lastRelNumber = 0;
    long m_maxBookmark = 0, m_maxDocPr = 0;
    std::unordered_set<std::string> m_bookmarkNames;
};

}  // namespace

bool InsertAtBookmark(Package& package, const std::string& bookmark,
                      const std::vector<WString>& lines, const Package* insert,
                      std::string* error) {
    std::vector<BodyBlock> blocks;
    blocks.reserve(lines.size());
    for (const WString& line : lines) blocks.push_back(BodyBlock::Line(line));
    return InsertBlocksAtBookmark(package, bookmark, blocks, insert, error);
}

bool InsertBlocksAtBookmark(Package& package, const std::string& bookmark,
                            const std::vector<BodyBlock>& blocks, const Package* insert,
                            std::string* error, const std::vector<BodyBlock>* after) {
    const std::string main = package.MainPartName();
    pugi::xml_document doc;
    if (main.empty() || !LoadPart(package, main, doc, error)) return false;
    pugi::xml_node root = doc.document_element();
    Ns ns = Ns::FromRoot(root);
    InsertionPoint at;
    if (!FindAndSplitParagraph(root.child(Q(ns, "body").c_str()), ns, bookmark, at, error))
        return false;
    if (!TypeLines(at, root, ns, blocks, error)) return false;
    if (insert && !BodyImport(package, main, doc, *insert).Run(at, error)) return false;
    if (after != nullptr && !TypeLines(at, root, ns, *after, error, true)) return false;
    package.SetPart(main, Serialize(doc));
    return true;
}

}  // namespace orvanta::word

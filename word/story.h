// The walk over a main story shared by the reader and the editor, so that marking finds the
// very paragraph that reading numbered (internal to the word engine).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "word/docx.h"

namespace orvanta::word {

inline constexpr const char* kWordNs =
    "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
inline constexpr const char* kRelNs =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// Element prefixes ("w:" or "" for a default namespace) as the part's root declares them;
// the conventional prefix when it declares none.
struct Ns {
    std::string w = "w:", wp = "wp:", v = "v:", m = "m:", mc = "mc:", r = "r:";
    static Ns FromRoot(pugi::xml_node root);
};

// The local name when `node` is in the namespace of `prefix`, else nullptr.
const char* LocalIn(pugi::xml_node node, const std::string& prefix);
bool IsW(pugi::xml_node node, const Ns& ns, const char* local);

struct StoryParagraph {
    pugi::xml_node node;  // the w:p, or the w:tr of an end-of-row mark
    bool inTable = false;
    bool endOfRow = false;
};

// Calls `visit` for every paragraph of the story below `container` (w:body, a header's root)
// in Word's order: body paragraphs, cell paragraphs, one end-of-row mark after each row,
// content controls and custom XML opened.
void WalkStory(pugi::xml_node container, const Ns& ns,
               const std::function<void(const StoryParagraph&)>& visit);

// Gathers a paragraph's text and inline shapes; keeps the field state from one paragraph to
// the next, since a field result (a table of contents) may span paragraphs.
class ParagraphTextReader {
public:
    explicit ParagraphTextReader(const Ns& ns) : m_ns(ns) {}
    void Read(const StoryParagraph& paragraph, Paragraph& out);

private:
    void Inline(pugi::xml_node node, Paragraph& out);
    void Run(pugi::xml_node run, Paragraph& out);
    void Math(pugi::xml_node node, Paragraph& out);
    bool InFieldCode() const { return m_codeDepth > 0; }
    void Append(Paragraph& out, const char* utf8);
    void AppendText(Paragraph& out, pugi::xml_node t);
    Ns m_ns;
    std::vector<bool> m_fields;  // per open field: true while in its code part
    int m_codeDepth = 0;
};

// Parses a part after CheckXml; the options keep white-space-only text (xml:space="preserve").
ReadStatus ParseXml(std::string_view xml, pugi::xml_document& doc, const Limits& limits);
// A part parsed in its own buffer: the tree's strings point into `buffer`, so the part is held
// once, not once as read and once more as the parser's copy.
struct ParsedPart {
    std::string name;  // in its package
    std::string buffer;
    pugi::xml_document doc;
    // The tree and its buffer given back (the merge has moved what it needed out of it).
    void Release() {
        doc.reset();
        std::string().swap(buffer);
    }
};
// Parses `part.buffer` into `part.doc` in place, after CheckXml.
ReadStatus ParseXmlInPlace(ParsedPart& part, const Limits& limits);
// The same, appending what it parses to the children of `parent` in parent's document.
ReadStatus ParseXmlInto(std::string_view xml, pugi::xml_node parent, const Limits& limits);
inline constexpr unsigned kParseOptions =
    pugi::parse_default | pugi::parse_ws_pcdata | pugi::parse_declaration;

}  // namespace orvanta::word

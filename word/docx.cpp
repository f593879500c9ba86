// Reading the main story of a WordprocessingML package the way Word's object model presents
// it: paragraphs numbered from 1 in document order, table cells and end-of-row marks counted.
#include "word/docx.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "common/regular_file.h"
#include "common/text.h"
#include "word/package.h"
#include "word/story.h"
#include "word/zip_reader.h"

namespace orvanta::word {

const char* DescribeStatus(ReadStatus status) {
    switch (status) {
        case ReadStatus::Ok:
            return "ok";
        case ReadStatus::CannotOpen:
            return "the file cannot be opened";
        case ReadStatus::NotAPackage:
            return "not a Word package (or damaged)";
        case ReadStatus::Encrypted:
            return "the document is encrypted";
        case ReadStatus::NoMainDocument:
            return "no main document part";
        case ReadStatus::TooLarge:
            return "a part exceeds the size caps";
        case ReadStatus::Malformed:
            return "a part is not well-formed XML";
        case ReadStatus::Refused:
            return "a part declares a DTD or entities";
        case ReadStatus::TooDeep:
            return "a part nests too deeply";
    }
    return "unknown";
}

Ns Ns::FromRoot(pugi::xml_node root) {
    Ns ns;
    struct Binding {
        const char* uri;
        std::string Ns::*field;
    };
    static const Binding kBindings[] = {
        {kWordNs, &Ns::w},
        {"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing", &Ns::wp},
        {"urn:schemas-microsoft-com:vml", &Ns::v},
        {"http://schemas.openxmlformats.org/officeDocument/2006/math", &Ns::m},
        {"http://schemas.openxmlformats.org/markup-compatibility/2006", &Ns::mc},
        {kRelNs, &Ns::r},
    };
    for (pugi::xml_attribute a : root.attributes()) {
        const char* name = a.name();
        std::string prefix;
        if (std::strcmp(name, "xmlns") == 0)
            prefix = "";
        else if (std::strncmp(name, "xmlns:", 6) == 0)
            prefix = std::string(name + 6) + ":";
        else
            continue;
        for (const Binding& b : kBindings)
            if (std::strcmp(a.value(), b.uri) == 0) ns.*(b.field) = prefix;
    }
    return ns;
}

const char* LocalIn(pugi::xml_node node, const std::string& prefix) {
    if (node.type() != pugi::node_element) return nullptr;
    const char* name = node.name();
    if (prefix.empty()) return std::strchr(name, ':') ? nullptr : name;
    if (std::strncmp(name, prefix.data(), prefix.size()) == 0) return name + prefix.size();
    return nullptr;
}

bool IsW(pugi::xml_node node, const Ns& ns, const char* local) {
    const char* l = LocalIn(node, ns.w);
    return l && std::strcmp(l, local) == 0;
}

namespace {

void WalkBlocks(pugi::xml_node container, const Ns& ns, bool inTable,
                const std::function<void(const StoryParagraph&)>& visit);

void WalkRowContent(pugi::xml_node row, const Ns& ns,
                    const std::function<void(const StoryParagraph&)>& visit) {
    for (pugi::xml_node child : row.children()) {
        const char* l = LocalIn(child, ns.w);
        if (!l) continue;
        if (!std::strcmp(l, "tc"))
            WalkBlocks(child, ns, true, visit);
        else if (!std::strcmp(l, "sdt"))
            WalkRowContent(child.child((ns.w + "sdtContent").c_str()), ns, visit);
        else if (!std::strcmp(l, "customXml"))
            WalkRowContent(child, ns, visit);
    }
}

void WalkTableContent(pugi::xml_node table, const Ns& ns,
                      const std::function<void(const StoryParagraph&)>& visit) {
    for (pugi::xml_node child : table.children()) {
        const char* l = LocalIn(child, ns.w);
        if (!l) continue;
        if (!std::strcmp(l, "tr")) {
            WalkRowContent(child, ns, visit);
            visit(StoryParagraph{child, true, true});
        } else if (!std::strcmp(l, "sdt")) {
            WalkTableContent(child.child((ns.w + "sdtContent").c_str()), ns, visit);
        } else if (!std::strcmp(l, "customXml")) {
            WalkTableContent(child, ns, visit);
        }
    }
}

void WalkBlocks(pugi::xml_node container, const Ns& ns, bool inTable,
                const std::function<void(const StoryParagraph&)>& visit) {
    for (pugi::xml_node child : container.children()) {
        const char* l = LocalIn(child, ns.w);
        if (!l) continue;
        if (!std::strcmp(l, "p"))
            visit(StoryParagraph{child, inTable, false});
        else if (!std::strcmp(l, "tbl"))
            WalkTableContent(child, ns, visit);
        else if (!std::strcmp(l, "sdt"))
            WalkBlocks(child.child((ns.w + "sdtContent").c_str()), ns, inTable, visit);
        else if (!std::strcmp(l, "customXml") || !std::strcmp(l, "ins") ||
                 !std::strcmp(l, "moveTo"))
            WalkBlocks(child, ns, inTable, visit);
    }
}

// For w:pict and w:object. A VML shape is inline unless its style positions it absolutely. A
// shape type is only the definition a floating shape refers to, never a shape of its own; an
// object's OLE part (o:OLEObject) follows its shape. Without a VML shape, any other content
// (a w:drawing, a control) is inline, and so is an object that holds nothing.
bool VmlIsInline(pugi::xml_node node, const Ns& ns, bool isObject) {
    bool other = isObject, vml = false;
    for (pugi::xml_node shape : node.children()) {
        if (shape.type() != pugi::node_element) continue;
        const char* l = LocalIn(shape, ns.v);
        if (!l) {
            other = true;
            continue;
        }
        if (!std::strcmp(l, "shapetype")) continue;
        vml = true;
        std::string style = shape.attribute("style").value();
        if (style.find("position:absolute") == std::string::npos) return true;
    }
    return !vml && other;
}

}  // namespace

void WalkStory(pugi::xml_node container, const Ns& ns,
               const std::function<void(const StoryParagraph&)>& visit) {
    WalkBlocks(container, ns, false, visit);
}

namespace {

// Run texts are decoded straight onto the paragraph: the walk spends most of its time here.
// Invalid sequences become U+FFFD, as in Utf8ToWide.
void AppendUtf8(WString& out, const char* s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s);
    while (*p) {
        unsigned char b = *p;
        if (b < 0x80) {
            out.push_back(b);
            ++p;
            continue;
        }
        char32_t cp = 0xFFFD;
        int len = 1;
        if (b >= 0xC2 && b <= 0xDF && (p[1] & 0xC0) == 0x80) {
            cp = ((b & 0x1Fu) << 6) | (p[1] & 0x3Fu);
            len = 2;
        } else if (b >= 0xE0 && b <= 0xEF && (p[1] & 0xC0) == 0x80 && (p[2] & 0xC0) == 0x80) {
            cp = ((b & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
            len = 3;
            if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
        } else if (b >= 0xF0 && b <= 0xF4 && (p[1] & 0xC0) == 0x80 && (p[2] & 0xC0) == 0x80 &&
                   (p[3] & 0xC0) == 0x80) {
            cp = ((b & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) |
                 (p[3] & 0x3Fu);
            len = 4;
            if (cp < 0x10000 || cp > 0x10FFFF) cp = 0xFFFD;
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        p += len;
    }
}

}  // namespace

void ParagraphTextReader::Append(Paragraph& out, const char* utf8) {
    if (InFieldCode() || !*utf8) return;
    AppendUtf8(out.text, utf8);
}

void ParagraphTextReader::AppendText(Paragraph& out, pugi::xml_node t) {
    // All character data of the element: a comment or CDATA section may split it.
    for (pugi::xml_node c = t.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) Append(out, c.value());
}

void ParagraphTextReader::Read(const StoryParagraph& paragraph, Paragraph& out) {
    out.inTable = paragraph.inTable;
    out.endOfRow = paragraph.endOfRow;
    out.hasInlineShape = false;
    out.text.clear();
    if (paragraph.endOfRow) {
        out.text = u"\r\a";
        return;
    }
    Inline(paragraph.node, out);
    out.text.push_back(u'\r');
}

void ParagraphTextReader::Inline(pugi::xml_node node, Paragraph& out) {
    for (pugi::xml_node child : node.children()) {
        if (const char* l = LocalIn(child, m_ns.w)) {
            if (!std::strcmp(l, "r"))
                Run(child, out);
            else if (!std::strcmp(l, "del") || !std::strcmp(l, "moveFrom") ||
                     !std::strcmp(l, "pPr") || !std::strcmp(l, "sdtPr") ||
                     !std::strcmp(l, "sdtEndPr") || !std::strcmp(l, "rPr"))
                continue;  // deleted revisions and properties carry no text of the range
            else
                Inline(child, out);  // hyperlink, ins, moveTo, smartTag, sdt, fldSimple, ...
        } else if (LocalIn(child, m_ns.m)) {
            Math(child, out);
        } else if (const char* l = LocalIn(child, m_ns.mc)) {
            if (!std::strcmp(l, "AlternateContent")) {
                pugi::xml_node choice = child.child((m_ns.mc + "Choice").c_str());
                Inline(choice ? choice : child.child((m_ns.mc + "Fallback").c_str()), out);
            }
        }
    }
}

void ParagraphTextReader::Math(pugi::xml_node node, Paragraph& out) {
    for (pugi::xml_node child : node.children()) {
        if (child.type() != pugi::node_element) continue;
        const char* l = LocalIn(child, m_ns.m);
        if (l && !std::strcmp(l, "t"))
            AppendText(out, child);
        else if (IsW(child, m_ns, "del") || IsW(child, m_ns, "rPr"))
            continue;
        else if (IsW(child, m_ns, "r"))
            Run(child, out);
        else
            Math(child, out);
    }
}

void ParagraphTextReader::Run(pugi::xml_node run, Paragraph& out) {
    for (pugi::xml_node child : run.children()) {
        const char* l = LocalIn(child, m_ns.w);
        if (!l) {
            const char* mcl = LocalIn(child, m_ns.mc);
            if (mcl && !std::strcmp(mcl, "AlternateContent")) {
                pugi::xml_node choice = child.child((m_ns.mc + "Choice").c_str());
                Run(choice ? choice : child.child((m_ns.mc + "Fallback").c_str()), out);
            }
            continue;
        }
        if (!std::strcmp(l, "t")) {
            AppendText(out, child);
        } else if (!std::strcmp(l, "tab") || !std::strcmp(l, "ptab")) {
            if (!InFieldCode()) out.text.push_back(u'\t');
        } else if (!std::strcmp(l, "br")) {
            if (InFieldCode()) continue;
            std::string type = child.attribute((m_ns.w + "type").c_str()).value();
            out.text.push_back(type == "page" ? u'\f' : type == "column" ? u'\x0e' : u'\v');
        } else if (!std::strcmp(l, "cr")) {
            if (!InFieldCode()) out.text.push_back(u'\v');
        } else if (!std::strcmp(l, "noBreakHyphen")) {
            if (!InFieldCode()) out.text.push_back(u'\u2011');
        } else if (!std::strcmp(l, "sym")) {
            if (InFieldCode()) continue;
            unsigned long code =
                std::strtoul(child.attribute((m_ns.w + "char").c_str()).value(), nullptr, 16);
            if (code > 0 && code < 0xD800)
                out.text.push_back(static_cast<char16_t>(code));
            else if (code >= 0xE000 && code <= 0xFFFF)
                out.text.push_back(static_cast<char16_t>(code));
        } else if (!std::strcmp(l, "fldChar")) {
            std::string type = child.attribute((m_ns.w + "fldCharType").c_str()).value();
            if (type == "begin") {
                m_fields.push_back(true);
                ++m_codeDepth;
            } else if (type == "separate") {
                if (!m_fields.empty() && m_fields.back()) {
                    m_fields.back() = false;
                    --m_codeDepth;
                }
            } else if (type == "end") {
                if (!m_fields.empty()) {
                    if (m_fields.back()) --m_codeDepth;
                    m_fields.pop_back();
                }
            }
        } else if (!std::strcmp(l, "drawing")) {
            if (child.child((m_ns.wp + "inline").c_str())) out.hasInlineShape = true;
        } else if (!std::strcmp(l, "pict")) {
            if (VmlIsInline(child, m_ns, false)) out.hasInlineShape = true;
        } else if (!std::strcmp(l, "object")) {
            if (VmlIsInline(child, m_ns, true)) out.hasInlineShape = true;
        } else if (!std::strcmp(l, "ruby")) {
            Inline(child.child((m_ns.w + "rubyBase").c_str()), out);
        }
        // instrText (field code), delText, footnote references, rPr: no text of the range.
    }
}

namespace {

// A part in UTF-16 (allowed by the packaging rules, never written by Word) is brought to UTF-8
// first, so that the gate reads the same markup the parser will.
bool ToUtf8IfUtf16(std::string_view xml, std::string& out) {
    if (xml.size() < 2) return false;
    const auto b0 = static_cast<unsigned char>(xml[0]), b1 = static_cast<unsigned char>(xml[1]);
    bool little;
    if ((b0 == 0xFF && b1 == 0xFE) || (b0 == '<' && b1 == 0))
        little = true;
    else if ((b0 == 0xFE && b1 == 0xFF) || (b0 == 0 && b1 == '<'))
        little = false;
    else
        return false;
    std::size_t start = (b0 == 0xFF || b0 == 0xFE) ? 2 : 0;
    WString wide;
    wide.reserve(xml.size() / 2);
    for (std::size_t i = start; i + 1 < xml.size(); i += 2) {
        const auto lo = static_cast<unsigned char>(xml[i + (little ? 0 : 1)]);
        const auto hi = static_cast<unsigned char>(xml[i + (little ? 1 : 0)]);
        wide.push_back(static_cast<char16_t>(lo | (hi << 8)));
    }
    out = WideToUtf8(wide);
    // The declaration still names UTF-16; the parser is told the encoding instead.
    return true;
}

}  // namespace

ReadStatus ParseXml(std::string_view xml, pugi::xml_document& doc, const Limits& limits) {
    std::string converted;
    pugi::xml_encoding encoding = pugi::encoding_auto;
    if (ToUtf8IfUtf16(xml, converted)) {
        xml = converted;
        encoding = pugi::encoding_utf8;
    }
    ReadStatus gate = CheckXml(xml, limits.maxDepth);
    if (gate != ReadStatus::Ok) return gate;
    pugi::xml_parse_result result =
        doc.load_buffer(xml.data(), xml.size(), kParseOptions, encoding);
    return result ? ReadStatus::Ok : ReadStatus::Malformed;
}

ReadStatus ParseXmlInPlace(ParsedPart& part, const Limits& limits) {
    pugi::xml_encoding encoding = pugi::encoding_auto;
    if (std::string converted; ToUtf8IfUtf16(part.buffer, converted)) {
        part.buffer = std::move(converted);
        encoding = pugi::encoding_utf8;
    }
    ReadStatus gate = CheckXml(part.buffer, limits.maxDepth);
    if (gate != ReadStatus::Ok) return gate;
    pugi::xml_parse_result result = part.doc.load_buffer_inplace(
        part.buffer.data(), part.buffer.size(), kParseOptions, encoding);
    return result ? ReadStatus::Ok : ReadStatus::Malformed;
}

ReadStatus ParseXmlInto(std::string_view xml, pugi::xml_node parent, const Limits& limits) {
    std::string converted;
    pugi::xml_encoding encoding = pugi::encoding_auto;
    if (ToUtf8IfUtf16(xml, converted)) {
        xml = converted;
        encoding = pugi::encoding_utf8;
    }
    ReadStatus gate = CheckXml(xml, limits.maxDepth);
    if (gate != ReadStatus::Ok) return gate;
    // A declaration may only stand at a document's top: below `parent` it is skipped.
    pugi::xml_parse_result result = parent.append_buffer(
        xml.data(), xml.size(), kParseOptions & ~pugi::parse_declaration, encoding);
    return result ? ReadStatus::Ok : ReadStatus::Malformed;
}

std::uint32_t CountCharsNoSpaces(WStringView text) {
    std::uint32_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char16_t c = text[i];
        if (c >= 0x4E00 && c <= 0x9FFF) {  // the common case of a Chinese text, no space among them
            ++count;
            continue;
        }
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) continue;
        if (IsWhiteSpace(c)) continue;
        if (c >= 0xDC00 && c <= 0xDFFF && i > 0 && text[i - 1] >= 0xD800 && text[i - 1] <= 0xDBFF)
            continue;
        if (c == 0xFEFF || c == 0x200B) continue;
        ++count;
    }
    return count;
}

namespace {

// Style id -> outline level of the paragraph styles, with basedOn followed; the default
// paragraph style under the empty id.
class StyleOutlineLevels {
public:
    explicit StyleOutlineLevels(pugi::xml_node root) {
        if (!root) return;
        const Ns ns = Ns::FromRoot(root);
        for (pugi::xml_node style : root.children()) {
            const char* local = LocalIn(style, ns.w);
            if (!local || std::strcmp(local, "style") != 0) continue;
            if (std::strcmp(style.attribute((ns.w + "type").c_str()).value(), "paragraph") != 0)
                continue;
            Entry e;
            const std::string id = style.attribute((ns.w + "styleId").c_str()).value();
            e.basedOn =
                style.child((ns.w + "basedOn").c_str()).attribute((ns.w + "val").c_str()).value();
            pugi::xml_node level =
                style.child((ns.w + "pPr").c_str()).child((ns.w + "outlineLvl").c_str());
            if (level) {
                e.level = ParseLevel(level.attribute((ns.w + "val").c_str()).value());
            } else {
                // Word's built-in headings always carry their level; a style only named so by
                // another writer gets it from the name.
                const std::string name = AsciiLower(
                    style.child((ns.w + "name").c_str()).attribute((ns.w + "val").c_str()).value());
                if (name.size() == 9 && name.rfind("heading ", 0) == 0 && name[8] >= '1' &&
                    name[8] <= '9') {
                    e.level = static_cast<std::int8_t>(name[8] - '1');
                }
            }
            const char* isDefault = style.attribute((ns.w + "default").c_str()).value();
            if (!std::strcmp(isDefault, "1") || !std::strcmp(isDefault, "true")) m_default = id;
            m_styles.emplace(id, std::move(e));
        }
        m_defaultLevel = LevelOf(m_default);
    }
    // The level of paragraphs in style `id` (empty: the default paragraph style, which most
    // paragraphs of a document are in: known beforehand).
    std::int8_t LevelOf(const char* id) const {
        return *id ? LevelOf(std::string(id)) : m_defaultLevel;
    }
    std::int8_t LevelOf(const std::string& id) const {
        std::string at = id.empty() ? m_default : id;
        for (int depth = 0; depth < 32 && !at.empty(); ++depth) {
            auto it = m_styles.find(at);
            if (it == m_styles.end()) break;
            if (it->second.level >= 0) return it->second.level;
            at = it->second.basedOn;
        }
        return kBodyTextLevel;
    }
    static std::int8_t ParseLevel(const char* value) {
        char* end = nullptr;
        const long v = std::strtol(value, &end, 10);
        if (end == value || v < 0 || v >= kBodyTextLevel) return kBodyTextLevel;
        return static_cast<std::int8_t>(v);
    }

private:
    struct Entry {
        std::string basedOn;
        std::int8_t level = -1;  // -1: not set on this style
    };
    std::unordered_map<std::string, Entry> m_styles;
    std::string m_default;
    std::int8_t m_defaultLevel = kBodyTextLevel;
};

// The names a paragraph's outline level is read by, made once per part.
struct OutlineNames {
    explicit OutlineNames(const Ns& ns)
        : pPr(ns.w + "pPr"),
          outlineLvl(ns.w + "outlineLvl"),
          pStyle(ns.w + "pStyle"),
          val(ns.w + "val") {}
    std::string pPr, outlineLvl, pStyle, val;
};

std::int8_t ParagraphOutlineLevel(pugi::xml_node p, const OutlineNames& names,
                                  const StyleOutlineLevels& styles) {
    pugi::xml_node pPr = p.child(names.pPr.c_str());
    pugi::xml_node direct = pPr.child(names.outlineLvl.c_str());
    if (direct) return StyleOutlineLevels::ParseLevel(direct.attribute(names.val.c_str()).value());
    return styles.LevelOf(pPr.child(names.pStyle.c_str()).attribute(names.val.c_str()).value());
}

}  // namespace

namespace {

// A part held by itself, parsed in place; null when it cannot be parsed.
std::shared_ptr<ParsedPart> ParsedOrNull(std::string name, std::string xml, const Limits& limits) {
    auto part = std::make_shared<ParsedPart>();
    part->name = std::move(name);
    part->buffer = std::move(xml);
    if (part->buffer.empty() || ParseXmlInPlace(*part, limits) != ReadStatus::Ok) return nullptr;
    return part;
}

// The story of a main part parsed in place, with the outline levels of `styles` (parsed; may
// be null); both parts go to the story when `keepTrees`.
MainStory ReadMainPart(std::shared_ptr<ParsedPart> part, const Limits& limits,
                       std::shared_ptr<ParsedPart> styles, bool keepTrees) {
    MainStory story;
    story.status = ParseXmlInPlace(*part, limits);
    if (story.status != ReadStatus::Ok) {
        story.error = DescribeStatus(story.status);
        return story;
    }
    const pugi::xml_document& doc = part->doc;
    pugi::xml_node root = doc.document_element();
    Ns ns = Ns::FromRoot(root);
    const char* rootName = LocalIn(root, ns.w);
    if (!rootName || std::strcmp(rootName, "document") != 0) {
        story.status = ReadStatus::NoMainDocument;
        story.error = "the main part is not a WordprocessingML document";
        return story;
    }
    pugi::xml_node body = root.child((ns.w + "body").c_str());
    ParagraphTextReader reader(ns);
    const StyleOutlineLevels levels(styles ? styles->doc.document_element() : pugi::xml_node());
    const OutlineNames names(ns);
    WalkStory(body, ns, [&](const StoryParagraph& p) {
        Paragraph paragraph;
        reader.Read(p, paragraph);
        if (!p.endOfRow) paragraph.outlineLevel = ParagraphOutlineLevel(p.node, names, levels);
        story.charCountNoSpaces += CountCharsNoSpaces(paragraph.text);
        story.paragraphs.push_back(std::move(paragraph));
    });
    story.status = ReadStatus::Ok;
    if (keepTrees) {
        story.mainPart = std::move(part);
        story.stylesPart = std::move(styles);
    }
    return story;
}

}  // namespace

MainStory ReadDocumentXml(std::string_view xml, const Limits& limits, std::string_view stylesXml) {
    auto part = std::make_shared<ParsedPart>();
    part->name = "word/document.xml";
    part->buffer.assign(xml);
    return ReadMainPart(std::move(part), limits,
                        ParsedOrNull("word/styles.xml", std::string(stylesXml), limits), false);
}

namespace {

// The styles part of the main part, found through its relationships (word/styles.xml when it
// has none), parsed; null when it is missing or cannot be read.
std::shared_ptr<ParsedPart> ReadStylesPart(ZipReader& zip, const std::string& mainName,
                                           const Limits& limits) {
    std::string name = "word/styles.xml";
    std::string rels;
    const std::string relsName = RelsPartFor(mainName);
    if (zip.Find(relsName) >= 0 && zip.ReadNamed(relsName, rels, limits) == ReadStatus::Ok) {
        pugi::xml_document doc;
        if (ParseXml(rels, doc, limits) == ReadStatus::Ok) {
            for (pugi::xml_node rel : doc.document_element().children()) {
                const std::string type = rel.attribute("Type").value();
                const std::string mode = rel.attribute("TargetMode").value();
                static constexpr std::string_view kStyles = "/styles";
                if (mode != "External" && type.size() > kStyles.size() &&
                    type.compare(type.size() - kStyles.size(), kStyles.size(), kStyles) == 0) {
                    name = ResolveTarget(mainName, rel.attribute("Target").value());
                    break;
                }
            }
        }
    }
    std::string xml;
    if (zip.Find(name) < 0 || zip.ReadNamed(name, xml, limits) != ReadStatus::Ok) return nullptr;
    return ParsedOrNull(std::move(name), std::move(xml), limits);
}

MainStory ReadFromZip(ZipReader& zip, const Limits& limits, bool keepTrees) {
    MainStory story;
    if (zip.EntryCount() > static_cast<std::int64_t>(limits.maxEntries)) {
        story.status = ReadStatus::TooLarge;
        story.error = "too many entries in the zip directory";
        return story;
    }
    std::string rels;
    const std::string* relsPtr = nullptr;
    if (zip.Find("_rels/.rels") >= 0) {
        ReadStatus s = zip.ReadNamed("_rels/.rels", rels, limits);
        if (s != ReadStatus::Ok) {
            story.status = s;
            story.error = zip.error();
            return story;
        }
        relsPtr = &rels;
    }
    auto part = std::make_shared<ParsedPart>();
    part->name = FindMainPartName(relsPtr);
    // Charged twice, as the tree's nodes take about as much again as the part.
    ReadStatus s = zip.ReadNamedToParse(part->name, part->buffer, limits);
    if (s != ReadStatus::Ok) {
        story.status = s;
        story.error = zip.error();
        return story;
    }
    std::shared_ptr<ParsedPart> styles = ReadStylesPart(zip, part->name, limits);
    return ReadMainPart(std::move(part), limits, std::move(styles), keepTrees);
}

FileKind Sniff(const std::string& path, bool lookInsideZip);

}  // namespace

MainStory OpenDocx(const std::string& path, const Limits& limits, bool keepTrees) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        MainStory story;
        story.status = ReadStatus::CannotOpen;
        story.error = "cannot open " + path;
        return story;
    }
    // The zip is opened below: only an encrypted package (an OLE file) is told here.
    FileKind kind = Sniff(path, false);
    if (kind == FileKind::EncryptedOle) {
        MainStory story;
        story.status = ReadStatus::Encrypted;
        story.error = "the document is encrypted";
        return story;
    }
    ZipReader zip;
    ReadStatus s = zip.OpenFile(path);
    if (s != ReadStatus::Ok) {
        MainStory story;
        story.status = s;
        story.error = zip.error();
        return story;
    }
    return ReadFromZip(zip, limits, keepTrees);
}

MainStory ReadDocxBytes(std::string_view bytes, const Limits& limits) {
    ZipReader zip;
    ReadStatus s = zip.OpenBytes(bytes);
    if (s != ReadStatus::Ok) {
        MainStory story;
        story.status = s;
        story.error = zip.error();
        return story;
    }
    return ReadFromZip(zip, limits, false);
}

namespace {

bool ContainsUtf16Le(const std::string& data, const char* ascii) {
    std::string pattern;
    for (const char* p = ascii; *p; ++p) {
        pattern.push_back(*p);
        pattern.push_back('\0');
    }
    return data.find(pattern) != std::string::npos;
}

// A Word 97-2003 document whose file information block says it is encrypted (a password to
// open, RC4 or XOR): its directory, walked in the head of the compound file that was read,
// names the "WordDocument" stream, which starts with the block. False when that cannot be
// told from the head.
bool WordBinaryEncrypted(const std::string& head) {
    auto u16 = [&](std::size_t o) -> std::uint32_t {
        if (o + 2 > head.size()) return 0;
        return static_cast<unsigned char>(head[o]) |
               static_cast<std::uint32_t>(static_cast<unsigned char>(head[o + 1])) << 8;
    };
    auto u32 = [&](std::size_t o) -> std::uint32_t { return u16(o) | u16(o + 2) << 16; };
    constexpr std::uint32_t kEnd = 0xFFFFFFFA;  // this and above: end of chain, free, FAT
    const std::uint32_t shift = u16(0x1E);
    if (shift < 7 || shift > 16) return false;
    const std::size_t sector = std::size_t{1} << shift;
    auto offsetOf = [&](std::uint32_t s) { return (static_cast<std::size_t>(s) + 1) * sector; };
    // The chain's next sector from the FAT sectors the header lists (enough for the head).
    auto next = [&](std::uint32_t s) -> std::uint32_t {
        const std::size_t perSector = sector / 4, index = s / perSector;
        if (index >= 109) return kEnd;
        const std::uint32_t fat = u32(0x4C + 4 * index);
        if (fat >= kEnd) return kEnd;
        const std::size_t at = offsetOf(fat) + 4 * (s % perSector);
        return at + 4 <= head.size() ? u32(at) : kEnd;
    };
    static const char16_t kName[] = u"WordDocument";
    const std::uint32_t miniCutoff = u32(0x38);
    std::uint32_t dir = u32(0x30);
    for (int guard = 0; dir < kEnd && guard < 256; ++guard, dir = next(dir)) {
        const std::size_t base = offsetOf(dir);
        for (std::size_t e = 0; e + 128 <= sector; e += 128) {
            const std::size_t o = base + e;
            if (o + 128 > head.size()) return false;
            if (u16(o + 0x40) != sizeof kName) continue;
            bool same = true;
            for (std::size_t i = 0; i + 1 < std::size(kName) && same; ++i)
                same = u16(o + 2 * i) == static_cast<std::uint32_t>(kName[i]);
            if (!same) continue;
            const std::uint32_t size = u32(o + 0x78);
            if (size < 0x20 || size < miniCutoff) return false;  // no block, or in the mini stream
            const std::size_t block = offsetOf(u32(o + 0x74));
            if (block + 0x0C > head.size() || u16(block) != 0xA5EC) return false;
            return (u16(block + 0x0A) & 0x0100) != 0;  // fEncrypted
        }
    }
    return false;
}

// SniffFile; `lookInsideZip` false: a zip is taken for a package without opening it, for a
// caller that opens it next anyway and only needs to know it is not an encrypted one.
FileKind Sniff(const std::string& path, bool lookInsideZip) {
    // Not even opened when it is not a regular file: a named pipe would block open().
    UniqueFd file = OpenRegularFile(path, O_RDONLY);
    if (!file) return FileKind::Missing;
    const int fd = file.Get();
    // The signature first; for OLE containers the head of the file too, whose directory
    // entries name the streams of an encrypted package ("EncryptionInfo", "EncryptedPackage").
    std::string head(8, '\0');
    ssize_t n = ::read(fd, head.data(), head.size());
    if (n == 8 && head.compare(0, 8, std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8)) == 0) {
        head.resize(1 << 20);
        ssize_t more = ::read(fd, head.data() + 8, head.size() - 8);
        n = more > 0 ? 8 + more : 8;
    }
    file.Reset();
    if (n <= 0) return FileKind::Other;
    head.resize(static_cast<std::size_t>(n));
    if (head.compare(0, 4, "PK\x03\x04") == 0 || head.compare(0, 4, "PK\x05\x06") == 0) {
        if (!lookInsideZip) return FileKind::Docx;
        ZipReader zip;
        if (zip.OpenFile(path) != ReadStatus::Ok) return FileKind::DamagedZip;
        std::string rels;
        Limits limits;
        const std::string* relsPtr = nullptr;
        if (zip.Find("_rels/.rels") >= 0 &&
            zip.ReadNamed("_rels/.rels", rels, limits) == ReadStatus::Ok)
            relsPtr = &rels;
        std::string main = FindMainPartName(relsPtr);
        if (zip.Find(main) < 0) return FileKind::OtherZip;
        // Spreadsheets and presentations name their own main parts.
        return main.rfind("xl/", 0) == 0 || main.rfind("ppt/", 0) == 0 ? FileKind::OtherZip
                                                                       : FileKind::Docx;
    }
    static const char kOle[] = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
    if (head.compare(0, 8, std::string(kOle, 8)) == 0) {
        return ContainsUtf16Le(head, "EncryptionInfo") ||
                       ContainsUtf16Le(head, "EncryptedPackage") || WordBinaryEncrypted(head)
                   ? FileKind::EncryptedOle
                   : FileKind::Ole;
    }
    if (head.compare(0, 5, "{\\rtf") == 0) return FileKind::Rtf;
    return FileKind::Other;
}

}  // namespace

FileKind SniffFile(const std::string& path) {
    return Sniff(path, true);
}

}  // namespace orvanta::word

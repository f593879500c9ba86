#include "word/edit_xml.h"

#include <cstdlib>
#include <cstring>

namespace orvanta::word {

namespace {

struct StringWriter : pugi::xml_writer {
    std::string out;
    void write(const void* data, size_t size) override {
        out.append(static_cast<const char*>(data), size);
    }
};

}  // namespace

std::string Serialize(const pugi::xml_document& doc, std::size_t expectedSize) {
    StringWriter writer;
    writer.out.reserve(expectedSize);
    doc.save(writer, "", pugi::format_raw, pugi::encoding_utf8);
    return std::move(writer.out);
}

Status LoadPart(const Package& package, const std::string& name, pugi::xml_document& doc) {
    const std::string* data = package.Part(name);
    if (!data) return Status::Failure("missing part " + name);
    ReadStatus status = ParseXml(*data, doc, Limits{});
    if (status != ReadStatus::Ok) return Status::Failure(name + ": " + DescribeStatus(status));
    return {};
}

pugi::xml_node AdoptPart(const Package& package, const std::string& name, ParsedPart& source,
                         Status& status) {
    pugi::xml_document own;
    if (status = LoadPart(package, name, own); !status) return {};
    pugi::xml_document& doc = source.doc;
    pugi::xml_node holder = doc.append_child(pugi::node_element);
    holder.set_name("orvanta-import");
    for (pugi::xml_node n = doc.first_child(); n != holder;) {
        pugi::xml_node next = n.next_sibling();
        // A declaration may only stand at a document's top: the package part's takes its place.
        if (n.type() == pugi::node_declaration)
            doc.remove_child(n);
        else
            holder.append_move(n);
        n = next;
    }
    for (pugi::xml_node n : own.children()) doc.insert_copy_before(n, holder);
    return holder;
}

const char* LocalName(pugi::xml_node node) {
    const char* name = node.name();
    const char* colon = std::strchr(name, ':');
    return colon ? colon + 1 : name;
}

std::vector<pugi::xml_node> Named(pugi::xml_node parent, const std::string& name) {
    std::vector<pugi::xml_node> out;
    for (pugi::xml_node c = parent.child(name.c_str()); c; c = c.next_sibling(name.c_str()))
        out.push_back(c);
    return out;
}

pugi::xml_node EnsureFirstChild(pugi::xml_node parent, const std::string& name) {
    pugi::xml_node first = parent.first_child();
    if (first && !std::strcmp(first.name(), name.c_str())) return first;
    if (pugi::xml_node existing = parent.child(name.c_str())) return existing;
    return first ? parent.insert_child_before(name.c_str(), first)
                 : parent.append_child(name.c_str());
}

long ToLong(const char* s) {
    return std::strtol(s, nullptr, 10);
}

std::string XmlSafeUtf8(WStringView text) {
    WString clean;
    clean.reserve(text.size());
    for (char16_t c : text) {
        if ((c < 0x20 && c != u'\t' && c != u'\n') || c == 0xFFFE || c == 0xFFFF) continue;
        clean.push_back(c);
    }
    return WideToUtf8(clean);
}

pugi::xml_node AppendRun(pugi::xml_node parent, pugi::xml_node before, const Ns& ns,
                         pugi::xml_node rPr) {
    pugi::xml_node run = before ? parent.insert_child_before(Q(ns, "r").c_str(), before)
                                : parent.append_child(Q(ns, "r").c_str());
    if (rPr) run.append_copy(rPr);
    return run;
}

void AppendTextRuns(pugi::xml_node parent, const Ns& ns, pugi::xml_node rPr, WStringView text,
                    pugi::xml_node before) {
    std::size_t start = 0;
    pugi::xml_node run;
    while (start <= text.size()) {
        std::size_t end = start;
        while (end < text.size() && text[end] != u'\t' && text[end] != u'\v' &&
               text[end] != u'\n' && text[end] != u'\f')
            ++end;
        if (end > start) {
            if (!run) run = AppendRun(parent, before, ns, rPr);
            pugi::xml_node t = run.append_child(Q(ns, "t").c_str());
            t.append_attribute("xml:space") = "preserve";
            t.text().set(XmlSafeUtf8(text.substr(start, end - start)).c_str());
        }
        if (end >= text.size()) break;
        if (!run) run = AppendRun(parent, before, ns, rPr);
        if (text[end] == u'\t')
            run.append_child(Q(ns, "tab").c_str());
        else
            run.append_child(Q(ns, "br").c_str());
        start = end + 1;
    }
}

pugi::xml_node FindOverride(pugi::xml_node types, const std::string& partName) {
    for (pugi::xml_node child : types.children()) {
        if (child.type() != pugi::node_element || std::strcmp(LocalName(child), "Override"))
            continue;
        if (partName == child.attribute("PartName").value()) return child;
    }
    return {};
}

}  // namespace orvanta::word

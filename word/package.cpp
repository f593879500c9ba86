// Zip packages read under caps (a damaged or hostile file costs bounded memory and time) and
// written back through a temporary name in the destination folder.
#include "word/package.h"

#include <zip.h>

#include <pugixml.hpp>

#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "word/zip_reader.h"

namespace orvanta::word {

ZipReader::~ZipReader() {
    if (m_archive) zip_discard(m_archive);
}

ReadStatus ZipReader::OpenFile(const std::string& path) {
    int err = 0;
    m_archive = zip_open(path.c_str(), ZIP_RDONLY, &err);
    if (!m_archive) {
        if (err == ZIP_ER_NOENT || err == ZIP_ER_OPEN || err == ZIP_ER_READ) {
            m_error = "cannot open the file";
            return errno == ENOENT || err == ZIP_ER_NOENT ? ReadStatus::CannotOpen
                                                          : ReadStatus::NotAPackage;
        }
        m_error = "not a zip package";
        return ReadStatus::NotAPackage;
    }
    return ReadStatus::Ok;
}

ReadStatus ZipReader::OpenBytes(std::string_view bytes) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (!source) {
        zip_error_fini(&error);
        m_error = "cannot read the bytes";
        return ReadStatus::NotAPackage;
    }
    m_archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    zip_error_fini(&error);
    if (!m_archive) {
        zip_source_free(source);
        m_error = "not a zip package";
        return ReadStatus::NotAPackage;
    }
    return ReadStatus::Ok;
}

std::int64_t ZipReader::EntryCount() const {
    return m_archive ? zip_get_num_entries(m_archive, 0) : 0;
}

std::string ZipReader::EntryName(std::int64_t index) const {
    const char* name = zip_get_name(m_archive, static_cast<zip_uint64_t>(index), ZIP_FL_ENC_RAW);
    return name ? name : std::string();
}

std::int64_t ZipReader::Find(const std::string& name) const {
    if (!m_archive) return -1;
    return zip_name_locate(m_archive, name.c_str(), ZIP_FL_ENC_RAW);
}

ReadStatus ZipReader::Read(std::int64_t index, std::string& out, const Limits& limits) {
    out.clear();
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(m_archive, static_cast<zip_uint64_t>(index), 0, &st) != 0) {
        m_error = "damaged zip directory";
        return ReadStatus::NotAPackage;
    }
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE) {
        m_error = "encrypted zip entry";
        return ReadStatus::Encrypted;
    }
    // The sizes in the directory are the attacker's to choose; the caps are checked against
    // what actually comes out of the decompressor, block by block, so a bomb stops at a cap.
    // No ratio is judged: plain WordprocessingML of many short paragraphs packs far tighter
    // than any ratio a bomb rule could allow.
    zip_file_t* file = zip_fopen_index(m_archive, static_cast<zip_uint64_t>(index), 0);
    if (!file) {
        int code = zip_error_code_zip(zip_get_error(m_archive));
        m_error = "cannot open a zip entry";
        return code == ZIP_ER_NOPASSWD || code == ZIP_ER_WRONGPASSWD ? ReadStatus::Encrypted
                                                                     : ReadStatus::NotAPackage;
    }
    if ((st.valid & ZIP_STAT_SIZE) && st.size <= limits.maxPartSize) out.reserve(st.size);
    char buffer[64 * 1024];
    ReadStatus status = ReadStatus::Ok;
    for (;;) {
        zip_int64_t n = zip_fread(file, buffer, sizeof buffer);
        if (n < 0) {
            m_error = "damaged zip entry";
            status = ReadStatus::NotAPackage;
            break;
        }
        if (n == 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
        m_totalRead += static_cast<std::uint64_t>(n);
        if (out.size() > limits.maxPartSize || m_totalRead > limits.maxTotalSize) {
            m_error = "a part decompresses beyond the size caps";
            status = ReadStatus::TooLarge;
            break;
        }
    }
    zip_fclose(file);
    if (status != ReadStatus::Ok) {
        out.clear();
        out.shrink_to_fit();
    }
    return status;
}

ReadStatus ZipReader::ReadNamed(const std::string& name, std::string& out, const Limits& limits) {
    std::int64_t index = Find(name);
    if (index < 0) {
        m_error = "missing part " + name;
        return ReadStatus::NoMainDocument;
    }
    return Read(index, out, limits);
}

namespace {

constexpr const char* kOfficeDocumentTypes[] = {
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument",
    "http://purl.oclc.org/ooxml/officeDocument/relationships/officeDocument",
};

const char* LocalName(const char* name) {
    const char* colon = std::strchr(name, ':');
    return colon ? colon + 1 : name;
}

}  // namespace

std::string FindMainPartName(const std::string* packageRels) {
    if (packageRels && CheckXml(*packageRels, 64) == ReadStatus::Ok) {
        pugi::xml_document doc;
        if (doc.load_buffer(packageRels->data(), packageRels->size())) {
            for (pugi::xml_node rel : doc.document_element().children()) {
                if (std::strcmp(LocalName(rel.name()), "Relationship") != 0) continue;
                std::string type = rel.attribute("Type").value();
                for (const char* wanted : kOfficeDocumentTypes) {
                    if (type == wanted) return ResolveTarget("", rel.attribute("Target").value());
                }
            }
        }
    }
    return "word/document.xml";
}

std::string RelsPartFor(const std::string& partName) {
    std::size_t slash = partName.rfind('/');
    std::string folder = slash == std::string::npos ? std::string() : partName.substr(0, slash + 1);
    std::string file = slash == std::string::npos ? partName : partName.substr(slash + 1);
    return folder + "_rels/" + file + ".rels";
}

std::string ResolveTarget(const std::string& sourcePart, const std::string& target) {
    std::vector<std::string> segments;
    std::string path;
    if (!target.empty() && target[0] == '/') {
        path = target.substr(1);
    } else {
        std::size_t slash = sourcePart.rfind('/');
        path =
            (slash == std::string::npos ? std::string() : sourcePart.substr(0, slash + 1)) + target;
    }
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        std::string segment = path.substr(start, end - start);
        if (segment == "..") {
            if (!segments.empty()) segments.pop_back();
        } else if (!segment.empty() && segment != ".") {
            segments.push_back(segment);
        }
        start = end + 1;
    }
    std::string resolved;
    for (const std::string& s : segments) {
        if (!resolved.empty()) resolved += '/';
        resolved += s;
    }
    return resolved;
}

ReadStatus CheckXml(std::string_view xml, std::uint32_t maxDepth) {
    // A DTD may define entities that expand to gigabytes or point outside; Office never writes
    // one, so any declaration is refused before the parser sees it.
    static constexpr std::string_view kDoctype = "<!DOCTYPE";
    static constexpr std::string_view kEntity = "<!ENTITY";
    if (xml.find(kDoctype) != std::string_view::npos || xml.find(kEntity) != std::string_view::npos)
        return ReadStatus::Refused;
    // Nesting, counted on the raw text: '<' opens unless it starts an end tag, a comment, a
    // declaration or a processing instruction; "/>" and "</" close. '<' cannot appear raw in
    // attribute values, so this never undercounts real element nesting.
    std::uint32_t depth = 0;
    const char* p = xml.data();
    const char* end = p + xml.size();
    while (p < end) {
        const char* lt =
            static_cast<const char*>(std::memchr(p, '<', static_cast<std::size_t>(end - p)));
        if (!lt || lt + 1 >= end) break;
        char c = lt[1];
        if (c == '/') {
            if (depth > 0) --depth;
            p = lt + 2;
            continue;
        }
        if (c == '!') {
            // Comment or CDATA: skip to its end so that markup inside does not count.
            std::string_view rest(lt, static_cast<std::size_t>(end - lt));
            std::size_t close = std::string_view::npos;
            if (rest.substr(0, 4) == "<!--")
                close = rest.find("-->");
            else if (rest.substr(0, 9) == "<![CDATA[")
                close = rest.find("]]>");
            else
                close = rest.find('>');
            if (close == std::string_view::npos) break;
            p = lt + close + 1;
            continue;
        }
        if (c == '?') {
            // A processing instruction may hold "</" or "<" as plain characters: skip it whole
            // so that it can neither hide nor add nesting.
            std::string_view rest(lt + 2, static_cast<std::size_t>(end - lt - 2));
            std::size_t close = rest.find("?>");
            if (close == std::string_view::npos) break;
            p = lt + 2 + close + 2;
            continue;
        }
        // A start tag: find its end (outside quoted attribute values, where '>' may stand raw)
        // to see whether it closes itself.
        const char* gt = lt + 1;
        char quote = 0;
        for (; gt < end; ++gt) {
            if (quote) {
                if (*gt == quote) quote = 0;
            } else if (*gt == '"' || *gt == '\'') {
                quote = *gt;
            } else if (*gt == '>') {
                break;
            }
        }
        if (gt >= end) break;
        if (gt[-1] != '/') {
            if (++depth > maxDepth) return ReadStatus::TooDeep;
        }
        p = gt + 1;
    }
    return ReadStatus::Ok;
}

const std::string* Package::Part(const std::string& name) const {
    auto it = m_parts.find(name);
    return it == m_parts.end() ? nullptr : &it->second;
}

void Package::SetPart(const std::string& name, std::string data) {
    m_parts[name] = std::move(data);
}

void Package::RemovePart(const std::string& name) {
    m_parts.erase(name);
}

std::string Package::MainPartName() const {
    std::string name = FindMainPartName(Part("_rels/.rels"));
    return Has(name) ? name : std::string();
}

ReadStatus Package::LoadAll(ZipReader& reader, const Limits& limits) {
    m_parts.clear();
    std::int64_t count = reader.EntryCount();
    if (count < 0 || static_cast<std::uint64_t>(count) > limits.maxEntries) {
        m_error = "too many entries in the zip directory";
        return ReadStatus::TooLarge;
    }
    for (std::int64_t i = 0; i < count; ++i) {
        std::string name = reader.EntryName(i);
        if (name.empty() || name.back() == '/') continue;
        std::string data;
        ReadStatus status = reader.Read(i, data, limits);
        if (status != ReadStatus::Ok) {
            m_error = reader.error();
            m_parts.clear();
            return status;
        }
        m_parts[name] = std::move(data);
    }
    if (MainPartName().empty()) {
        m_error = "no main document part";
        m_parts.clear();
        return ReadStatus::NoMainDocument;
    }
    return ReadStatus::Ok;
}

ReadStatus Package::Load(const std::string& path, const Limits& limits) {
    ZipReader reader;
    ReadStatus status = reader.OpenFile(path);
    if (status != ReadStatus::Ok) {
        m_error = reader.error();
        return status;
    }
    return LoadAll(reader, limits);
}

ReadStatus Package::LoadBytes(std::string_view bytes, const Limits& limits) {
    ZipReader reader;
    ReadStatus status = reader.OpenBytes(bytes);
    if (status != ReadStatus::Ok) {
        m_error = reader.error();
        return status;
    }
    return LoadAll(reader, limits);
}

namespace {

std::string TemporaryNameFor(const std::string& path) {
    static std::atomic<unsigned> counter{0};
    return path + ".~" + std::to_string(getpid()) + "-" + std::to_string(counter++) + ".tmp";
}

}  // namespace

bool Package::Save(const std::string& path, std::string* error) const {
    auto fail = [&](const std::string& text) {
        if (error) *error = text;
        return false;
    };
    std::string temporary;
    zip_t* archive = nullptr;
    int err = 0;
    for (int attempt = 0; attempt < 8 && !archive; ++attempt) {
        temporary = TemporaryNameFor(path);
        archive = zip_open(temporary.c_str(), ZIP_CREATE | ZIP_EXCL, &err);
        if (!archive && err != ZIP_ER_EXISTS) break;
    }
    if (!archive) return fail("cannot create " + temporary);

    std::vector<const std::pair<const std::string, std::string>*> order;
    if (auto it = m_parts.find("[Content_Types].xml"); it != m_parts.end()) order.push_back(&*it);
    for (const auto& part : m_parts)
        if (part.first != "[Content_Types].xml") order.push_back(&part);
    for (const auto* part : order) {
        zip_source_t* source =
            zip_source_buffer(archive, part->second.data(), part->second.size(), 0);
        if (!source) {
            zip_discard(archive);
            unlink(temporary.c_str());
            return fail("out of memory");
        }
        zip_int64_t index =
            zip_file_add(archive, part->first.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
        if (index < 0) {
            zip_source_free(source);
            zip_discard(archive);
            unlink(temporary.c_str());
            return fail("cannot add " + part->first);
        }
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 6);
    }
    if (zip_close(archive) != 0) {
        std::string text = zip_strerror(archive);
        zip_discard(archive);
        unlink(temporary.c_str());
        return fail("cannot write " + path + ": " + text);
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        int e = errno;
        unlink(temporary.c_str());
        return fail("cannot replace " + path + ": " + std::strerror(e));
    }
    return true;
}

}  // namespace orvanta::word

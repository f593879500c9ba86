// Zip packages read under caps (a damaged or hostile file costs bounded memory and time) and
// written back through a temporary name in the destination folder.
#include "word/package.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <zip.h>

#include <pugixml.hpp>

#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <future>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <vector>

#include "common/platform.h"
#include "common/regular_file.h"
#include "word/temporaries.h"
#include "word/zip_ranges.h"
#include "word/zip_reader.h"

namespace orvanta::word {

namespace {

// A descriptor of the same open file, closed on exec like the first.
int DuplicateDescriptor(int fd) {
#ifdef _WIN32
    return ::dup(fd);
#else
    return ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
#endif
}

// A failed write with the system's reason (a full disk, a read-only file system, ...).
std::string WriteProblem(int error) {
    return std::string("cannot write: ") + std::strerror(error != 0 ? error : EIO);
}

}  // namespace

ZipReader::~ZipReader() {
    if (m_inflater) libdeflate_free_decompressor(m_inflater);
}

bool ZipReader::ReadWhole(std::int64_t index, const zip_stat_t& st, std::string& out,
                          const Limits& limits, std::uint64_t copies) {
    constexpr zip_uint64_t kNeeded =
        ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC | ZIP_STAT_COMP_METHOD;
    if ((st.valid & kNeeded) != kNeeded || st.comp_method != ZIP_CM_DEFLATE || st.size == 0)
        return false;
    // Only what the caps allow is ever allocated, whatever the directory claims.
    if (st.size > limits.maxPartSize || m_totalRead + st.size > limits.maxTotalSize ||
        st.comp_size > limits.maxPartSize)
        return false;
    if (!m_inflater && !(m_inflater = libdeflate_alloc_decompressor())) return false;
    const std::uint64_t charged = st.size * (1 + copies);
    if (!TakeBudget(charged)) {
        m_overBudget = true;
        return false;
    }
    // Taken, so that the streamed reading after a failure here reuses it.
    m_budgetCredit += charged;
    zip_file_t* file =
        zip_fopen_index(m_archive, static_cast<zip_uint64_t>(index), ZIP_FL_COMPRESSED);
    if (!file) return false;
    std::string packed(static_cast<std::size_t>(st.comp_size), '\0');
    const zip_int64_t n = zip_fread(file, packed.data(), packed.size());
    zip_fclose(file);
    if (n != static_cast<zip_int64_t>(packed.size())) return false;
    out.resize(static_cast<std::size_t>(st.size));
    std::size_t actual = 0;
    if (libdeflate_deflate_decompress(m_inflater, packed.data(), packed.size(), out.data(),
                                      out.size(), &actual) != LIBDEFLATE_SUCCESS ||
        actual != out.size() ||
        libdeflate_crc32(0, out.data(), out.size()) != static_cast<std::uint32_t>(st.crc)) {
        // Sizes or checksum that do not hold: libzip's own reading says what is wrong.
        out.clear();
        return false;
    }
    m_budgetCredit -= charged;
    m_totalRead += st.size;
    return true;
}

bool ZipReader::TakeBudget(std::uint64_t bytes) {
    const std::uint64_t fromCredit = std::min(bytes, m_budgetCredit);
    m_budgetCredit -= fromCredit;
    return m_budget.Take(bytes - fromCredit);
}

ReadStatus ZipReader::OpenFile(const std::string& path) {
    int openError = 0;
    UniqueFd fd = OpenRegularFile(path, O_RDONLY, 0, &openError);
    if (!fd) {
        m_error = "cannot open the file: " + DescribeOpenError(openError);
        return ReadStatus::CannotOpen;
    }
    // libzip takes a descriptor over when it opens the archive; the stored bytes of packed
    // parts are read by range through a second one to the same file.
    struct stat st {};
    UniqueFd ranges;
    if (::fstat(fd.Get(), &st) == 0) ranges = UniqueFd(DuplicateDescriptor(fd.Get()));
    int err = 0;
    m_archive = zip_fdopen(fd.Get(), 0, &err);
    if (m_archive) {
        fd.Release();
        m_shared.reset(m_archive, zip_discard);
        if (ranges)
            m_ranges = std::make_shared<ZipFileRanges>(std::move(ranges),
                                                       static_cast<std::uint64_t>(st.st_size));
    }
    if (!m_archive) {
        if (err == ZIP_ER_NOENT || err == ZIP_ER_OPEN || err == ZIP_ER_READ) {
            m_error = "cannot open the file";
            return errno == ENOENT || err == ZIP_ER_NOENT ? ReadStatus::CannotOpen
                                                          : ReadStatus::NotAPackage;
        }
        m_error = "not a zip package";
        return ReadStatus::NotAPackage;
    }
    return RefuseNamesGivenTwice();
}

ReadStatus ZipReader::RefuseNamesGivenTwice() {
    const std::int64_t count = EntryCount();
    std::unordered_set<std::string_view> names;
    names.reserve(static_cast<std::size_t>(std::max<std::int64_t>(count, 0)));
    for (std::int64_t i = 0; i < count; ++i) {
        const char* name = zip_get_name(m_archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
        if (name != nullptr && !names.insert(name).second) {
            m_error = std::string("the zip names a part twice: ") + name;
            return ReadStatus::NotAPackage;
        }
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
    m_shared.reset(m_archive, zip_discard);
    return RefuseNamesGivenTwice();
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
    return ReadCharged(index, out, limits, 0);
}

ReadStatus ZipReader::ReadCharged(std::int64_t index, std::string& out, const Limits& limits,
                                  std::uint64_t copies) {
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
    if (ReadWhole(index, st, out, limits, copies)) return ReadStatus::Ok;
    out.clear();
    if (m_overBudget) {
        m_overBudget = false;
        m_error = "the documents read at once would pass the memory budget";
        return ReadStatus::TooLarge;
    }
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
        if (!TakeBudget(static_cast<std::uint64_t>(n))) {
            m_error = "the documents read at once would pass the memory budget";
            status = ReadStatus::TooLarge;
            break;
        }
        out.append(buffer, static_cast<std::size_t>(n));
        m_totalRead += static_cast<std::uint64_t>(n);
        if (out.size() > limits.maxPartSize || m_totalRead > limits.maxTotalSize) {
            m_error = "a part decompresses beyond the size caps";
            status = ReadStatus::TooLarge;
            break;
        }
    }
    zip_fclose(file);
    if (status == ReadStatus::Ok && !TakeBudget(out.size() * copies)) {
        m_error = "the documents read at once would pass the memory budget";
        status = ReadStatus::TooLarge;
    }
    if (status != ReadStatus::Ok) {
        out.clear();
        out.shrink_to_fit();
    }
    return status;
}

bool ZipReader::ReadPacked(std::int64_t index, PackedPart& out, const Limits& limits,
                           bool inMemory) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(m_archive, static_cast<zip_uint64_t>(index), 0, &st) != 0) return false;
    constexpr zip_uint64_t kNeeded = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC |
                                     ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
    if ((st.valid & kNeeded) != kNeeded || st.encryption_method != ZIP_EM_NONE ||
        (st.comp_method != ZIP_CM_DEFLATE && st.comp_method != ZIP_CM_STORE) ||
        (st.comp_method == ZIP_CM_STORE && st.comp_size != st.size))
        return false;
    // The caps hold for what the part would inflate to, as if it were read.
    if (st.size > limits.maxPartSize || st.comp_size > limits.maxPartSize ||
        m_totalRead + st.size > limits.maxTotalSize || st.size >= 0xFFFFFFFFu)
        return false;
    out = PackedPart{};
    out.method = static_cast<std::uint16_t>(st.comp_method);
    out.crc = static_cast<std::uint32_t>(st.crc);
    out.size = st.size;
    out.packedSize = st.comp_size;
    if (!inMemory && m_ranges) {
        const std::optional<std::uint64_t> data = m_ranges->DataOffset(
            index, EntryCount(), EntryName(index), out.method, out.crc, out.packedSize, out.size);
        if (data) {
            out.file = m_ranges;
            out.offset = *data;
            m_totalRead += st.size;
            return true;
        }
    }
    if (!inMemory) {
        // The entry must open as stored, so that writing it later can only fail on the disk.
        zip_file_t* file =
            zip_fopen_index(m_archive, static_cast<zip_uint64_t>(index), ZIP_FL_COMPRESSED);
        if (!file) return false;
        zip_fclose(file);
        out.archive = m_shared;
        out.index = index;
        m_totalRead += st.size;
        return true;
    }
    if (!TakeBudget(st.comp_size)) return false;
    zip_file_t* file =
        zip_fopen_index(m_archive, static_cast<zip_uint64_t>(index), ZIP_FL_COMPRESSED);
    auto bytes = std::make_shared<std::string>(static_cast<std::size_t>(st.comp_size), '\0');
    const zip_int64_t n = file ? zip_fread(file, bytes->data(), bytes->size()) : -1;
    if (file) zip_fclose(file);
    if (n != static_cast<zip_int64_t>(bytes->size())) {
        m_budgetCredit += st.comp_size;
        return false;
    }
    out.bytes = std::move(bytes);
    m_totalRead += st.size;
    return true;
}

ReadStatus ZipReader::ReadNamed(const std::string& name, std::string& out, const Limits& limits) {
    std::int64_t index = Find(name);
    if (index < 0) {
        m_error = "missing part " + name;
        return ReadStatus::NoMainDocument;
    }
    return Read(index, out, limits);
}

ReadStatus ZipReader::ReadNamedToParse(const std::string& name, std::string& out,
                                       const Limits& limits) {
    const std::int64_t index = Find(name);
    if (index < 0) {
        m_error = "missing part " + name;
        return ReadStatus::NoMainDocument;
    }
    return ReadCharged(index, out, limits, 1);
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
    // one, so any declaration is refused before the parser sees it. One pass over the text:
    // declarations are looked for where markup starts.
    static constexpr std::string_view kDoctype = "<!DOCTYPE";
    static constexpr std::string_view kEntity = "<!ENTITY";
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
            else if (rest.substr(0, kDoctype.size()) == kDoctype ||
                     rest.substr(0, kEntity.size()) == kEntity)
                return ReadStatus::Refused;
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
        for (; gt < end; ++gt) {
            const char ch = *gt;
            if (ch == '>') break;
            if (ch == '"' || ch == '\'') {
                // A quoted value is skipped whole.
                const char* close = static_cast<const char*>(
                    std::memchr(gt + 1, ch, static_cast<std::size_t>(end - gt - 1)));
                if (!close) {
                    gt = end;
                    break;
                }
                gt = close;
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

namespace {

// What a report edits is XML; anything else it only carries over.
bool KeptPacked(const std::string& name) {
    auto endsWith = [&](std::string_view suffix) {
        if (name.size() < suffix.size()) return false;
        for (std::size_t i = 0; i < suffix.size(); ++i) {
            const char c = name[name.size() - suffix.size() + i];
            if (std::tolower(static_cast<unsigned char>(c)) != suffix[i]) return false;
        }
        return true;
    };
    return !endsWith(".xml") && !endsWith(".rels");
}

// The piece a packed part's stored bytes are read in when they pass through memory.
constexpr std::size_t kCopyPiece = 1 << 20;

// Hands a packed part's stored bytes to `sink` in pieces, read into `buffer` (kCopyPiece
// bytes, allocated on first use and kept for the next part); false when they cannot all be
// read.
bool ForEachPackedPiece(const PackedPart& packed, std::unique_ptr<char[]>& buffer,
                        const std::function<bool(const char*, std::size_t)>& sink) {
    if (packed.bytes) return sink(packed.bytes->data(), packed.bytes->size());
    if (packed.file) {
        if (!buffer) buffer.reset(new char[kCopyPiece]);
        for (std::uint64_t done = 0; done < packed.packedSize;) {
            const std::size_t n = static_cast<std::size_t>(
                std::min<std::uint64_t>(kCopyPiece, packed.packedSize - done));
            if (!ReadRangeAt(packed.file->fd(), packed.offset + done, buffer.get(), n) ||
                !sink(buffer.get(), n))
                return false;
            done += n;
        }
        return true;
    }
    if (!packed.archive) return false;
    zip_file_t* file = zip_fopen_index(packed.archive.get(),
                                       static_cast<zip_uint64_t>(packed.index), ZIP_FL_COMPRESSED);
    if (!file) return false;
    if (!buffer) buffer.reset(new char[kCopyPiece]);
    std::uint64_t total = 0;
    bool ok = true;
    for (zip_int64_t n; ok && (n = zip_fread(file, buffer.get(), kCopyPiece)) != 0;) {
        if (n < 0) {
            ok = false;
            break;
        }
        total += static_cast<std::uint64_t>(n);
        ok = total <= packed.packedSize && sink(buffer.get(), static_cast<std::size_t>(n));
    }
    zip_fclose(file);
    return ok && total == packed.packedSize;
}

// The data of a packed part, its size and CRC checked; false when they do not hold.
bool Inflate(const PackedPart& packed, std::string& out) {
    std::string stored;
    if (packed.file) {
        // Read in one piece, straight where it is inflated from.
        stored.resize(static_cast<std::size_t>(packed.packedSize));
        if (!ReadRangeAt(packed.file->fd(), packed.offset, stored.data(), stored.size()))
            return false;
    } else {
        std::unique_ptr<char[]> buffer;
        if (!ForEachPackedPiece(packed, buffer, [&](const char* data, std::size_t size) {
                stored.append(data, size);
                return true;
            }))
            return false;
    }
    if (packed.method == 0) {
        out = std::move(stored);
    } else {
        libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
        if (!inflater) return false;
        out.resize(static_cast<std::size_t>(packed.size));
        std::size_t actual = 0;
        const bool ok =
            libdeflate_deflate_decompress(inflater, stored.data(), stored.size(), out.data(),
                                          out.size(), &actual) == LIBDEFLATE_SUCCESS &&
            actual == out.size();
        libdeflate_free_decompressor(inflater);
        if (!ok) return false;
    }
    return libdeflate_crc32(0, out.data(), out.size()) == packed.crc;
}

}  // namespace

const std::string* Package::Part(const std::string& name) const {
    if (auto it = m_parts.find(name); it != m_parts.end()) return &it->second;
    auto packed = m_packed.find(name);
    if (packed == m_packed.end()) return nullptr;
    std::string data;
    if (!Inflate(packed->second, data)) return nullptr;
    m_packed.erase(packed);
    return &(m_parts[name] = std::move(data));
}

const std::map<std::string, std::string>& Package::Parts() const {
    while (!m_packed.empty()) {
        const std::string name = m_packed.begin()->first;
        // A part that cannot be inflated whole is not among them.
        if (!Part(name)) m_packed.erase(name);
    }
    return m_parts;
}

void Package::SetPart(const std::string& name, std::string data) {
    m_packed.erase(name);
    m_parts[name] = std::move(data);
}

void Package::RemovePart(const std::string& name) {
    m_parts.erase(name);
    m_packed.erase(name);
}

bool Package::CopyPartFrom(const Package& source, const std::string& sourceName,
                           const std::string& name) {
    if (auto packed = source.m_packed.find(sourceName); packed != source.m_packed.end()) {
        m_parts.erase(name);
        m_packed[name] = packed->second;
        return true;
    }
    const std::string* data = source.Part(sourceName);
    if (!data) return false;
    SetPart(name, *data);
    return true;
}

std::string Package::MainPartName() const {
    std::string name = FindMainPartName(Part("_rels/.rels"));
    return Has(name) ? name : std::string();
}

ReadStatus Package::LoadAll(ZipReader& reader, const Limits& limits, bool fromFile, bool onDemand) {
    m_parts.clear();
    m_packed.clear();
    std::int64_t count = reader.EntryCount();
    if (count < 0 || static_cast<std::uint64_t>(count) > limits.maxEntries) {
        m_error = "too many entries in the zip directory";
        return ReadStatus::TooLarge;
    }
    for (std::int64_t i = 0; i < count; ++i) {
        std::string name = reader.EntryName(i);
        if (name.empty() || name.back() == '/') continue;
        if (KeptPacked(name) || (fromFile && onDemand)) {
            PackedPart packed;
            if (reader.ReadPacked(i, packed, limits, !fromFile)) {
                m_packed[name] = std::move(packed);
                continue;
            }
        }
        std::string data;
        ReadStatus status = reader.Read(i, data, limits);
        if (status != ReadStatus::Ok) {
            m_error = reader.error();
            m_parts.clear();
            m_packed.clear();
            return status;
        }
        m_parts[name] = std::move(data);
    }
    if (MainPartName().empty()) {
        m_error = "no main document part";
        m_parts.clear();
        m_packed.clear();
        return ReadStatus::NoMainDocument;
    }
    return ReadStatus::Ok;
}

ReadStatus Package::Load(const std::string& path, const Limits& limits, bool onDemand) {
    ZipReader reader;
    ReadStatus status = reader.OpenFile(path);
    if (status != ReadStatus::Ok) {
        m_error = reader.error();
        return status;
    }
    return LoadAll(reader, limits, true, onDemand);
}

ReadStatus Package::LoadBytes(std::string_view bytes, const Limits& limits) {
    ZipReader reader;
    ReadStatus status = reader.OpenBytes(bytes);
    if (status != ReadStatus::Ok) {
        m_error = reader.error();
        return status;
    }
    return LoadAll(reader, limits, false);
}

namespace {

// Deflate level of the parts written, by measurement on reports of 2,000 to 80,000
// paragraphs: libdeflate's level 1 takes a third of the time of its level 6 (itself three
// times faster than zlib's 6) for packages 10 to 20 % larger.
constexpr int kDeflateLevel = 1;

// Media that is compressed already gains nothing from deflate: stored as it is.
bool StoredAsIs(const std::string& name) {
    static const char* kExtensions[] = {".png", ".jpg", ".jpeg", ".gif", ".emz", ".wmz",
                                        ".wdp", ".jxr", ".mp3",  ".mp4", ".zip"};
    std::string lower = name.substr(name.size() > 6 ? name.size() - 6 : 0);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* ext : kExtensions) {
        std::size_t n = std::strlen(ext);
        if (lower.size() >= n && lower.compare(lower.size() - n, n, ext) == 0) return true;
    }
    return false;
}

void Put16(std::string& out, std::uint32_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}

void Put32(std::string& out, std::uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

// A part deflated ahead of its turn to be written. No bytes: it is stored as it is.
struct DeflatedPart {
    std::uint32_t crc = 0;
    std::unique_ptr<char[]> bytes;
    std::size_t size = 0;
    bool outOfMemory = false;
};

DeflatedPart Deflate(const std::string& data) {
    DeflatedPart out;
    out.crc = static_cast<std::uint32_t>(libdeflate_crc32(0, data.data(), data.size()));
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(kDeflateLevel);
    if (!compressor) {
        out.outOfMemory = true;
        return out;
    }
    const std::size_t bound = libdeflate_deflate_compress_bound(compressor, data.size());
    // Not zero-filled: the compressor writes what is used.
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[bound]);
    const std::size_t packed =
        buffer
            ? libdeflate_deflate_compress(compressor, data.data(), data.size(), buffer.get(), bound)
            : 0;
    libdeflate_free_compressor(compressor);
    if (!buffer) {
        out.outOfMemory = true;
    } else if (packed != 0 && packed < data.size()) {
        out.bytes = std::move(buffer);
        out.size = packed;
    }
    return out;
}

// A zip written in one pass: each part deflated once with libdeflate straight into the file,
// the central directory at the end. Office packages never need zip64: the sizes are checked.
class ZipWriter {
public:
    // Into the file `fd`, written at its position on; Finish flushes what is held.
    explicit ZipWriter(int fd) : m_fd(fd) { Stamp(); }
    // Into memory: the zip appended to `memory`.
    explicit ZipWriter(std::string* memory) : m_memory(memory) { Stamp(); }
    void Stamp() {
        std::time_t now = std::time(nullptr);
        std::tm local{};
        if (localtime_r(&now, &local) && local.tm_year >= 80) {
            m_time = static_cast<std::uint32_t>((local.tm_hour << 11) | (local.tm_min << 5) |
                                                (local.tm_sec / 2));
            m_date = static_cast<std::uint32_t>(((local.tm_year - 80) << 9) |
                                                ((local.tm_mon + 1) << 5) | local.tm_mday);
        }
    }
    ~ZipWriter() {
        if (m_compressor) libdeflate_free_compressor(m_compressor);
    }
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    // `deflated`: the part's CRC and deflated bytes, worked out on another thread.
    bool Add(const std::string& name, const std::string& data, std::string* problem,
             const DeflatedPart* deflated = nullptr) {
        if (data.size() >= 0xFFFFFFFFu || name.size() > 0xFFFF || m_count >= 0xFFFF) {
            *problem = "the package is too large for a zip file";
            return false;
        }
        const std::uint32_t crc =
            deflated ? deflated->crc
                     : static_cast<std::uint32_t>(libdeflate_crc32(0, data.data(), data.size()));
        std::uint32_t method = 0;
        const char* payload = data.data();
        std::size_t size = data.size();
        if (deflated) {
            if (deflated->outOfMemory) {
                *problem = "out of memory";
                return false;
            }
            if (deflated->bytes) {
                method = 8;
                payload = deflated->bytes.get();
                size = deflated->size;
            }
        } else if (!data.empty() && !StoredAsIs(name)) {
            if (!m_compressor) m_compressor = libdeflate_alloc_compressor(kDeflateLevel);
            if (!m_compressor) {
                *problem = "out of memory";
                return false;
            }
            const std::size_t bound = libdeflate_deflate_compress_bound(m_compressor, data.size());
            if (bound > m_capacity) {
                // Not zero-filled: the compressor writes what is used.
                m_buffer.reset(new char[bound]);
                m_capacity = bound;
            }
            std::size_t packed = libdeflate_deflate_compress(m_compressor, data.data(), data.size(),
                                                             m_buffer.get(), m_capacity);
            if (packed != 0 && packed < data.size()) {
                method = 8;
                payload = m_buffer.get();
                size = packed;
            }
        }
        if (m_offset + 30 + name.size() + size >= 0xFFFFFFFFu) {
            *problem = "the package is too large for a zip file";
            return false;
        }
        std::string header;
        Put32(header, 0x04034b50);
        Entry(header, method, crc, size, data.size(), name);
        header += name;
        if (!Write(header.data(), header.size()) || !Write(payload, size)) {
            *problem = WriteProblem(errno);
            return false;
        }
        Directory(name, method, crc, size, data.size());
        m_offset += header.size() + size;
        ++m_count;
        return true;
    }

    // A part as another zip stored it: its bytes, method and CRC go over unchanged.
    bool AddPacked(const std::string& name, const PackedPart& part, std::string* problem) {
        if (part.size >= 0xFFFFFFFFu || part.packedSize >= 0xFFFFFFFFu || name.size() > 0xFFFF ||
            m_count >= 0xFFFF || m_offset + 30 + name.size() + part.packedSize >= 0xFFFFFFFFu) {
            *problem = "the package is too large for a zip file";
            return false;
        }
        const std::size_t size = static_cast<std::size_t>(part.packedSize);
        std::string header;
        Put32(header, 0x04034b50);
        Entry(header, part.method, part.crc, size, part.size, name);
        header += name;
        if (!Write(header.data(), header.size())) {
            *problem = WriteProblem(errno);
            return false;
        }
        int writeError = 0;
        const bool read =
            part.file && !m_memory
                ? ReadIntoPending(part, &writeError)
                : ForEachPackedPiece(part, m_copyBuffer, [&](const char* data, std::size_t n) {
                      if (Write(data, n)) return true;
                      writeError = errno != 0 ? errno : EIO;
                      return false;
                  });
        if (!read) {
            *problem = writeError != 0 ? WriteProblem(writeError)
                                       : "cannot read " + name + " of the source document again";
            return false;
        }
        Directory(name, part.method, part.crc, size, part.size);
        m_offset += header.size() + size;
        ++m_count;
        return true;
    }

    bool Finish(std::string* problem) {
        if (m_offset + m_directory.size() >= 0xFFFFFFFFu) {
            *problem = "the package is too large for a zip file";
            return false;
        }
        std::string end;
        Put32(end, 0x06054b50);
        Put16(end, 0);
        Put16(end, 0);
        Put16(end, m_count);
        Put16(end, m_count);
        Put32(end, static_cast<std::uint32_t>(m_directory.size()));
        Put32(end, static_cast<std::uint32_t>(m_offset));
        Put16(end, 0);
        if (!Write(m_directory.data(), m_directory.size()) || !Write(end.data(), end.size()) ||
            !Flush()) {
            *problem = WriteProblem(errno);
            return false;
        }
        return true;
    }

private:
    // The central directory's record of the entry written at m_offset.
    void Directory(const std::string& name, std::uint32_t method, std::uint32_t crc,
                   std::size_t size, std::size_t original) {
        Put32(m_directory, 0x02014b50);
        Put16(m_directory, 20);  // made by: MS-DOS attributes, version 2.0
        Entry(m_directory, method, crc, size, original, name);
        Put16(m_directory, 0);  // comment length
        Put16(m_directory, 0);  // disk
        Put16(m_directory, 0);  // internal attributes
        Put32(m_directory, 0);  // external attributes
        Put32(m_directory, static_cast<std::uint32_t>(m_offset));
        m_directory += name;
    }
    // The fields a local header and a directory record share, from "version needed" on.
    void Entry(std::string& out, std::uint32_t method, std::uint32_t crc, std::size_t size,
               std::size_t original, const std::string& name) const {
        Put16(out, 20);      // version needed: deflate
        Put16(out, 0x0800);  // names in UTF-8
        Put16(out, method);
        Put16(out, m_time);
        Put16(out, m_date);
        Put32(out, crc);
        Put32(out, static_cast<std::uint32_t>(size));
        Put32(out, static_cast<std::uint32_t>(original));
        Put16(out, static_cast<std::uint32_t>(name.size()));
        Put16(out, 0);  // extra field length
    }
    // What is written gathers in m_pending and goes to the file in writes of kPendingLimit:
    // the file system's cost is per call as much as per byte, but much larger writes can
    // stall (for a 23 MB report right after another program's large write, 4 MiB writes took
    // 55 ms where 1 MiB ones took 6.5).
    bool Write(const void* data, std::size_t size) {
        if (m_memory) {
            m_memory->append(static_cast<const char*>(data), size);
            return true;
        }
        if (!m_pending) m_pending.reset(new char[kPendingLimit]);
        if (kPendingLimit - m_pendingSize < size) {
            if (!Flush()) return false;
            if (size > kPendingLimit) return WriteAll(static_cast<const char*>(data), size);
        }
        std::memcpy(m_pending.get() + m_pendingSize, data, size);
        m_pendingSize += size;
        return true;
    }
    bool Flush() {
        if (m_memory || m_pendingSize == 0) return true;
        const bool ok = WriteAll(m_pending.get(), m_pendingSize);
        m_pendingSize = 0;
        return ok;
    }
    bool WriteAll(const char* data, std::size_t size) {
        while (size > 0) {
            const auto n = ::write(
                m_fd, data, static_cast<unsigned>(std::min<std::size_t>(size, kPendingLimit)));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                if (n == 0) errno = EIO;
                return false;
            }
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }
    // A packed part's stored bytes read from the source file straight into m_pending, with no
    // copy between; false when they cannot all be read (or, `error` set, written).
    bool ReadIntoPending(const PackedPart& part, int* error) {
        if (!m_pending) m_pending.reset(new char[kPendingLimit]);
        for (std::uint64_t done = 0; done < part.packedSize;) {
            if (m_pendingSize == kPendingLimit && !Flush()) {
                *error = errno != 0 ? errno : EIO;
                return false;
            }
            const std::size_t n = static_cast<std::size_t>(
                std::min<std::uint64_t>(kPendingLimit - m_pendingSize, part.packedSize - done));
            if (!ReadRangeAt(part.file->fd(), part.offset + done, m_pending.get() + m_pendingSize,
                             n))
                return false;
            m_pendingSize += n;
            done += n;
        }
        return true;
    }

    static constexpr std::size_t kPendingLimit = 1 << 20;
    int m_fd = -1;
    std::unique_ptr<char[]> m_pending;
    std::size_t m_pendingSize = 0;
    std::unique_ptr<char[]> m_copyBuffer;  // for stored bytes read through the zip library
    std::string* m_memory = nullptr;
    libdeflate_compressor* m_compressor = nullptr;
    std::unique_ptr<char[]> m_buffer;
    std::size_t m_capacity = 0;
    std::string m_directory;
    std::uint64_t m_offset = 0;
    std::uint32_t m_count = 0;
    std::uint32_t m_time = 0;
    std::uint32_t m_date = (1 << 5) | 1;  // 1980-01-01 when the clock is unusable
};

}  // namespace

namespace {

// Parts this large are deflated on threads of their own, at most this many at once, while
// the parts before them are written.
constexpr std::size_t kDeflatedAside = 256 * 1024;
constexpr std::size_t kMostDeflatedAside = 4;

// [Content_Types].xml first, as Office writes it; then the parts carried as they are stored,
// while the large parts to deflate are deflated; then the others, each in name order; then
// the central directory.
bool WriteParts(ZipWriter& writer, const std::map<std::string, std::string>& parts,
                const std::map<std::string, PackedPart>& packedParts, std::string* problem) {
    static const std::string kTypes = "[Content_Types].xml";
    std::map<std::string, std::future<DeflatedPart>> aside;
    for (const auto& [name, data] : parts) {
        if (aside.size() == kMostDeflatedAside) break;
        if (data.size() < kDeflatedAside || name == kTypes || StoredAsIs(name)) continue;
        try {
            aside.emplace(name,
                          std::async(std::launch::async, [&data = data] { return Deflate(data); }));
        } catch (const std::system_error&) {
            break;  // no thread to spare: deflated in turn
        }
    }
    bool ok = true;
    if (auto it = parts.find(kTypes); it != parts.end())
        ok = writer.Add(it->first, it->second, problem);
    for (auto packed = packedParts.begin(); ok && packed != packedParts.end(); ++packed)
        ok = writer.AddPacked(packed->first, packed->second, problem);
    for (auto part = parts.begin(); ok && part != parts.end(); ++part) {
        if (part->first == kTypes) continue;
        if (auto it = aside.find(part->first); it != aside.end()) {
            const DeflatedPart deflated = it->second.get();
            ok = writer.Add(part->first, part->second, problem, &deflated);
        } else {
            ok = writer.Add(part->first, part->second, problem);
        }
    }
    if (ok) ok = writer.Finish(problem);
    return ok;
}

}  // namespace

bool Package::WriteZipAndClose(int fd, std::string* problem) const {
    bool ok = true;
    {
        ZipWriter writer(fd);
        ok = WriteParts(writer, m_parts, m_packed, problem);
    }
    if (::close(fd) != 0 && ok) {
        ok = false;
        *problem = WriteProblem(errno);
    }
    return ok;
}

Result<std::string> Package::SaveToBytes() const {
    std::string problem;
    std::string written;
    ZipWriter writer(&written);
    if (!WriteParts(writer, m_parts, m_packed, &problem)) return Status::Failure(problem);
    return written;
}

Status Package::Save(const std::string& path) const {
    auto fail = [](std::string text) { return Status::Failure(std::move(text)); };
    std::string temporary;
    int fd = -1;
    // Registered before it exists, so that a signal or the program's end coming at any point
    // of the save removes it; released on every path out.
    PendingTemporary pending;
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        temporary = TemporaryNameFor(path);
        pending.Set(temporary);
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) pending.Release();  // not ours
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return fail("cannot create " + temporary + ": " + std::strerror(errno));

    std::string problem;
    const bool ok = WriteZipAndClose(fd, &problem);
    if (!ok) {
        unlink(temporary.c_str());
        // "cannot write: <reason>" becomes "cannot write <path>: <reason>".
        const std::string kWrite = "cannot write";
        return fail(problem.rfind(kWrite, 0) == 0
                        ? kWrite + " " + path + problem.substr(kWrite.size())
                        : problem);
    }
    if (!MoveIntoPlace(temporary, path)) {
        int e = errno;
        unlink(temporary.c_str());
        return fail("cannot replace " + path + ": " + std::strerror(e));
    }
    return {};
}

}  // namespace orvanta::word

// The document-reading thread and its reader. The paragraphs come from our own engine over
// WordprocessingML; other formats go through a LibreOffice conversion that is kept until the
// report step, so that reading and marking see the same paragraphs.
#include "orvanta/core/document/reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "common/hash.h"
#include "common/platform.h"
#include "common/regular_file.h"
#include "common/text.h"
#include "common/zip_directory.h"
#include "word/convert.h"

namespace orvanta {

namespace fs = std::filesystem;

namespace {

// Formats LibreOffice is asked to convert when the content is not a package of ours.
bool ConvertibleExtension(const std::string& path) {
    static const char* kExtensions[] = {"doc", "dot", "rtf", "odt",  "ott", "fodt", "wps",
                                        "wpd", "txt", "htm", "html", "xml", "sxw"};
    std::size_t slash = path.rfind('/');
    std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
    const std::string ext = AsciiLower(std::string_view(path).substr(dot + 1));
    return std::find(std::begin(kExtensions), std::end(kExtensions), ext) != std::end(kExtensions);
}

std::string CacheStem(const std::string& documentPath) {
    // One slot per document.
    const std::uint64_t h = Fnv1a64(documentPath);
    char buf[32];
    std::snprintf(buf, sizeof buf, "converted-%016llx", static_cast<unsigned long long>(h));
    std::string temp = GetTempDir();
    return temp.empty() ? std::string() : temp + buf;
}

// The central directory of the zip at `path`, `size` bytes long; empty when it is no zip this
// can read (a Word 97 file, a Zip64 package).
std::string ZipDirectoryOf(const std::string& path, std::uint64_t size) {
    const UniqueFd fd = OpenRegularFile(path, O_RDONLY);
    if (!fd) return {};
    std::optional<ZipDirectoryFound> found = ReadZipDirectory(fd.Get(), size);
    return found ? std::move(found->records) : std::string();
}

// What tells a file from its replacement: the same path, size and modification time can
// hold new content (a copy that keeps the time, a clock set back), so a package's directory,
// which names every part with its CRC-32, and the file's inode count too.
std::string StampOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    // The change time too: a file written over in place with its modification time set back
    // (cp -p, touch -r) keeps size, time and inode, and a Word 97 file has no zip directory to
    // tell it by.
    std::ostringstream out;
    out << path << '\n'
        << st.st_size << '\n'
        << st.st_mtim.tv_sec << '.' << st.st_mtim.tv_nsec << '\n'
        << st.st_ctim.tv_sec << '.' << st.st_ctim.tv_nsec << '\n'
        << st.st_dev << ':' << st.st_ino << '\n';
    if (S_ISREG(st.st_mode) && st.st_size > 0) {
        const std::string directory = ZipDirectoryOf(path, static_cast<std::uint64_t>(st.st_size));
        if (!directory.empty()) out << std::hex << Fnv1a64(directory) << '\n';
    }
    return out.str();
}

// Conversions left by runs that never reached their report step are removed after a day.
void RemoveStaleConversions() {
    std::string temp = GetTempDir();
    if (temp.empty()) return;
    std::error_code ec;
    auto now = fs::file_time_type::clock::now();
    // Stepped with an error code: a range-for's increment would throw on a read error.
    for (fs::directory_iterator it(temp, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path path = it->path();
        if (path.filename().string().rfind("converted-", 0) != 0) continue;
        std::error_code itemError;
        auto time = fs::last_write_time(path, itemError);
        if (!itemError && now - time > std::chrono::hours(24)) fs::remove(path, itemError);
    }
}

// TrimWhiteSpace without a copy.
void TrimInPlace(WString& text) {
    std::size_t end = text.size();
    while (end > 0 && IsWhiteSpace(text[end - 1])) --end;
    text.resize(end);
    std::size_t begin = 0;
    while (begin < end && IsWhiteSpace(text[begin])) ++begin;
    text.erase(0, begin);
}

void Notify(NoticeSink* sink, NoticeKind kind, const WString& text) {
    if (!sink) return;
    StatusNotice notice;
    notice.kind = kind;
    notice.text = text;
    sink->Send(NoticeTopic::ReadStatus, notice);
}

}  // namespace

DocxSource AcquireDocx(const std::string& documentPath) {
    DocxSource source;
    word::FileKind kind = word::SniffFile(documentPath);
    switch (kind) {
        case word::FileKind::Missing:
            source.error = "cannot open " + documentPath;
            return source;
        case word::FileKind::Docx:
            source.ok = true;
            source.docxPath = documentPath;
            return source;
        case word::FileKind::EncryptedOle:
            source.error = "the document is encrypted";
            source.passwordProtected = true;
            return source;
        case word::FileKind::DamagedZip:
            source.error = "the package is damaged or truncated";
            return source;
        case word::FileKind::Other:
        case word::FileKind::OtherZip:  // OpenDocument and the like, by their names
            if (!ConvertibleExtension(documentPath)) {
                source.error = "not a Word document";
                return source;
            }
            break;
        default:
            break;
    }
    // An impostor (noise named .doc, a zip named .odt) is refused here: LibreOffice would
    // import it as text and the check would report on garbage.
    if (!word::ContentFitsName(documentPath)) {
        source.error =
            "not a readable Word document (the content is not what the file's name says)";
        return source;
    }
    std::string stem = CacheStem(documentPath);
    if (stem.empty()) {
        source.error = "the private temporary folder is unusable";
        source.noTempDir = true;
        return source;
    }
    const std::string docx = stem + ".docx";
    const std::string stampPath = stem + ".stamp";
    const std::string stamp = StampOf(documentPath);
    {
        std::ifstream in(stampPath, std::ios::binary);
        std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        struct stat st {};
        if (!stamp.empty() && kept == stamp && ::stat(docx.c_str(), &st) == 0) {
            source.ok = true;
            source.converted = true;
            source.docxPath = docx;
            return source;
        }
    }
    RemoveStaleConversions();
    word::ConvertResult converted = word::ConvertToDocx(documentPath, docx);
    if (converted.status != word::ConvertStatus::Ok) {
        source.notInstalled = converted.status == word::ConvertStatus::NotInstalled;
        source.noTempDir = converted.status == word::ConvertStatus::NoTempDir;
        source.error = converted.error;
        std::error_code ec;
        fs::remove(stampPath, ec);
        return source;
    }
    {
        std::ofstream out(stampPath, std::ios::binary | std::ios::trunc);
        out << stamp;
    }
    source.ok = true;
    source.converted = true;
    source.docxPath = docx;
    return source;
}

void ShowAcquireMessage(const DocxSource& source, MessagePort* messages) {
    if (!messages) return;
    if (source.notInstalled)
        messages->ShowMessage(Utf8ToWide(kNoLibreOfficeText));
    else if (source.noTempDir) {
        // The text as it always was, then which folder is damaged and how.
        WString text = Utf8ToWide(kNoComText);
        if (const std::string problem = FindPrivateDir().problem; !problem.empty())
            text += u"（" + Utf8ToWide(problem) + u"）";
        messages->ShowMessage(text);
    }
}

ConversionCache ConversionCacheFor(const std::string& documentPath) {
    const std::string stem = CacheStem(documentPath);
    if (stem.empty()) return {};
    return {stem + ".docx", stem + ".stamp"};
}

std::string ConversionStamp(const std::string& documentPath) {
    return StampOf(documentPath);
}

void ReleaseConvertedDocx(const std::string& documentPath) {
    std::string stem = CacheStem(documentPath);
    if (stem.empty()) return;
    std::error_code ec;
    fs::remove(stem + ".docx", ec);
    fs::remove(stem + ".stamp", ec);
}

WordDocumentReader::WordDocumentReader(std::string documentPath, MessagePort* messages)
    : m_documentPath(std::move(documentPath)), m_messages(messages) {}

WordDocumentReader::~WordDocumentReader() {
    CloseWord();
}

bool WordDocumentReader::OpenDocumentInWord() {
    CloseWord();
    m_reading.reset();
    DocxSource source = AcquireDocx(m_documentPath);
    m_passwordProtected = source.passwordProtected;
    if (!source.ok) {
        m_error = source.error;
        ShowAcquireMessage(source, m_messages);
        return false;
    }
    m_docxPath = source.docxPath;
    const std::string stamp = StampOf(m_docxPath);
    m_story = word::OpenDocx(m_docxPath, {}, /*keepTrees=*/true);
    if (!m_story.ok()) {
        m_error = m_story.error.empty() ? word::DescribeStatus(m_story.status) : m_story.error;
        m_passwordProtected = m_story.status == word::ReadStatus::Encrypted;
        if (source.converted) ReleaseConvertedDocx(m_documentPath);
        CloseWord();
        return false;
    }
    m_reading = std::make_shared<ReadDocument>();
    m_reading->docxPath = m_docxPath;
    m_reading->stamp = stamp;
    m_reading->mainPart = std::move(m_story.mainPart);
    m_reading->stylesPart = std::move(m_story.stylesPart);
    m_open = true;
    return true;
}

bool WordDocumentReader::ReadParagraphs(NoticeSink* notices, ParagraphMap& paragraphs) {
    if (!OpenDocumentInWord()) return false;
    m_characterCount =
        static_cast<std::int32_t>(std::min<std::uint32_t>(m_story.charCountNoSpaces, INT32_MAX));
    auto& list = m_story.paragraphs;  // released below: the texts move out of it
    const int n = static_cast<int>(std::min<std::size_t>(list.size(), INT32_MAX));
    // "正在读取word内容......(%d/%d)", built by hand: one notice per paragraph of a long thesis.
    const WString prefix = Utf8ToWide(kReadStartText) + u"(";
    const WString suffix = u"/" + Utf8ToWide(std::to_string(n)) + u")";
    StatusNotice notice;
    notice.kind = NoticeKind::Progress;
    for (int i = 1; i <= n; ++i) {
        word::Paragraph& p = list[static_cast<std::size_t>(i - 1)];
        if (p.outlineLevel < word::kBodyTextLevel && !p.inTable) {
            m_outline.headings.push_back({i, p.outlineLevel, TrimWhiteSpace(p.text)});
        }
        // Pictures and tables are skipped without a notice.
        if (p.hasInlineShape || p.inTable) continue;
        TrimInPlace(p.text);
        if (p.text.size() >= 5) paragraphs.emplace(std::move(p.text), i);
        if (!notices) continue;
        notice.text = prefix;
        for (char c : std::to_string(i)) notice.text.push_back(static_cast<char16_t>(c));
        notice.text += suffix;
        notices->Send(NoticeTopic::ReadStatus, notice);
    }
    CloseWord();
    return true;
}

void WordDocumentReader::CloseWord() {
    m_open = false;
    m_story = word::MainStory{};
}

void PrepareDocumentRead(DocumentReadContext& context, NoticeSink* notices,
                         const std::string& documentPath, CheckUnitList* unitList) {
    context.notices = notices;
    context.documentPath = documentPath;
    context.unitList = unitList;
    if (context.outline != nullptr) context.outline->headings.clear();
    context.totalPieceCount = 0;
    context.characterCount = 0;
}

void ReadDocumentThread(DocumentReadContext& context) {
    Notify(context.notices, NoticeKind::Progress, Utf8ToWide(kReadStartText));
    WordDocumentReader reader(context.documentPath, context.messagePort);
    ParagraphMap paragraphs;
    if (!context.unitList || !reader.ReadParagraphs(context.notices, paragraphs)) {
        Notify(context.notices, NoticeKind::Failure,
               Utf8ToWide(reader.passwordProtected() ? kPasswordProtectedText : kReadFailureText));
        return;
    }
    context.characterCount = reader.characterCount();
    if (context.outline != nullptr) *context.outline = reader.outline();
    FillCheckUnitList(paragraphs, *context.unitList, context.totalPieceCount, context.limitKeys);
    context.unitList->KeepReading(reader.TakeReading());
    Notify(context.notices, NoticeKind::Done, Utf8ToWide(kReadDoneText));
}

}  // namespace orvanta

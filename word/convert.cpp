// LibreOffice headless as the converter for formats we do not read ourselves. soffice exits
// 0 even when it converted nothing, so the output file is the only verdict.
#include "word/convert.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "common/platform.h"
#include "common/regular_file.h"
#include "common/text.h"
#include "word/compound_file.h"
#include "word/docx.h"
#include "word/soffice_process.h"
#include "word/zip_reader.h"

namespace orvanta::word {

namespace fs = std::filesystem;

namespace {

std::string LowerExtension(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    return AsciiLower(std::string_view(path).substr(dot + 1));
}

std::string ReadHead(const std::string& path, std::size_t size) {
    std::string head(size, '\0');
    UniqueFd file = OpenRegularFile(path, O_RDONLY);
    if (!file) return {};
    const int fd = file.Get();
    std::size_t got = 0;
    while (got < size) {
        ssize_t n = ::read(fd, head.data() + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    head.resize(got);
    return head;
}

// Word 2003 XML ("WordprocessingML 2003"): an XML document naming Word's 2003 namespace or
// Word as its application near its start.
bool IsWord2003Xml(std::string_view head) {
    if (head.substr(0, 3) == "\xEF\xBB\xBF") head.remove_prefix(3);
    while (!head.empty() && std::isspace(static_cast<unsigned char>(head.front())))
        head.remove_prefix(1);
    if (head.substr(0, 5) != "<?xml" && head.substr(0, 15) != "<w:wordDocument") return false;
    return head.find("http://schemas.microsoft.com/office/word/2003/wordml") !=
               std::string_view::npos ||
           head.find("progid=\"Word.Document\"") != std::string_view::npos;
}

// An OpenDocument text package: the "mimetype" entry names text or its template.
bool IsOpenDocumentText(const std::string& path) {
    ZipReader zip;
    if (zip.OpenFile(path) != ReadStatus::Ok) return false;
    Limits small;
    small.maxPartSize = 256;
    small.maxTotalSize = 256;
    std::string mimetype;
    if (zip.Find("mimetype") < 0 || zip.ReadNamed("mimetype", mimetype, small) != ReadStatus::Ok)
        return false;
    while (!mimetype.empty() && std::isspace(static_cast<unsigned char>(mimetype.back())))
        mimetype.pop_back();
    return mimetype == "application/vnd.oasis.opendocument.text" ||
           mimetype == "application/vnd.oasis.opendocument.text-template";
}

}  // namespace

bool ContentFitsName(const std::string& path) {
    const std::string ext = LowerExtension(path);
    const bool doc = ext == "doc" || ext == "dot";
    const bool odt = ext == "odt" || ext == "ott";
    const bool rtf = ext == "rtf";
    if (!doc && !odt && !rtf) return true;
    const FileKind kind = SniffFile(path);
    if (rtf) return kind == FileKind::Rtf && FileParsesAsRtf(path);
    if (odt) return kind == FileKind::OtherZip && IsOpenDocumentText(path);
    switch (kind) {
        case FileKind::Ole:
            return JudgeCompoundWord(path) != CompoundWord::NotReadable;
        case FileKind::EncryptedOle:
        case FileKind::Docx:
            return true;
        case FileKind::Rtf:
            return FileParsesAsRtf(path);
        case FileKind::Other:
            return IsWord2003Xml(ReadHead(path, 64 * 1024));
        default:
            return false;
    }
}

namespace {

std::string SafeExtension(const std::string& path) {
    std::size_t slash = path.rfind('/');
    std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "doc";
    std::string ext;
    for (char c : path.substr(dot + 1)) {
        if (std::isalnum(static_cast<unsigned char>(c)))
            ext += AsciiLower(std::string_view(&c, 1));
        else
            return "doc";
    }
    if (ext.empty() || ext.size() > 8) return "doc";
    return ext;
}

// Moves `from` to `to`, by rename when both are on one file system, else by a copy to a
// temporary name beside `to` and a rename.
bool MoveInto(const std::string& from, const std::string& to, std::string& error) {
    if (MoveIntoPlace(from, to)) return true;
    std::error_code ec;
    std::string temporary = to + ".~" + std::to_string(getpid()) + ".tmp";
    fs::copy_file(from, temporary, fs::copy_options::overwrite_existing, ec);
    if (ec || !MoveIntoPlace(temporary, to)) {
        const std::string reason = ec ? ec.message() : std::strerror(errno);
        fs::remove(temporary, ec);
        error = "cannot write " + to + ": " + reason;
        return false;
    }
    return true;
}

}  // namespace

ConvertResult ConvertWithSoffice(const std::string& source, const std::string& destination,
                                 const std::string& filter, std::chrono::seconds timeout) {
    ConvertResult result;
    std::string soffice = FindSoffice();
    if (soffice.empty()) {
        result.status = ConvertStatus::NotInstalled;
        result.error =
            "LibreOffice (soffice) is not installed: install LibreOffice, or save the "
            "document as .docx";
        return result;
    }
    std::string temp = GetTempDir();
    if (temp.empty()) {
        result.status = ConvertStatus::NoTempDir;
        result.error = "the private temporary folder is unusable";
        return result;
    }
    std::string work = temp + "convert-XXXXXX";
    if (!::mkdtemp(work.data())) {
        result.status = ConvertStatus::NoTempDir;
        result.error = "cannot create a conversion folder";
        return result;
    }
    struct Cleanup {
        std::string dir;
        ~Cleanup() {
            std::error_code ec;
            fs::remove_all(dir, ec);
        }
    } cleanup{work};

    // The input is copied under a fixed name, so nothing of the user's file name reaches
    // soffice's command line.
    const std::string ext = SafeExtension(source);
    const std::string input = work + "/in/document." + ext;
    const std::string outDir = work + "/out";
    std::error_code ec;
    fs::create_directories(work + "/in", ec);
    fs::create_directories(outDir, ec);
    fs::copy_file(source, input, ec);
    if (ec) {
        result.status = ConvertStatus::Failed;
        result.error = "cannot read " + source;
        return result;
    }
    // The fresh profile starts with one setting: links in the document (a picture on its
    // author's server) are not fetched, so converting it tells nobody it is being checked.
    fs::create_directories(work + "/profile/user", ec);
    std::ofstream(work + "/profile/user/registrymodifications.xcu")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<oor:items xmlns:oor=\"http://openoffice.org/2001/registry\" "
           "xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" "
           "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
           "<item oor:path=\"/org.openoffice.Office.Common/Security/Scripting\">"
           "<prop oor:name=\"BlockUntrustedRefererLinks\" oor:op=\"fuse\">"
           "<value>true</value></prop></item>\n"
           "</oor:items>\n";
    std::string outExt = filter.substr(0, filter.find(':'));
    const std::string output = outDir + "/document." + outExt;
    const std::vector<std::string> args = {
        soffice,         "-env:UserInstallation=" + FileUrl(work + "/profile"),
        "--headless",    "--invisible",
        "--nologo",      "--norestore",
        "--nolockcheck", "--nodefault",
        "--convert-to",  filter,
        "--outdir",      outDir,
        input,
    };
    // A fresh profile's first start may end early (it restarts itself once); try again then.
    for (int attempt = 0; attempt < 2; ++attempt) {
        int exitCode = 0;
        RunOutcome outcome = RunWithTimeout(args, work + "/soffice.log", timeout, exitCode);
        if (outcome == RunOutcome::SpawnFailed) {
            result.status = ConvertStatus::NotInstalled;
            result.error = "soffice cannot be started";
            return result;
        }
        if (outcome == RunOutcome::TimedOut) {
            result.status = ConvertStatus::TimedOut;
            result.error = "LibreOffice did not finish in time";
            return result;
        }
        if (outcome == RunOutcome::Stopped) {
            result.status = ConvertStatus::Stopped;
            result.error = "the conversion was stopped";
            return result;
        }
        struct stat st {};
        if (::stat(output.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) break;
    }
    struct stat st {};
    if (::stat(output.c_str(), &st) != 0 || st.st_size == 0) {
        result.status = ConvertStatus::Failed;
        result.error = "LibreOffice could not convert the document";
        return result;
    }
    if (outExt == "docx") {
        MainStory story = OpenDocx(output);
        if (!story.ok()) {
            result.status = ConvertStatus::Failed;
            result.error = std::string("LibreOffice produced no readable document: ") +
                           DescribeStatus(story.status);
            return result;
        }
    }
    if (!MoveInto(output, destination, result.error)) {
        result.status = ConvertStatus::Failed;
        return result;
    }
    result.status = ConvertStatus::Ok;
    return result;
}

ConvertResult ConvertToDocx(const std::string& source, const std::string& destination,
                            std::chrono::seconds timeout) {
    return ConvertWithSoffice(source, destination, "docx", timeout);
}

}  // namespace orvanta::word

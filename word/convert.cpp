// LibreOffice headless as the converter for formats we do not read ourselves. soffice exits
// 0 even when it converted nothing, so the output file is the only verdict.
#include "word/convert.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "common/platform.h"
#include "common/regular_file.h"
#include "common/text.h"
#include "word/compound_file.h"
#include "word/docx.h"
#include "word/zip_reader.h"

extern char** environ;

namespace orvanta::word {

namespace fs = std::filesystem;

namespace {

std::atomic<const std::atomic<int>*> g_stopFlag{nullptr};
// The process groups of the conversions running now (0: a free slot).
constexpr int kConversionSlots = 64;
std::atomic<pid_t> g_running[kConversionSlots];

bool StopRequested() {
    const std::atomic<int>* flag = g_stopFlag.load();
    return flag != nullptr && flag->load() != 0;
}

int TakeSlot(pid_t group) {
    for (int i = 0; i < kConversionSlots; ++i) {
        pid_t free = 0;
        if (g_running[i].compare_exchange_strong(free, group)) return i;
    }
    return -1;
}

}  // namespace

void StopConversionsWhen(const std::atomic<int>* stopped) {
    g_stopFlag.store(stopped);
}

void KillRunningConversions() {
    for (auto& slot : g_running) {
        const pid_t group = slot.load();
        if (group > 0) ::kill(-group, SIGKILL);
    }
}

std::string FindSoffice() {
    const char* path = std::getenv("PATH");
    if (!path) return {};
    std::string list = path;
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t end = list.find(':', start);
        if (end == std::string::npos) end = list.size();
        std::string dir = list.substr(start, end - start);
        start = end + 1;
        if (dir.empty() || dir[0] != '/') continue;  // relative PATH entries are not trusted
        std::string candidate = dir + "/soffice";
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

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

std::string FileUrl(const std::string& path) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string url = "file://";
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            url.push_back(static_cast<char>(c));
        } else {
            url.push_back('%');
            url.push_back(kHex[c >> 4]);
            url.push_back(kHex[c & 15]);
        }
    }
    return url;
}

// Runs argv in its own process group; the whole group is killed at the deadline and after
// the main process has ended, so no soffice.bin outlives the conversion.
enum class RunOutcome { Exited, TimedOut, Stopped, SpawnFailed };
RunOutcome RunWithTimeout(const std::vector<std::string>& args, const std::string& logPath,
                          std::chrono::seconds timeout, int& exitCode) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(
        &attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return RunOutcome::SpawnFailed;
    const int slot = TakeSlot(pid);
    struct Release {
        int slot;
        ~Release() {
            if (slot >= 0) g_running[slot].store(0);
        }
    } release{slot};

    auto deadline = std::chrono::steady_clock::now() + timeout;
    auto pause = std::chrono::milliseconds(5);
    for (;;) {
        int status = 0;
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            ::kill(-pid, SIGKILL);
            exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            return RunOutcome::Exited;
        }
        if (done < 0 && errno != EINTR) {
            ::kill(-pid, SIGKILL);
            exitCode = -1;
            return RunOutcome::Exited;
        }
        const bool stop = StopRequested();
        if (stop || std::chrono::steady_clock::now() >= deadline) {
            ::kill(-pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            return stop ? RunOutcome::Stopped : RunOutcome::TimedOut;
        }
        std::this_thread::sleep_for(pause);
        if (pause < std::chrono::milliseconds(100)) pause *= 2;
    }
}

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
    if (std::rename(from.c_str(), to.c_str()) == 0) return true;
    std::error_code ec;
    std::string temporary = to + ".~" + std::to_string(getpid()) + ".tmp";
    fs::copy_file(from, temporary, fs::copy_options::overwrite_existing, ec);
    if (ec || std::rename(temporary.c_str(), to.c_str()) != 0) {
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
        result.error = "LibreOffice (soffice) is not installed";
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

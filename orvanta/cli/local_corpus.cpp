#include "orvanta/cli/local_corpus.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/hash.h"
#include "common/platform.h"

namespace orvanta::cli {

std::string AbsolutePath(const std::string& path) {
    char* real = ::realpath(path.c_str(), nullptr);
    if (real == nullptr) {
        // A path that does not resolve is still shown in full, as the others are.
        if (path.empty() || path.front() == '/') return path;
        char* cwd = ::getcwd(nullptr, 0);
        if (cwd == nullptr) return path;
        std::string result = std::string(cwd) + "/" + path;
        std::free(cwd);
        return result;
    }
    std::string result = real;
    std::free(real);
    return result;
}

std::string DocumentPath(const std::string& path) {
    const std::size_t cut = LastPathSeparator(path);
    const std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
    if (name.empty() || name == "." || name == "..") return AbsolutePath(path);
    // "x.docx" lies in the working folder; "/x.docx" and "C:\x.docx" in a root, whose
    // separator belongs to it.
    std::string given = cut == std::string::npos ? "." : path.substr(0, cut);
    if (given.empty() || given.back() == ':') given = path.substr(0, cut + 1);
    const std::string folder = AbsolutePath(given);
    if (!folder.empty() && LastPathSeparator(folder) == folder.size() - 1) return folder + name;
    // Joined as the system writes its paths: an absolute Linux path always holds a '/'.
    const char separator = cut != std::string::npos                ? path[cut]
                           : folder.find('/') == std::string::npos ? '\\'
                                                                   : '/';
    return folder + separator + name;
}

// The mistakes a user makes most often on the command line, named plainly instead of as a
// failure to read Word (whose text speaks of installing Office). Empty when the file may be read.
std::string DocumentProblem(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return errno == ENOENT ? "no such file"
                               : std::string("cannot open it: ") + std::strerror(errno);
    }
    if (S_ISDIR(st.st_mode)) return "is a folder, not a document";
    if (!S_ISREG(st.st_mode)) return "is not a regular file";
    if (::access(path.c_str(), R_OK) != 0)
        return std::string("cannot open it: ") + std::strerror(errno);
    return {};
}

std::string ReportFolderProblem(const std::string& document, const std::string& reportFolder) {
    const std::string folder = reportFolder.empty() ? std::string(".") : reportFolder;
    // A file is made and written, so a read-only folder and a full disk both show.
    std::string probe = folder + "/.orvanta-write-test-XXXXXX";
    const int fd = ::mkstemp(probe.data());
    if (fd < 0) return "cannot write in " + folder + ": " + std::strerror(errno);
    const std::string block(4096, '\0');
    const bool wrote =
        ::write(fd, block.data(), block.size()) == static_cast<ssize_t>(block.size()) &&
        ::fsync(fd) == 0;
    const int writeError = errno;
    ::close(fd);
    ::unlink(probe.c_str());
    if (!wrote) return "cannot write in " + folder + ": " + std::strerror(writeError);
    // The report carries the whole text and the marked copy is the document again: twice
    // the document and some room for the template, the figures and the chart.
    struct stat doc {};
    struct statvfs fs {};
    if (::stat(document.c_str(), &doc) != 0 || ::statvfs(folder.c_str(), &fs) != 0) return {};
    const std::uint64_t needed = 2 * static_cast<std::uint64_t>(doc.st_size) + (8u << 20);
    const std::uint64_t free = static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
    if (free < needed) {
        char text[160];
        std::snprintf(text, sizeof text, " (%.1f MiB free, about %.1f MiB needed): ",
                      static_cast<double>(free) / (1 << 20),
                      static_cast<double>(needed) / (1 << 20));
        return "not enough room for the report in " + folder + text + std::strerror(ENOSPC);
    }
    return {};
}

// Where the corpus index is kept between runs: the user's cache folder, never the corpus.
std::string IndexCachePath(const std::string& corpusDir) {
    std::string base;
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && xdg[0] == '/') {
        base = xdg;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        base = std::string(home) + "/.cache";
    }
    std::string dir;
    if (!base.empty()) {
        ::mkdir(base.c_str(), 0700);
        dir = base + "/orvanta";
        if (!EnsurePrivateDir(dir).empty()) dir.clear();
    }
    if (dir.empty()) {
        dir = GetTempDir();
        if (!dir.empty() && dir.back() == '/') dir.pop_back();
    }
    if (dir.empty()) return {};
    // One index per corpus folder, named by a hash of its absolute path.
    const std::uint64_t h = Fnv1a64(AbsolutePath(corpusDir));
    char name[64];
    std::snprintf(name, sizeof name, "/corpus-%016llx.sqlite", static_cast<unsigned long long>(h));
    return dir + name;
}

}  // namespace orvanta::cli

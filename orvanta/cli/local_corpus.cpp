#include "orvanta/cli/local_corpus.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : AbsolutePath(corpusDir)) {
        h ^= c;
        h *= 1099511628211ull;
    }
    char name[64];
    std::snprintf(name, sizeof name, "/corpus-%016llx.sqlite", static_cast<unsigned long long>(h));
    return dir + name;
}

}  // namespace orvanta::cli

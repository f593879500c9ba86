// A smaller file-size limit for as long as the object lives: a write past it fails with EFBIG
// (SIGXFSZ ignored meanwhile), which stands for a full disk where no small file system can be
// mounted. The limit and the signal's handling are put back on destruction.
#pragma once

#include <sys/resource.h>

#include <csignal>

namespace orvanta::testing {

class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        if (::getrlimit(RLIMIT_FSIZE, &m_old) != 0) return;
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = m_old;
        small.rlim_cur = bytes;
        m_set = ::setrlimit(RLIMIT_FSIZE, &small) == 0;
    }
    ~FileSizeLimit() {
        if (m_set) ::setrlimit(RLIMIT_FSIZE, &m_old);
        if (m_oldHandler != SIG_ERR) std::signal(SIGXFSZ, m_oldHandler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    // Whether the limit was set.
    bool ok() const { return m_set; }

private:
    rlimit m_old{};
    void (*m_oldHandler)(int) = SIG_ERR;
    bool m_set = false;
};

}  // namespace orvanta::testing

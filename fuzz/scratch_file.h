// The readers under test take a path: one file made with mkstemp, rewritten for every input
// and removed when the fuzzer exits.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <string>

class ScratchFile {
public:
    explicit ScratchFile(std::string pattern) {
        const int fd = mkstemp(pattern.data());
        if (fd >= 0) {
            close(fd);
            m_path = pattern;
        }
    }
    ~ScratchFile() {
        if (!m_path.empty()) unlink(m_path.c_str());
    }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    // Replaces the content; false when the file cannot be written.
    bool Write(const void* data, std::size_t size) const {
        if (m_path.empty()) return false;
        std::FILE* file = std::fopen(m_path.c_str(), "wb");
        if (!file) return false;
        const bool ok = std::fwrite(data, 1, size, file) == size;
        return std::fclose(file) == 0 && ok;
    }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

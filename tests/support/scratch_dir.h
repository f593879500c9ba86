// A private scratch folder for one test, removed with everything in it; and whole-file reads
// and writes.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace orvanta::testing {

class ScratchDir {
public:
    explicit ScratchDir(const char* prefix = "orvanta-test");
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& Path() const { return m_path; }
    // The folder with a trailing slash, for file names built by concatenation.
    std::string Slash() const { return m_path.string() + "/"; }
    std::filesystem::path operator/(std::string_view name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

// The whole file ("" when it cannot be read).
std::string ReadAll(const std::filesystem::path& path);
void WriteAll(const std::filesystem::path& path, std::string_view bytes);

}  // namespace orvanta::testing

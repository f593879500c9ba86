// The installed version on Windows: the FileVersion string of the program's VERSIONINFO
// resource (written by the build through windres), read without running the program.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/windows/wide.h"
#include "version_reader.h"

namespace renewel {
namespace {

// A FileVersion string of the block `language`/`codePage`; "" when there is none.
std::string FileVersionOf(const std::vector<unsigned char>& info, unsigned language,
                          unsigned codePage) {
    wchar_t key[64];
    std::swprintf(key, sizeof key / sizeof key[0], L"\\StringFileInfo\\%04x%04x\\FileVersion",
                  language, codePage);
    void* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(info.data(), key, &value, &length) || value == nullptr || length == 0)
        return {};
    std::wstring text(static_cast<const wchar_t*>(value), length);
    if (const std::size_t end = text.find(L'\0'); end != std::wstring::npos) text.resize(end);
    return orvanta::WideToUtf8Path(text);
}

}  // namespace

std::string ReadFileVersion(const std::string& path) {
    if (path.empty()) return {};
    const std::wstring file = orvanta::Utf8ToWidePath(path);
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
    // The resource of a program is a few hundred bytes; anything far larger is not ours.
    if (size == 0 || size > 1024 * 1024) return {};
    std::vector<unsigned char> info(size);
    if (!GetFileVersionInfoW(file.c_str(), 0, size, info.data())) return {};
    // The languages the resource itself lists first, then the one the build writes.
    struct Translation {
        WORD language;
        WORD codePage;
    };
    void* table = nullptr;
    UINT length = 0;
    if (VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation", &table, &length) &&
        table != nullptr) {
        const auto* entries = static_cast<const Translation*>(table);
        for (UINT i = 0; i < length / sizeof(Translation); ++i) {
            std::string version = FileVersionOf(info, entries[i].language, entries[i].codePage);
            if (!version.empty()) return version;
        }
    }
    return FileVersionOf(info, 0x0804, 1200);
}

}  // namespace renewel

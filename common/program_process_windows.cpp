// FindProcessByProgram on Windows: the Toolhelp snapshot's processes of this user whose image
// is the given program file. The desktop program ends only the updater of its own folder.
#include <windows.h>

#include <string>

#include "common/platform.h"
#include "common/windows/wide.h"
#include "common/windows/win32.h"

namespace orvanta {

namespace {

// The full path of a file, with backslashes and the folders' "." and ".." resolved, for
// comparing; Windows file names compare without regard to case.
std::wstring Canonical(std::wstring path) {
    for (wchar_t& c : path)
        if (c == L'/') c = L'\\';
    const DWORD need = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (need == 0) return {};
    std::wstring full(need, L'\0');
    const DWORD got = GetFullPathNameW(path.c_str(), need, full.data(), nullptr);
    if (got == 0 || got >= need) return {};
    full.resize(got);
    // A long name and its 8.3 short form name the same file.
    const DWORD longNeed = GetLongPathNameW(full.c_str(), nullptr, 0);
    if (longNeed != 0) {
        std::wstring longName(longNeed, L'\0');
        const DWORD longGot = GetLongPathNameW(full.c_str(), longName.data(), longNeed);
        if (longGot != 0 && longGot < longNeed) {
            longName.resize(longGot);
            full = std::move(longName);
        }
    }
    return full;
}

bool SamePath(const std::wstring& a, const std::wstring& b) {
    return !a.empty() && CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

std::wstring ImageOf(HANDLE process) {
    std::wstring buffer(32768, L'\0');
    DWORD size = static_cast<DWORD>(buffer.size());
    if (!QueryFullProcessImageNameW(process, 0, buffer.data(), &size)) return {};
    buffer.resize(size);
    return Canonical(buffer);
}

}  // namespace

pid_t FindProcessByProgram(const std::string& program) {
    if (program.empty()) return 0;
    const std::wstring wanted = Canonical(Utf8ToWidePath(program));
    if (wanted.empty()) return 0;
    const std::size_t slash = wanted.find_last_of(L'\\');
    const std::wstring fileName = slash == std::wstring::npos ? wanted : wanted.substr(slash + 1);
    // The snapshot's file name first; the image path of the processes that have it.
    return static_cast<pid_t>(FindOwnProcess(
        [&](const PROCESSENTRY32W& entry) {
            return entry.th32ProcessID != GetCurrentProcessId() &&
                   SamePath(fileName, entry.szExeFile);
        },
        [&](HANDLE process) { return SamePath(wanted, ImageOf(process)); }));
}

}  // namespace orvanta

// FindProcessByProgram on Windows: the Toolhelp snapshot's processes of this user whose image
// is the given program file. The desktop program ends only the updater of its own folder.
#include <windows.h>
// After windows.h: it uses its types.
#include <tlhelp32.h>

#include <memory>
#include <string>
#include <vector>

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
    UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (snapshot.get() == INVALID_HANDLE_VALUE) return 0;
    const std::vector<unsigned char> self = TokenUserSid(GetCurrentProcess());
    if (self.empty()) return 0;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
         more = Process32NextW(snapshot.get(), &entry)) {
        if (entry.th32ProcessID == 0 || entry.th32ProcessID == GetCurrentProcessId()) continue;
        // The snapshot's file name first: opening every process would be slow.
        if (!SamePath(fileName, entry.szExeFile)) continue;
        UniqueHandle process(
            OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID));
        if (!process) continue;
        if (!RunsAs(process.get(), self)) continue;
        if (SamePath(wanted, ImageOf(process.get())))
            return static_cast<pid_t>(entry.th32ProcessID);
    }
    return 0;
}

}  // namespace orvanta

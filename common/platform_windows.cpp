// The platform layer on Windows: the program's folder, the private folder below
// %LOCALAPPDATA%\Orvanta with an ACL for the user alone, the process list from a Toolhelp
// snapshot. Paths are UTF-8 in the program and UTF-16 towards the system.
#include <windows.h>
// After windows.h: these use its types.
#include <aclapi.h>
#include <sddl.h>
#include <shlobj.h>
#include <tlhelp32.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <memory>
#include <string>
#include <vector>

#include "common/platform.h"
#include "common/windows/wide.h"
#include "common/windows/win32.h"

namespace orvanta {

namespace {

struct LocalFreer {
    void operator()(void* p) const { LocalFree(p); }
};

bool IsAbsolute(const std::string& path) {
    if (path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
        (path[2] == '\\' || path[2] == '/'))
        return true;
    return path.size() >= 2 && (path[0] == '\\' || path[0] == '/') && path[0] == path[1];
}

// A DACL that grants the user full control and nobody else anything, inherited by what is
// created inside, and not taking entries from the folder above.
struct PrivateSecurity {
    std::vector<unsigned char> sid;
    std::vector<unsigned char> acl;
    SECURITY_DESCRIPTOR descriptor{};
    SECURITY_ATTRIBUTES attributes{};
};

bool MakePrivateSecurity(PrivateSecurity& s) {
    s.sid = TokenUserSid(GetCurrentProcess());
    if (s.sid.empty()) return false;
    const DWORD aclSize = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(s.sid.data());
    s.acl.resize(aclSize);
    auto* acl = reinterpret_cast<PACL>(s.acl.data());
    if (!InitializeAcl(acl, aclSize, ACL_REVISION) ||
        !AddAccessAllowedAceEx(acl, ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE,
                               GENERIC_ALL, s.sid.data()))
        return false;
    if (!InitializeSecurityDescriptor(&s.descriptor, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&s.descriptor, TRUE, acl, FALSE) ||
        !SetSecurityDescriptorOwner(&s.descriptor, s.sid.data(), FALSE) ||
        !SetSecurityDescriptorControl(&s.descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
        return false;
    s.attributes.nLength = sizeof s.attributes;
    s.attributes.lpSecurityDescriptor = &s.descriptor;
    s.attributes.bInheritHandle = FALSE;
    return true;
}

std::string SidText(PSID sid) {
    LPWSTR text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text)) return "?";
    std::unique_ptr<void, LocalFreer> hold(text);
    return WideToUtf8Path(text);
}

}  // namespace

std::string GetModuleDir() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n =
            GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return {};
        if (n < buffer.size()) {
            buffer.resize(n);
            break;
        }
        if (buffer.size() > (1u << 16)) return {};
        buffer.resize(buffer.size() * 2);
    }
    const std::size_t slash = buffer.find_last_of(L"\\/");
    if (slash == std::wstring::npos) return {};
    return WideToUtf8Path(buffer.substr(0, slash));
}

std::string EnsurePrivateDir(const std::string& dir) {
    if (!IsAbsolute(dir)) return "不是绝对路径";
    const std::wstring wide = Utf8ToWidePath(dir);
    PrivateSecurity security;
    if (!MakePrivateSecurity(security)) return "无法读取当前用户";
    if (!CreateDirectoryW(wide.c_str(), &security.attributes) &&
        GetLastError() != ERROR_ALREADY_EXISTS)
        return DescribeError(ErrnoFromWin32(GetLastError()));
    // A junction or symbolic link planted in its place is refused outright, as on Linux.
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return DescribeError(ErrnoFromWin32(GetLastError()));
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return "是符号链接，不是文件夹";
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return "不是文件夹";

    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD rc = GetNamedSecurityInfoW(wide.c_str(), SE_FILE_OBJECT,
                                           OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                           &owner, nullptr, &dacl, nullptr, &descriptor);
    if (rc != ERROR_SUCCESS) return DescribeError(ErrnoFromWin32(rc));
    std::unique_ptr<void, LocalFreer> hold(descriptor);
    PSID self = security.sid.data();
    if (owner == nullptr || !EqualSid(owner, self)) {
        return "属于另一个用户（" + (owner ? SidText(owner) : std::string("?")) + "）";
    }
    // No DACL at all means everyone has every right; otherwise every entry that allows
    // something must be the user's own, or the system's or the administrators' (who can take
    // any file anyway, as root can on Linux).
    if (dacl == nullptr) return "其他用户也可访问（没有访问控制列表）";
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* entry = nullptr;
        if (!GetAce(dacl, i, &entry)) return "访问控制列表无法读取";
        const auto* header = static_cast<ACE_HEADER*>(entry);
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
        if (header->AceFlags & INHERIT_ONLY_ACE) continue;
        PSID sid = &static_cast<ACCESS_ALLOWED_ACE*>(entry)->SidStart;
        if (!EqualSid(sid, self) && !IsWellKnownSid(sid, WinLocalSystemSid) &&
            !IsWellKnownSid(sid, WinBuiltinAdministratorsSid) &&
            !IsWellKnownSid(sid, WinCreatorOwnerSid))
            return "其他用户也可访问（" + SidText(sid) + "）";
    }
    return {};
}

namespace {

// %LOCALAPPDATA%, from the environment when it names a folder (so a test or an administrator
// can move it), else from the shell's known folder.
std::string LocalAppData() {
    if (const wchar_t* env = _wgetenv(L"LOCALAPPDATA"); env != nullptr && *env != L'\0') {
        std::string value = WideToUtf8Path(env);
        if (IsAbsolute(value)) return value;
    }
    PWSTR known = nullptr;
    std::string value;
    if (SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &known) == S_OK)
        value = WideToUtf8Path(known);
    CoTaskMemFree(known);
    return value;
}

}  // namespace

ProgramFolders FindProgramFolders() {
    ProgramFolders folders;
    for (const wchar_t* variable : {L"ProgramFiles", L"ProgramW6432", L"ProgramFiles(x86)"}) {
        const wchar_t* base = _wgetenv(variable);
        if (base != nullptr && *base != L'\0') folders.installed.push_back(WideToUtf8Path(base));
    }
    const wchar_t* value = _wgetenv(L"PATH");
    const std::wstring path = value ? value : L"";
    for (std::size_t start = 0; start <= path.size();) {
        std::size_t end = path.find(L';', start);
        if (end == std::wstring::npos) end = path.size();
        const std::wstring dir = path.substr(start, end - start);
        start = end + 1;
        if (dir.size() >= 3 && std::iswalpha(dir[0]) && dir[1] == L':' &&
            (dir[2] == L'\\' || dir[2] == L'/'))
            folders.path.push_back(WideToUtf8Path(dir));
    }
    return folders;
}

PrivateDir FindPrivateDir() {
    PrivateDir result;
    const std::string base = LocalAppData();
    if (base.empty()) {
        result.problem = "%LOCALAPPDATA%：找不到";
        return result;
    }
    // Both levels are the user's alone: Orvanta's folder holds the caches as well.
    for (const std::string& dir : {base + "\\Orvanta", base + "\\Orvanta\\Temp"}) {
        if (std::string problem = EnsurePrivateDir(dir); !problem.empty()) {
            result.problem = dir + "：" + problem;
            return result;
        }
    }
    result.path = base + "\\Orvanta\\Temp\\";
    return result;
}

std::string GetTempDir() {
    return FindPrivateDir().path;
}

std::string GetCacheDir() {
    const std::string base = LocalAppData();
    if (base.empty()) return {};
    for (const std::string& dir : {base + "\\Orvanta", base + "\\Orvanta\\Cache"}) {
        if (!EnsurePrivateDir(dir).empty()) return {};
    }
    return base + "\\Orvanta\\Cache\\";
}

pid_t FindProcessByName(const std::string& name) {
    if (name.empty() || name.find_first_of("/\\") != std::string::npos) return 0;
    const std::wstring wanted = Utf8ToWidePath(name);
    return static_cast<pid_t>(
        FindOwnProcess([&](const PROCESSENTRY32W& entry) { return wanted == entry.szExeFile; }));
}

bool TerminateProcessById(pid_t pid) {
    if (pid <= 0 || static_cast<DWORD>(pid) == GetCurrentProcessId()) return false;
    UniqueHandle process(OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                                     static_cast<DWORD>(pid)));
    if (!process || !RunsAs(process.get(), TokenUserSid(GetCurrentProcess()))) return false;
    // Ended as by SIGKILL: exit status -9, which the updater's hand-over expects.
    return TerminateProcess(process.get(), static_cast<UINT>(-9)) != 0;
}

void ShareOneHeap() {
    // The Windows heap is one per process already.
}

std::size_t LastPathSeparator(const std::string& path) {
    return path.find_last_of("\\/");
}

bool MoveIntoPlace(const std::string& from, const std::string& to) {
    if (MoveFileExW(Utf8ToWidePath(from).c_str(), Utf8ToWidePath(to).c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    errno = ErrnoFromWin32(GetLastError());
    return false;
}

}  // namespace orvanta

// Whether this user can replace the program folder, on Windows: the installer writes the new
// files in place, so every folder must take a new file and no file may be read-only.
#include <windows.h>

#include <string>
#include <vector>

#include "common/windows/wide.h"
#include "program_folder.h"

namespace renewel {
namespace {

// A program folder holds a few files; a tree past this is not walked to its end.
constexpr int kMaxEntries = 100000;

std::string Cause(DWORD error) {
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message = n > 0 && text != nullptr ? std::wstring(text, n) : std::wstring();
    if (text != nullptr) LocalFree(text);
    while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' ||
                                message.back() == L' ' || message.back() == L'.'))
        message.pop_back();
    if (message.empty()) return "error " + std::to_string(error);
    return orvanta::WideToUtf8Path(message);
}

bool Fail(FolderCheck& check, const std::wstring& path, DWORD error) {
    check.replaceable = false;
    check.blocker = orvanta::WideToUtf8Path(path);
    check.cause = Cause(error);
    return false;
}

// A new file made and removed again (it goes when closed): the installer's own act here.
bool ProbeFolder(const std::wstring& dir, FolderCheck& check) {
    const std::wstring probe =
        dir + L"\\.orvanta-update-probe-" + std::to_wstring(GetCurrentProcessId());
    HANDLE file = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) return Fail(check, dir, GetLastError());
    CloseHandle(file);
    return true;
}

bool CheckTree(const std::wstring& dir, int depth, int& entries, FolderCheck& check) {
    if (!ProbeFolder(dir, check)) return false;
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW((dir + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return Fail(check, dir, GetLastError());
    std::vector<std::wstring> folders;
    bool ok = true;
    do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        if (++entries > kMaxEntries) break;
        const std::wstring path = dir + L"\\" + name;
        // A link elsewhere is not the installer's to replace; it stays as it is.
        if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) continue;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            folders.push_back(path);
        } else if (found.dwFileAttributes & FILE_ATTRIBUTE_READONLY) {
            ok = Fail(check, path, ERROR_ACCESS_DENIED);
        }
    } while (ok && FindNextFileW(search, &found));
    FindClose(search);
    if (!ok) return false;
    if (depth >= 32) return true;
    for (const std::wstring& folder : folders)
        if (!CheckTree(folder, depth + 1, entries, check)) return false;
    return true;
}

}  // namespace

FolderCheck CheckProgramFolder(const std::string& programDir) {
    FolderCheck check;
    std::wstring dir = orvanta::Utf8ToWidePath(programDir);
    for (wchar_t& c : dir)
        if (c == L'/') c = L'\\';
    while (dir.size() > 3 && dir.back() == L'\\') dir.pop_back();
    int entries = 0;
    check.replaceable = dir.size() > 3 && CheckTree(dir, 0, entries, check);
    return check;
}

std::string CannotReplaceMessage(const std::string& programDir, const FolderCheck& check) {
    std::string dir = programDir;
    while (dir.size() > 3 && (dir.back() == '/' || dir.back() == '\\')) dir.pop_back();
    return "Orvanta有新的版本，但本用户不能替换程序文件夹 " + dir + " 中的文件（" + check.blocker +
           "：" + check.cause + "）。Orvanta 继续运行，没有更新。\n" +
           "请让能写入该文件夹的用户（例如管理员）用新的安装程序更新它，"
           "或者为自己安装：OrvantaSetup.exe（默认装到 %LOCALAPPDATA%\\Programs\\Orvanta）";
}

}  // namespace renewel

// Starting the verified installer, or the checker again, on Windows: CreateProcessW with no
// handle inherited, detached from this process, in the given folder.
#include <windows.h>

#include <string>
#include <vector>

#include "common/windows/wide.h"
#include "installer.h"

namespace renewel {
namespace {

// One argument as CommandLineToArgvW reads it back: quoted, with the backslashes before a
// quote doubled.
std::wstring Quoted(const std::wstring& argument) {
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"')
            out.append(backslashes * 2 + 1, L'\\');
        else
            out.append(backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

std::wstring WindowsPath(const std::string& path) {
    std::wstring wide = orvanta::Utf8ToWidePath(path);
    for (wchar_t& c : wide)
        if (c == L'/') c = L'\\';
    return wide;
}

// Starts `program` with the command line `commandLine` in `workDir`; its process id or 0.
pid_t Start(const std::wstring& program, std::wstring commandLine, const std::wstring& workDir) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                        CREATE_UNICODE_ENVIRONMENT | DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP,
                        nullptr, workDir.empty() ? nullptr : workDir.c_str(), &startup, &process))
        return 0;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<pid_t>(process.dwProcessId);
}

}  // namespace

pid_t StartInstaller(const std::string& path, const std::string& workDir,
                     const std::string& logPath) {
    if (path.empty() || workDir.empty()) return 0;
    std::wstring folder = WindowsPath(workDir);
    while (folder.size() > 3 && folder.back() == L'\\') folder.pop_back();
    // Silent, into the program folder, and Orvanta started again at the end whatever came of
    // it. /D= must come last and unquoted: the installer takes the rest of the line.
    const std::wstring program = WindowsPath(path);
    return Start(program, Quoted(program) + L" /S /RESTART /D=" + folder, folder);
}

pid_t StartDetached(const std::string& path, const std::string& workDir, const std::string& logPath,
                    const std::vector<std::string>& arguments) {
    if (path.empty()) return 0;
    const std::wstring program = WindowsPath(path);
    std::wstring commandLine = Quoted(program);
    for (const std::string& argument : arguments)
        commandLine += L" " + Quoted(orvanta::Utf8ToWidePath(argument));
    return Start(program, commandLine, WindowsPath(workDir));
}

}  // namespace renewel

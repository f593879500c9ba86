// Finding LibreOffice on Windows (its registry key, the usual install folders, then PATH)
// and running soffice with CreateProcessW inside a job object, so that the whole tree it
// starts ends with it or at the deadline. It inherits no handle but the three it is given.
#include <windows.h>

#include <cctype>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "common/platform.h"
#include "common/windows/wide.h"
#include "common/windows/win32.h"
#include "word/convert.h"
#include "word/soffice_process.h"

namespace orvanta::word {

namespace {

bool IsFile(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// LibreOffice's installer records its program folder under UNO\InstallPath.
std::wstring RegistryProgramFolder(HKEY root, const wchar_t* key, REGSAM view) {
    wchar_t buffer[MAX_PATH * 2];
    DWORD size = sizeof buffer;
    if (RegGetValueW(root, key, nullptr, RRF_RT_REG_SZ | view, nullptr, buffer, &size) !=
        ERROR_SUCCESS)
        return {};
    return buffer;
}

// Windows' own quoting for one argument of a command line (the rules CommandLineToArgvW and
// the C runtime read back).
void AppendQuoted(std::wstring& line, const std::wstring& arg) {
    if (!line.empty()) line += L' ';
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    for (std::size_t i = 0;; ++i) {
        std::size_t backslashes = 0;
        while (i < arg.size() && arg[i] == L'\\') {
            ++i;
            ++backslashes;
        }
        if (i == arg.size()) {
            line.append(backslashes * 2, L'\\');
            break;
        }
        if (arg[i] == L'"') {
            line.append(backslashes * 2 + 1, L'\\');
            line += L'"';
        } else {
            line.append(backslashes, L'\\');
            line += arg[i];
        }
    }
    line += L'"';
}

}  // namespace

void EndConversion(ConversionId job) {
    TerminateJobObject(reinterpret_cast<HANDLE>(job), 1);
}

std::string FindSoffice() {
    std::vector<std::wstring> folders;
    static const wchar_t kKey[] = L"SOFTWARE\\LibreOffice\\UNO\\InstallPath";
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
        for (REGSAM view : {RRF_SUBKEY_WOW6464KEY, RRF_SUBKEY_WOW6432KEY}) {
            std::wstring folder = RegistryProgramFolder(root, kKey, view);
            if (!folder.empty()) folders.push_back(folder);
        }
    }
    const ProgramFolders programs = FindProgramFolders();
    for (const std::string& base : programs.installed)
        folders.push_back(Utf8ToWidePath(base) + L"\\LibreOffice\\program");
    // PATH last, and only its absolute entries, as on Linux.
    for (const std::string& dir : programs.path) folders.push_back(Utf8ToWidePath(dir));
    for (std::wstring folder : folders) {
        while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/'))
            folder.pop_back();
        const std::wstring candidate = folder + L"\\soffice.exe";
        if (IsFile(candidate)) return WideToUtf8Path(candidate);
    }
    return {};
}

RunOutcome RunWithTimeout(const std::vector<std::string>& args, const std::string& logPath,
                          std::chrono::seconds timeout, int& exitCode) {
    if (args.empty()) return RunOutcome::SpawnFailed;
    std::wstring commandLine;
    for (const std::string& a : args) AppendQuoted(commandLine, Utf8ToWidePath(a));

    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    UniqueHandle input(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   &inheritable, OPEN_EXISTING, 0, nullptr));
    UniqueHandle log(CreateFileW(Utf8ToWidePath(logPath).c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                 &inheritable, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (input.get() == INVALID_HANDLE_VALUE || log.get() == INVALID_HANDLE_VALUE)
        return RunOutcome::SpawnFailed;

    // Only these two handles go to the child, whatever else this process has open.
    HANDLE inherited[2] = {input.get(), log.get()};
    SIZE_T attributeSize = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &attributeSize);
    std::vector<unsigned char> attributeBuffer(attributeSize);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributeBuffer.data());
    if (!InitializeProcThreadAttributeList(attributes, 1, 0, &attributeSize) ||
        !UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                   sizeof inherited, nullptr, nullptr))
        return RunOutcome::SpawnFailed;
    struct AttributesDone {
        LPPROC_THREAD_ATTRIBUTE_LIST list;
        ~AttributesDone() { DeleteProcThreadAttributeList(list); }
    } attributesDone{attributes};

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = input.get();
    startup.StartupInfo.hStdOutput = log.get();
    startup.StartupInfo.hStdError = log.get();
    startup.lpAttributeList = attributes;

    UniqueHandle job(CreateJobObjectW(nullptr, nullptr));
    if (!job) return RunOutcome::SpawnFailed;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits);

    const std::wstring program = Utf8ToWidePath(args[0]);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                        CREATE_SUSPENDED | CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT |
                            CREATE_UNICODE_ENVIRONMENT,
                        nullptr, nullptr, &startup.StartupInfo, &process))
        return RunOutcome::SpawnFailed;
    UniqueHandle processHandle(process.hProcess);
    UniqueHandle threadHandle(process.hThread);
    // In the job before it runs a single instruction, so nothing it starts escapes.
    AssignProcessToJobObject(job.get(), process.hProcess);
    const RunningConversion running(reinterpret_cast<ConversionId>(job.get()));
    ResumeThread(process.hThread);

    // Waited for in slices, so that a stop of the program is seen within 100 ms.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (WaitForSingleObject(process.hProcess, 100) == WAIT_OBJECT_0) break;
        const bool stop = StopRequested();
        if (stop || std::chrono::steady_clock::now() >= deadline) {
            TerminateJobObject(job.get(), 1);
            WaitForSingleObject(process.hProcess, 5000);
            return stop ? RunOutcome::Stopped : RunOutcome::TimedOut;
        }
    }
    DWORD code = 0;
    exitCode = GetExitCodeProcess(process.hProcess, &code) ? static_cast<int>(code) : -1;
    TerminateJobObject(job.get(), 0);
    return RunOutcome::Exited;
}

}  // namespace orvanta::word

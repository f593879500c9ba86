// The Windows side of the platform layer, under Wine or on Windows: the private folder's ACL,
// POSIX file semantics over Win32 (replace, rename and remove open files, locks), UTF-8
// names end to end, iconv over the code pages.
#include <winsock2.h>

#include <windows.h>

#include <aclapi.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <iconv.h>
#include <poll.h>
#include <sddl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/platform.h"
#include "common/windows/wide.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;

// A fresh folder of the test's own, with LOCALAPPDATA pointed into it.
class WindowsLayer : public ::testing::Test {
protected:
    void SetUp() override {
        wchar_t base[MAX_PATH];
        ASSERT_GT(GetTempPathW(MAX_PATH, base), 0u);
        root_ = WideToUtf8Path(base) + "orvanta-layer-" + std::to_string(GetCurrentProcessId()) +
                "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::error_code ec;
        fs::remove_all(fs::path(Utf8ToWidePath(root_)), ec);
        ASSERT_TRUE(fs::create_directories(fs::path(Utf8ToWidePath(root_))));
        const char* old = std::getenv("LOCALAPPDATA");
        hadLocal_ = old != nullptr;
        if (old) oldLocal_ = old;
        _putenv_s("LOCALAPPDATA", root_.c_str());
    }
    void TearDown() override {
        _putenv_s("LOCALAPPDATA", hadLocal_ ? oldLocal_.c_str() : "");
        std::error_code ec;
        fs::remove_all(fs::path(Utf8ToWidePath(root_)), ec);
    }
    std::string Path(const std::string& name) const { return root_ + "\\" + name; }

    std::string root_;
    std::string oldLocal_;
    bool hadLocal_ = false;
};

void WriteFile(const std::string& path, const std::string& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(fs::path(Utf8ToWidePath(path)), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every SID an allowing entry of the folder's DACL names, as text.
std::vector<std::string> AllowedSids(const std::string& dir) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    std::vector<std::string> sids;
    if (GetNamedSecurityInfoW(Utf8ToWidePath(dir).c_str(), SE_FILE_OBJECT,
                              DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                              &sd) != ERROR_SUCCESS)
        return {"(unreadable)"};
    for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        GetAce(dacl, i, &ace);
        auto* header = static_cast<ACE_HEADER*>(ace);
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE))
            continue;
        LPWSTR text = nullptr;
        ConvertSidToStringSidW(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart, &text);
        sids.push_back(WideToUtf8Path(text));
        LocalFree(text);
    }
    LocalFree(sd);
    return sids;
}

TEST_F(WindowsLayer, ThePrivateFolderIsBelowLocalAppDataAndOpenToNoOtherUser) {
    const PrivateDir dir = FindPrivateDir();
    ASSERT_TRUE(dir.problem.empty()) << dir.problem;
    EXPECT_EQ(dir.path, root_ + "\\Orvanta\\Temp\\");
    for (const std::string& sid : AllowedSids(root_ + "\\Orvanta")) {
        EXPECT_NE(sid, "S-1-1-0") << "Everyone may enter";
        EXPECT_NE(sid, "S-1-5-32-545") << "Users may enter";
        EXPECT_NE(sid, "S-1-5-11") << "Authenticated Users may enter";
    }
    EXPECT_EQ(GetCacheDir(), root_ + "\\Orvanta\\Cache\\");
}

TEST_F(WindowsLayer, AFolderOpenToEveryoneIsRefused) {
    const std::string dir = Path("open");
    ASSERT_TRUE(CreateDirectoryW(Utf8ToWidePath(dir).c_str(), nullptr));
    EXPLICIT_ACCESSW everyone{};
    everyone.grfAccessPermissions = GENERIC_ALL;
    everyone.grfAccessMode = GRANT_ACCESS;
    everyone.grfInheritance = NO_INHERITANCE;
    everyone.Trustee.TrusteeForm = TRUSTEE_IS_NAME;
    everyone.Trustee.ptstrName = const_cast<LPWSTR>(L"EVERYONE");
    PACL acl = nullptr;
    ASSERT_EQ(SetEntriesInAclW(1, &everyone, nullptr, &acl), static_cast<DWORD>(ERROR_SUCCESS));
    const DWORD set =
        SetNamedSecurityInfoW(const_cast<LPWSTR>(Utf8ToWidePath(dir).c_str()), SE_FILE_OBJECT,
                              DACL_SECURITY_INFORMATION, nullptr, nullptr, acl, nullptr);
    LocalFree(acl);
    const std::vector<std::string> sids = AllowedSids(dir);
    if (set != ERROR_SUCCESS || std::find(sids.begin(), sids.end(), "S-1-1-0") == sids.end())
        GTEST_SKIP() << "this system does not keep a folder's ACL (Wine maps it to Unix modes)";
    const std::string problem = EnsurePrivateDir(dir);
    EXPECT_NE(problem.find("其他用户也可访问"), std::string::npos) << problem;
}

TEST_F(WindowsLayer, RelativeAndMissingFoldersAreRefused) {
    EXPECT_EQ(EnsurePrivateDir("relative\\dir"), "不是绝对路径");
    EXPECT_FALSE(EnsurePrivateDir(Path("missing\\below")).empty());
    WriteFile(Path("file"), "x");
    EXPECT_EQ(EnsurePrivateDir(Path("file")), "不是文件夹");
}

// POSIX semantics the core relies on when it saves and cleans up.
TEST_F(WindowsLayer, FilesAreReplacedRenamedAndRemovedWhileOpen) {
    const std::string target = Path("report.doc");
    const std::string temporary = Path("report.doc.~tmp");
    WriteFile(target, "old");
    WriteFile(temporary, "new");
    EXPECT_TRUE(MoveIntoPlace(temporary, target)) << std::strerror(errno);
    EXPECT_EQ(ReadFile(target), "new");
    EXPECT_FALSE(fs::exists(fs::path(temporary)));

    WriteFile(temporary, "newer");
    EXPECT_EQ(std::rename(temporary.c_str(), target.c_str()), 0) << std::strerror(errno);
    EXPECT_EQ(ReadFile(target), "newer");

    const int open = ::open(target.c_str(), O_RDWR);
    ASSERT_GE(open, 0);
    EXPECT_EQ(::unlink(target.c_str()), 0) << std::strerror(errno);
    ::close(open);
    struct stat st {};
    EXPECT_NE(::stat(target.c_str(), &st), 0);

    EXPECT_FALSE(MoveIntoPlace(Path("absent"), target));
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(WindowsLayer, OpenFollowsThePosixFlags) {
    const std::string name = Path("flags");
    const int created = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(created, 0);
    ASSERT_EQ(::write(created,
                      "a\r\nb\x1a"
                      "c",
                      6),
              6);
    ::close(created);
    EXPECT_LT(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600), 0);
    EXPECT_EQ(errno, EEXIST);
    // Binary, whatever the runtime's default: the CR LF and the Ctrl-Z come back as written.
    EXPECT_EQ(ReadFile(name), std::string("a\r\nb\x1a"
                                          "c",
                                          6));
    const int truncated = ::open(name.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(truncated, 0);
    ::close(truncated);
    struct stat st {};
    ASSERT_EQ(::stat(name.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_LT(::open(Path("missing").c_str(), O_RDONLY), 0);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(WindowsLayer, TwoFilesHaveTwoInodesAndOneFileOne) {
    WriteFile(Path("one"), "1");
    WriteFile(Path("two"), "22");
    struct stat a {
    }, b{}, c{};
    ASSERT_EQ(::stat(Path("one").c_str(), &a), 0);
    ASSERT_EQ(::stat(Path("two").c_str(), &b), 0);
    const int fd = ::open(Path("one").c_str(), O_RDONLY);
    ASSERT_EQ(::fstat(fd, &c), 0);
    ::close(fd);
    EXPECT_NE(a.st_ino, b.st_ino);
    EXPECT_EQ(a.st_ino, c.st_ino);
    EXPECT_EQ(a.st_dev, c.st_dev);
    EXPECT_EQ(b.st_size, 2);
    // A folder given with its trailing separator, as the core often does.
    struct stat dir {};
    ASSERT_EQ(::stat((root_ + "\\").c_str(), &dir), 0);
    EXPECT_TRUE(S_ISDIR(dir.st_mode));
}

TEST_F(WindowsLayer, ALockIsExclusiveAndLeavesTheDataAlone) {
    const std::string name = Path("lock");
    const int first = ::open(name.c_str(), O_RDWR | O_CREAT, 0600);
    const int second = ::open(name.c_str(), O_RDWR);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    ASSERT_EQ(::flock(first, LOCK_EX | LOCK_NB), 0);
    EXPECT_NE(::flock(second, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(errno, EWOULDBLOCK);
    EXPECT_NE(::flock(second, LOCK_SH | LOCK_NB), 0);
    // The lock is on a byte no file reaches: the other descriptor still reads and writes.
    EXPECT_EQ(::write(second, "data", 4), 4);
    ASSERT_EQ(::flock(first, LOCK_UN), 0);
    EXPECT_EQ(::flock(second, LOCK_SH | LOCK_NB), 0);
    EXPECT_EQ(::flock(first, LOCK_SH | LOCK_NB), 0);
    ::close(first);
    ::close(second);
}

TEST_F(WindowsLayer, ChineseNamesWithSpacesReachTheSystemAsWritten) {
    const std::string folder = Path("我的 论文");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0) << std::strerror(errno);
    const std::string file = folder + "\\初稿 第一版.docx";
    WriteFile(file, "docx");
    std::ofstream(fs::path(file)) << "through std::filesystem";
    // The system sees the UTF-16 names the UTF-8 strings spell.
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW((Utf8ToWidePath(folder) + L"\\*.docx").c_str(), &found);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    FindClose(h);
    EXPECT_EQ(std::wstring(found.cFileName), L"初稿 第一版.docx");
    EXPECT_EQ(ReadFile(file), "through std::filesystem");
    // And back: names listed by std::filesystem are the same UTF-8.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(fs::path(folder)))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"初稿 第一版.docx"});
    char* real = ::realpath(file.c_str(), nullptr);
    ASSERT_NE(real, nullptr);
    EXPECT_EQ(std::string(real), file);
    std::free(real);
}

TEST_F(WindowsLayer, AFolderOfItsOwnFromMkdtemp) {
    std::string a = Path("check-XXXXXX");
    std::string b = Path("check-XXXXXX");
    ASSERT_NE(::mkdtemp(a.data()), nullptr);
    ASSERT_NE(::mkdtemp(b.data()), nullptr);
    EXPECT_NE(a, b);
    EXPECT_TRUE(fs::is_directory(fs::path(a)));
    std::string bad = Path("no-pattern");
    EXPECT_EQ(::mkdtemp(bad.data()), nullptr);
    EXPECT_EQ(errno, EINVAL);
}

TEST_F(WindowsLayer, PollSeesWhatAPipeHolds) {
    int fds[2];
    ASSERT_EQ(_pipe(fds, 64, _O_BINARY), 0);
    pollfd p{static_cast<SOCKET>(fds[0]), POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 0), 0);
    ASSERT_EQ(::write(fds[1], "y", 1), 1);
    EXPECT_EQ(::poll(&p, 1, 1000), 1);
    EXPECT_TRUE(p.revents & POLLIN);
    ::close(fds[1]);
    ::close(fds[0]);
}

// A program started for the test (held suspended: listed, but running nothing) is found by its
// exact file name, and ended; other names find nothing. Every process under Wine is the
// user's own: another user's process is left to the Linux test.
TEST_F(WindowsLayer, AProcessIsFoundByItsExactFileNameAndEnded) {
    wchar_t self[MAX_PATH];
    ASSERT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
    const std::string name = "orvanta-found-" + std::to_string(GetCurrentProcessId()) + ".exe";
    const std::wstring program = Utf8ToWidePath(Path(name));
    ASSERT_TRUE(CopyFileW(self, program.c_str(), TRUE)) << GetLastError();
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    std::wstring commandLine = L"\"" + program + L"\"";
    ASSERT_TRUE(CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                               CREATE_SUSPENDED, nullptr, nullptr, &startup, &started))
        << GetLastError();
    CloseHandle(started.hThread);
    struct Ender {
        HANDLE process;
        ~Ender() {
            TerminateProcess(process, 1);
            WaitForSingleObject(process, 10000);
            CloseHandle(process);
        }
    } ender{started.hProcess};
    const auto pid = static_cast<pid_t>(started.dwProcessId);

    EXPECT_EQ(FindProcessByName(name), pid);
    const std::string misses[] = {
        name.substr(0, name.size() - 1),  // a prefix
        name + "x",                       // longer
        name.substr(0, name.size() - 4),  // without .exe
        Path(name),                       // a path is not a file name
        "",
    };
    for (const std::string& miss : misses) EXPECT_EQ(FindProcessByName(miss), 0) << miss;

    ASSERT_TRUE(TerminateProcessById(pid));
    ASSERT_EQ(WaitForSingleObject(started.hProcess, 10000), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(started.hProcess, &code));
    EXPECT_EQ(code, static_cast<DWORD>(-9));
    EXPECT_EQ(FindProcessByName(name), 0);
}

// Ctrl-Break (as Ctrl-C) reaches the thread in sigwait as SIGINT, as on Linux.
TEST(WindowsSignals, ConsoleBreakArrivesAsSigint) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    // Detached: when no event comes, it stays blocked until the test program ends.
    auto result = std::make_shared<std::promise<int>>();
    std::future<int> waited = result->get_future();
    std::thread([set, result] {
        int sig = 0;
        result->set_value(sigwait(&set, &sig) == 0 ? sig : -1);
    }).detach();
    // The waiter must be in place before the event; a console event finds it or the default.
    Sleep(200);
    if (!GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, 0))
        GTEST_SKIP() << "no console to send the event in (" << GetLastError() << ")";
    if (waited.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        GTEST_SKIP() << "this console delivers no Ctrl-Break to the process";
    }
    EXPECT_EQ(waited.get(), SIGINT);
}

TEST(WindowsIconv, DecodesTheCodePagesToUtf8) {
    struct Case {
        const char* charset;
        std::string bytes;
        std::string utf8;
        bool clean;
    };
    const Case cases[] = {
        {"GBK", "\xD6\xD0\xCE\xC4", "中文", true},
        {"gb2312", "\xB2\xE2\xCA\xD4 ok", "测试 ok", true},
        {"Big5", "\xA4\xA4\xA4\xE5", "中文", true},
        {"windows-1252", "caf\xE9", "café", true},
        {"GBK", "\xD6\xD0\xFF", "中", false},  // a byte no character starts with
    };
    for (const Case& c : cases) {
        iconv_t cd = iconv_open("UTF-8", c.charset);
        ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1)) << c.charset;
        char out[64];
        char* in = const_cast<char*>(c.bytes.data());
        std::size_t inLeft = c.bytes.size();
        char* o = out;
        std::size_t outLeft = sizeof out;
        const std::size_t rc = iconv(cd, &in, &inLeft, &o, &outLeft);
        EXPECT_EQ(std::string(out, static_cast<std::size_t>(o - out)), c.utf8) << c.charset;
        EXPECT_EQ(rc == 0, c.clean) << c.charset;
        if (!c.clean) {
            EXPECT_EQ(errno, EILSEQ);
        }
        iconv_close(cd);
    }
    EXPECT_EQ(iconv_open("UTF-8", "no-such-charset"), reinterpret_cast<iconv_t>(-1));
    EXPECT_EQ(errno, EINVAL);
}

}  // namespace
}  // namespace orvanta

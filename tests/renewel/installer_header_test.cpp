// The self-extracting installer's own header: the updater's unattended update fills the
// program folder it names and starts the checker again; an install with a prefix lays out
// everything; without a terminal and without a place it installs nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <vector>

#include <sys/wait.h>

#include "test_support.h"

namespace renewel {
namespace {

namespace fs = std::filesystem;

class InstallerHeaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The payload, laid out as the package lays out the install tree.
        const fs::path payload = m_dir.path / "payload";
        fs::create_directories(payload / "opt/orvanta");
        fs::create_directories(payload / "share/applications");
        m_relaunched = m_dir / "relaunched";
        test::WriteAll((payload / "opt/orvanta/Orvanta").string(),
                       "#!/bin/sh\npwd > '" + m_relaunched + "'\n");
        test::WriteAll((payload / "opt/orvanta/Renewel").string(), "new updater\n");
        // Large enough that a nearly full disk runs out while it is unpacked.
        test::WriteAll((payload / "opt/orvanta/orvanta-searchd").string(),
                       std::string(256 * 1024, 's'));
        // As staged by CPack: the entry names the staging folder.
        test::WriteAll((payload / "share/applications/orvanta.desktop").string(),
                       "[Desktop Entry]\nName=Orvanta\nTryExec=/stage/opt/orvanta/Orvanta\n"
                       "Exec=\"/stage/opt/orvanta/Orvanta\"\nPath=/stage/opt/orvanta\n"
                       "Icon=/stage/opt/orvanta/orvanta.png\nTerminal=false\n");
        // As a package built under umask 000 has them: everything open to everyone.
        for (const auto& entry : fs::recursive_directory_iterator(payload)) {
            const bool program = entry.path().filename() == "Orvanta";
            fs::permissions(entry.path(),
                            entry.is_directory() || program
                                ? fs::perms::all
                                : fs::perms::all & ~(fs::perms::owner_exec | fs::perms::group_exec |
                                                     fs::perms::others_exec));
        }
        fs::permissions(payload, fs::perms::all);
        const std::string archive = m_dir / "payload.tar.gz";
        ASSERT_EQ(
            std::system(
                ("tar -czf '" + archive + "' -C '" + payload.string() + "' opt share").c_str()),
            0);

        // The header as CPack configures it: its variables, then its own length.
        std::string header = test::ReadAll(RENEWEL_STGZ_HEADER);
        ASSERT_FALSE(header.empty());
        const std::pair<const char*, const char*> values[] = {
            {"@CPACK_PACKAGE_NAME@", "Orvanta"},
            {"@CPACK_PACKAGE_VERSION@", "1.0.0.6"},
            {"@CPACK_PACKAGE_FILE_NAME@", "OrvantaSetup-1.0.0.6-Linux"},
            {"@CPACK_ORVANTA_PROGRAM_DIR@", "opt/orvanta"},
            {"@CPACK_ORVANTA_STRIP@", "2"},
            {"@CPACK_AT_SIGN@", "@"},
        };
        for (const auto& [name, value] : values)
            header = std::regex_replace(header, std::regex(name), value);
        const auto lines = std::count(header.begin(), header.end(), '\n');
        header = std::regex_replace(header, std::regex("###CPACK_HEADER_LENGTH###"),
                                    std::to_string(lines + 1));
        EXPECT_EQ(header.find("@CPACK_"), std::string::npos) << "a variable was left unset";
        m_installer = m_dir / "OrvantaSetup";
        test::WriteAll(m_installer, header + test::ReadAll(archive));
    }

    // Runs the installer with `arguments` (already quoted for sh) in `workDir`, input from
    // `input` (a file), under umask 000 and the limits `limits` (ulimit options), and returns
    // its exit status; its output goes to m_dir/log.
    int Run(const fs::path& workDir, const std::string& arguments,
            const std::string& input = "/dev/null", const std::string& limits = "") const {
        const std::string run = "cd '" + workDir.string() + "' && umask 000 && " +
                                (limits.empty() ? "" : "ulimit " + limits + " && ") + "sh '" +
                                m_installer + "' " + arguments + " <'" + input + "' >'" +
                                (m_dir / "log") + "' 2>&1";
        const int status = std::system(run.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // The same on a terminal of its own (script(1)), typing `answers`.
    int RunOnATerminal(const fs::path& workDir, const std::string& arguments,
                       const std::string& answers) const {
        const std::string typed = m_dir / "typed";
        test::WriteAll(typed, answers);
        const std::string command = "cd '" + workDir.string() + "' && script -qec \"sh '" +
                                    m_installer + "' " + arguments + "\" /dev/null <'" + typed +
                                    "' >'" + (m_dir / "log") + "' 2>&1";
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string Log() const { return test::ReadAll(m_dir / "log"); }

    static bool IsEmpty(const fs::path& dir) { return fs::is_empty(dir); }

    // The names in `dir`.
    static std::vector<std::string> Names(const fs::path& dir) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Every folder below `root` (itself included) 0755, every file 0755 or 0644.
    static void ExpectStandardModes(const fs::path& root) {
        using fs::perms;
        const perms folder = perms::owner_all | perms::group_read | perms::group_exec |
                             perms::others_read | perms::others_exec;
        const perms file =
            perms::owner_read | perms::owner_write | perms::group_read | perms::others_read;
        EXPECT_EQ(fs::status(root).permissions(), folder) << root;
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            const perms mode = entry.status().permissions();
            if (entry.is_directory())
                EXPECT_EQ(mode, folder) << entry.path();
            else
                EXPECT_TRUE(mode == folder || mode == file)
                    << entry.path() << " " << std::oct << static_cast<unsigned>(mode);
        }
    }

    test::ScratchDir m_dir;
    std::string m_installer, m_relaunched;
};

TEST_F(InstallerHeaderTest, UnattendedUpdateFillsItsFolderAndStartsTheChecker) {
    const fs::path program = m_dir.path / "program";
    fs::create_directories(program);
    test::WriteAll((program / "Renewel").string(), "old updater\n");
    test::WriteAll((program / "orvanta.dm").string(), "kept\n");
    // As the updater starts it: in the program folder, no terminal, the folder named.
    ASSERT_EQ(Run(program, "--update='" + program.string() + "/'"), 0) << Log();
    EXPECT_EQ(test::ReadAll((program / "Renewel").string()), "new updater\n");
    EXPECT_EQ(test::ReadAll((program / "orvanta.dm").string()), "kept\n");
    EXPECT_FALSE(fs::exists(program / "opt"));
    EXPECT_FALSE(fs::exists(program / "share"));
    // Swapped in whole: neither the new folder nor the old one is left beside it.
    EXPECT_EQ(Names(m_dir.path),
              (std::vector<std::string>{"OrvantaSetup", "log", "payload", "payload.tar.gz",
                                        "program", "relaunched"}));
    ExpectStandardModes(program);
    // Bounded wait for the checker started in the background; not a timing check.
    for (int i = 0; i < 1000 && !fs::exists(m_relaunched); ++i) std::system("sleep 0.01");
    EXPECT_EQ(test::ReadAll(m_relaunched), fs::canonical(program).string() + "\n");
}

TEST_F(InstallerHeaderTest, AnUpdateThatFailsHalfwayLeavesTheOldInstallWorking) {
    const fs::path program = m_dir.path / "program";
    fs::create_directories(program);
    const std::string oldChecker = "#!/bin/sh\necho old > '" + m_relaunched + "'\n";
    test::WriteAll((program / "Orvanta").string(), oldChecker);
    fs::permissions(program / "Orvanta", fs::perms::owner_all);
    test::WriteAll((program / "Renewel").string(), "old updater\n");
    test::WriteAll((program / "orvanta-searchd").string(), "old service\n");
    // The disk fills while the package unpacks: no file may grow past 32 KiB.
    EXPECT_NE(Run(program, "--update='" + program.string() + "'", "/dev/null", "-f 64"), 0)
        << Log();
    EXPECT_EQ(test::ReadAll((program / "Orvanta").string()), oldChecker);
    EXPECT_EQ(test::ReadAll((program / "Renewel").string()), "old updater\n");
    EXPECT_EQ(test::ReadAll((program / "orvanta-searchd").string()), "old service\n");
    EXPECT_EQ(Names(m_dir.path),
              (std::vector<std::string>{"OrvantaSetup", "log", "payload", "payload.tar.gz",
                                        "program", "relaunched"}));
    // The old Orvanta, which the updater had ended, runs again.
    for (int i = 0; i < 1000 && !fs::exists(m_relaunched); ++i) std::system("sleep 0.01");
    EXPECT_EQ(test::ReadAll(m_relaunched), "old\n") << Log();
}

TEST_F(InstallerHeaderTest, PrefixInstallLaysOutEverythingAndStartsNothing) {
    // A prefix with characters the menu entry has to escape, a field code's % among them.
    const fs::path prefix = m_dir.path / "my $apps 100%";
    ASSERT_EQ(Run(m_dir.path, "--prefix='" + prefix.string() + "'"), 0) << Log();
    ExpectStandardModes(prefix);
    EXPECT_EQ(test::ReadAll((prefix / "opt/orvanta/Renewel").string()), "new updater\n");
    EXPECT_FALSE(fs::exists(m_relaunched));

    // The menu entry names the installed program, not the staging folder.
    const std::string program = (prefix / "opt/orvanta").string();
    // In Exec the $ is escaped for the command line, and that backslash again for the file;
    // a % is doubled, or it would start a field code.
    std::string escaped;
    for (char c : program)
        escaped += c == '$'   ? std::string("\\\\$")
                   : c == '%' ? std::string("%%")
                              : std::string(1, c);
    EXPECT_EQ(test::ReadAll((prefix / "share/applications/orvanta.desktop").string()),
              "[Desktop Entry]\nName=Orvanta\nTryExec=" + program + "/Orvanta\nExec=\"" + escaped +
                  "/Orvanta\"\nPath=" + program + "\nIcon=" + program +
                  "/orvanta.png\nTerminal=false\n");

    // An option it does not know installs nothing.
    EXPECT_NE(std::system(("cd '" + m_dir.path.string() + "' && sh '" + m_installer +
                           "' --unknown </dev/null >/dev/null 2>&1")
                              .c_str()),
              0);
    EXPECT_FALSE(fs::exists(m_dir.path / "Renewel"));
}

TEST_F(InstallerHeaderTest, WithoutATerminalOrAPlaceItSaysHowAndInstallsNothing) {
    const fs::path here = m_dir.path / "downloads";
    fs::create_directories(here);
    EXPECT_EQ(Run(here, ""), 2);
    EXPECT_NE(Log().find("--prefix="), std::string::npos) << Log();
    EXPECT_TRUE(IsEmpty(here));
    EXPECT_FALSE(fs::exists(m_relaunched));
    // An empty place is no place.
    EXPECT_EQ(Run(here, "--prefix="), 2);
    EXPECT_EQ(Run(here, "--update="), 2);
    EXPECT_TRUE(IsEmpty(here));
}

TEST_F(InstallerHeaderTest, OnATerminalItInstallsOnlyWhereTheUserSaid) {
    const fs::path here = m_dir.path / "downloads";
    fs::create_directories(here);
    struct Case {
        const char* name;
        std::string arguments;
        std::string answers;
        int status;
        fs::path installed;  // where the programs are then, empty for nowhere
    };
    const fs::path typed = m_dir.path / "typed prefix";
    const fs::path refused = m_dir.path / "refused";
    const fs::path given = m_dir.path / "given";
    const Case cases[] = {
        {"a folder typed", "", typed.string() + "\n", 0, typed / "opt/orvanta"},
        {"a prefix refused", "--prefix='" + refused.string() + "'", "n\n", 1, {}},
        {"a prefix confirmed", "--prefix='" + given.string() + "'", "\n", 0, given / "opt/orvanta"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RunOnATerminal(here, c.arguments, c.answers), c.status) << Log();
        if (!c.installed.empty()) {
            EXPECT_EQ(test::ReadAll(c.installed / "Renewel"), "new updater\n") << Log();
        }
        EXPECT_TRUE(IsEmpty(here));
    }
    EXPECT_FALSE(fs::exists(refused)) << "the refused prefix got files";
    EXPECT_FALSE(fs::exists(m_relaunched));
}

}  // namespace
}  // namespace renewel

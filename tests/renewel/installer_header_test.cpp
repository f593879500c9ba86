// The self-extracting installer's own header: an unattended update fills the program folder
// it runs in and starts the checker again; an install with a prefix lays out everything.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>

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
        fs::permissions(payload / "opt/orvanta/Orvanta", fs::perms::owner_all);
        test::WriteAll((payload / "opt/orvanta/Renewel").string(), "new updater\n");
        test::WriteAll((payload / "share/applications/orvanta.desktop").string(),
                       "[Desktop Entry]\n");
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

    test::ScratchDir m_dir;
    std::string m_installer, m_relaunched;
};

TEST_F(InstallerHeaderTest, UnattendedUpdateFillsItsFolderAndStartsTheChecker) {
    const fs::path program = m_dir.path / "program";
    fs::create_directories(program);
    test::WriteAll((program / "Renewel").string(), "old updater\n");
    test::WriteAll((program / "orvanta.dm").string(), "kept\n");
    const std::string run = "cd '" + program.string() + "' && sh '" + m_installer +
                            "' </dev/null >'" + (m_dir / "log") + "' 2>&1";
    ASSERT_EQ(std::system(run.c_str()), 0) << test::ReadAll(m_dir / "log");
    EXPECT_EQ(test::ReadAll((program / "Renewel").string()), "new updater\n");
    EXPECT_EQ(test::ReadAll((program / "orvanta.dm").string()), "kept\n");
    EXPECT_FALSE(fs::exists(program / "opt"));
    EXPECT_FALSE(fs::exists(program / "share"));
    // Bounded wait for the checker started in the background; not a timing check.
    for (int i = 0; i < 1000 && !fs::exists(m_relaunched); ++i) std::system("sleep 0.01");
    EXPECT_EQ(test::ReadAll(m_relaunched), fs::canonical(program).string() + "\n");
}

TEST_F(InstallerHeaderTest, PrefixInstallLaysOutEverythingAndStartsNothing) {
    const fs::path prefix = m_dir.path / "prefix";
    const std::string run = "sh '" + m_installer + "' --prefix='" + prefix.string() +
                            "' </dev/null >'" + (m_dir / "log") + "' 2>&1";
    ASSERT_EQ(std::system(run.c_str()), 0) << test::ReadAll(m_dir / "log");
    EXPECT_EQ(test::ReadAll((prefix / "opt/orvanta/Renewel").string()), "new updater\n");
    EXPECT_TRUE(fs::exists(prefix / "share/applications/orvanta.desktop"));
    EXPECT_FALSE(fs::exists(m_relaunched));

    // An option it does not know installs nothing.
    EXPECT_NE(std::system(("cd '" + m_dir.path.string() + "' && sh '" + m_installer +
                           "' --unknown </dev/null >/dev/null 2>&1")
                              .c_str()),
              0);
    EXPECT_FALSE(fs::exists(m_dir.path / "Renewel"));
}

}  // namespace
}  // namespace renewel

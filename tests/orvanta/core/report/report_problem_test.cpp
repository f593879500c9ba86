// Why a report was not written: the kind found from the writer's words and the folder, and how
// it is said to the user and to a program.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "orvanta/core/report/report_problem.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;

class ReportProblemTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/orvanta-report-problem-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_dir = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        fs::permissions(m_dir, fs::perms::owner_all, ec);
        fs::remove_all(m_dir, ec);
    }
    std::string m_dir;
};

// The writer's message ends in the system's reason; a temporary's name in it never reaches
// the problem, which names the report.
TEST_F(ReportProblemTest, TheSystemsReasonGivesTheKind) {
    const std::string report = m_dir + "/thesis_文章相似度检测报告.doc";
    const struct {
        int error;
        ReportProblemKind kind;
        const char* code;
    } cases[] = {
        {ENOSPC, ReportProblemKind::NoSpace, "no-space"},
        {EDQUOT, ReportProblemKind::NoSpace, "no-space"},
        {EROFS, ReportProblemKind::ReadOnly, "read-only"},
        {EACCES, ReportProblemKind::NoPermission, "no-permission"},
        {EPERM, ReportProblemKind::NoPermission, "no-permission"},
        {EFBIG, ReportProblemKind::FileTooLarge, "file-too-large"},
        {EISDIR, ReportProblemKind::Other, "write-failed"},
    };
    for (const auto& c : cases) {
        const std::string reason = std::strerror(c.error);
        const ReportProblem p =
            DiagnoseSaveProblem(report, "cannot create " + report + ".~42-0.tmp: " + reason);
        EXPECT_EQ(p.kind, c.kind) << reason;
        EXPECT_EQ(p.path, report);
        EXPECT_EQ(p.systemReason, reason);
        EXPECT_EQ(ReportProblemSummary(p), std::string(c.code) + ": " + reason);
        const std::string text = ReportProblemText(p);
        EXPECT_EQ(text.find(".tmp"), std::string::npos) << text;
        EXPECT_NE(text.find(c.kind == ReportProblemKind::Other ||
                                    c.kind == ReportProblemKind::FileTooLarge
                                ? report
                                : m_dir),
                  std::string::npos)
            << text;
    }
}

TEST_F(ReportProblemTest, AFolderThatIsGoneIsSaidSo) {
    const std::string report = m_dir + "/gone/thesis_文章相似度检测报告.doc";
    const ReportProblem p = DiagnoseSaveProblem(report, "cannot create x: whatever");
    EXPECT_EQ(p.kind, ReportProblemKind::FolderMissing);
    EXPECT_EQ(ReportProblemText(p), "文件夹已不存在，报告无法保存到：" + m_dir + "/gone");
}

TEST_F(ReportProblemTest, AFolderThatMayNotBeWrittenIsSaidSo) {
    if (::geteuid() == 0) GTEST_SKIP() << "root may write any folder";
    ASSERT_EQ(::chmod(m_dir.c_str(), 0500), 0);
    const std::string report = m_dir + "/thesis_文章相似度检测报告.doc";
    // Without the system's words the folder itself is looked at.
    const ReportProblem p = DiagnoseSaveProblem(report, "the save failed");
    EXPECT_EQ(p.kind, ReportProblemKind::NoPermission);
    EXPECT_EQ(p.systemReason, std::strerror(EACCES));
    EXPECT_EQ(ReportProblemText(p), "没有写入权限，报告无法保存到：" + m_dir);
}

TEST_F(ReportProblemTest, TheTemplateMissingOrDamaged) {
    const std::string missing = m_dir + "/orvanta.dm";
    ReportProblem p = DiagnoseTemplateProblem(missing, "");
    EXPECT_EQ(p.kind, ReportProblemKind::TemplateMissing);
    EXPECT_EQ(ReportProblemText(p), "找不到报告模板：" + missing);
    EXPECT_EQ(ReportProblemSummary(p), std::string("template-missing: ") + std::strerror(ENOENT));
    std::ofstream(missing) << "not a template";
    p = DiagnoseTemplateProblem(missing, "not a zip archive");
    EXPECT_EQ(p.kind, ReportProblemKind::TemplateUnusable);
    EXPECT_EQ(ReportProblemSummary(p), "template-unusable: not a zip archive");
    EXPECT_EQ(ReportProblemText(ReportProblem{}), "");
    EXPECT_STREQ(ReportProblemCode(ReportProblemKind::None), "");
}

}  // namespace
}  // namespace orvanta

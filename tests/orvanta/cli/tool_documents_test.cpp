// Theses made in the test by pandoc, LibreOffice and python-docx (tool_documents.py), checked
// by orvanta-check against a corpus that holds some of their paragraphs word for word: what
// the figures say, the page the full text stands on, and what is said rather than dropped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>

#include <nlohmann/json.hpp>

#include "common/text.h"
#include "tests/orvanta/cli/check_program.h"
#include "tests/support/document_support.h"
#include "tests/support/e2e_support.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using orvanta::e2e::ReadAll;
using orvanta::e2e::Scratch;
using orvanta::testing::Outcome;
using orvanta::testing::RunCheck;

const std::string kPython = ORVANTA_SYSTEM_PYTHON;

std::size_t Characters(const std::string& utf8) {
    return orvanta::Utf8ToWide(utf8).size();
}

class ToolDocuments : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_dir = new Scratch();
        s_docs = s_dir->Path() / "docs";
        int status = -1;
        orvanta::testing::RunTool({kPython, ORVANTA_TOOL_DOCUMENTS, s_docs.string()}, &status);
        ASSERT_EQ(status, 0) << "tool_documents.py failed";
        s_expected = Json::parse(ReadAll(s_docs / "expected.json"));
    }
    static void TearDownTestSuite() {
        delete s_dir;
        s_dir = nullptr;
        s_results.clear();
        s_errors.clear();
    }

    // The summary of one document, checked once per test program.
    static const Json& Result(const std::string& name) {
        if (!s_results.count(name)) {
            const Outcome o = RunCheck(
                {"--json", "--corpus", (s_docs / "corpus").string(), (s_docs / name).string()},
                *s_dir);
            EXPECT_EQ(o.status, 0) << o.err;
            s_errors[name] = o.err;
            s_results[name] = o.out.empty() ? Json::object() : Json::parse(o.out);
        }
        return s_results.at(name);
    }
    static std::vector<std::string> Inspect(const std::string& path) {
        int status = -1;
        const std::string out =
            orvanta::testing::RunTool({kPython, ORVANTA_INSPECT_DOCX, path}, &status);
        EXPECT_EQ(status, 0) << "python-docx could not open " << path;
        return orvanta::testing::Lines(out);
    }
    static bool Has(const std::vector<std::string>& lines, const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    // The chapters, weighted by their checked units, make the overall figure.
    static void ExpectChaptersAddUp(const Json& j) {
        double weighted = 0.0;
        int units = 0;
        for (const Json& c : j["chapters"]) {
            weighted += c["similarity"].get<double>() * c["units"].get<int>();
            units += c["units"].get<int>();
        }
        ASSERT_GT(units, 0);
        // Each figure goes out rounded to four decimals.
        EXPECT_NEAR(weighted / units, j["similarity"].get<double>(), 1e-4);
        int checked = 0;
        for (const Json& u : j["units"]) checked += u["checked"].get<bool>() ? 1 : 0;
        EXPECT_EQ(checked, units);
    }
    static std::int64_t CheckedCharacters(const Json& j) {
        std::int64_t n = 0;
        for (const Json& c : j["chapters"]) n += c["characters"].get<std::int64_t>();
        return n;
    }

    static Scratch* s_dir;
    static fs::path s_docs;
    static Json s_expected;
    static std::map<std::string, Json> s_results;
    static std::map<std::string, std::string> s_errors;  // standard error of each check
};

Scratch* ToolDocuments::s_dir = nullptr;
fs::path ToolDocuments::s_docs;
Json ToolDocuments::s_expected;
std::map<std::string, Json> ToolDocuments::s_results;
std::map<std::string, std::string> ToolDocuments::s_errors;

TEST_F(ToolDocuments, TheLargestSourceIsTheShareCopiedFromIt) {
    const Json& j = Result("copied.docx");
    std::int64_t tea = 0, waste = 0;
    for (const Json& p : s_expected["tea"]) tea += Characters(p.get<std::string>());
    for (const Json& p : s_expected["waste"]) waste += Characters(p.get<std::string>());
    const double checked = static_cast<double>(CheckedCharacters(j));
    ASSERT_EQ(j["source_documents"].size(), 2u) << j.dump();
    EXPECT_EQ(j["largest_single_source"], j["source_documents"][0]);
    EXPECT_EQ(j["largest_single_source"]["url"], "tea_irrigation.txt");
    EXPECT_NEAR(j["largest_single_source"]["share"].get<double>(), tea / checked, 0.01);
    EXPECT_EQ(j["source_documents"][1]["url"], "waste_sorting.txt");
    EXPECT_NEAR(j["source_documents"][1]["share"].get<double>(), waste / checked, 0.01);
    EXPECT_NEAR(j["copied_share"].get<double>(), (tea + waste) / checked, 0.01);
    EXPECT_EQ(j["units_too_short"], 0);
    ExpectChaptersAddUp(j);
    // Each flagged paragraph carries the passage it was found in.
    int flagged = 0;
    for (const Json& u : j["units"]) {
        if (!u["flagged"].get<bool>()) continue;
        ++flagged;
        EXPECT_FALSE(u["passage"].get<std::string>().empty()) << u.dump();
    }
    EXPECT_EQ(flagged, 5);

    // The report says the same, and sets every red paragraph beside its source.
    const std::vector<std::string> lines = Inspect(j["report"].get<std::string>());
    char share[128];
    std::snprintf(share, sizeof share, "P 0 单篇最大文字复制比：%.2f%%（《tea_irrigation》）",
                  j["largest_single_source"]["share"].get<double>() * 100.0);
    EXPECT_TRUE(Has(lines, share)) << share;
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.rfind("T 0 来源：《", 0) == 0; }),
              5);
}

TEST_F(ToolDocuments, AnOriginalThesisHasNoSource) {
    const Json& j = Result("original.docx");
    EXPECT_EQ(j["similarity"], 0.0);
    EXPECT_EQ(j["copied_share"], 0.0);
    EXPECT_TRUE(j["source_documents"].empty());
    EXPECT_EQ(j["largest_single_source"],
              (Json{{"title", ""}, {"url", ""}, {"characters", 0}, {"share", 0.0}}));
    EXPECT_TRUE(j["flagged_paragraphs"].empty());
    const std::vector<std::string> lines = Inspect(j["report"].get<std::string>());
    EXPECT_TRUE(Has(lines, "P 0 单篇最大文字复制比：0.00%"));
    auto details = std::find(lines.begin(), lines.end(), "P 0 相似来源明细：");
    ASSERT_NE(details, lines.end());
    EXPECT_EQ(details[1], "P 0 无");
    auto comparison = std::find(lines.begin(), lines.end(), "P 0 全文对照：");
    ASSERT_NE(comparison, lines.end());
    EXPECT_EQ(comparison[1], "P 0 无");
}

// Headings of five characters were "100 % copied from 未知来源": now too short to check.
TEST_F(ToolDocuments, FiveCharacterHeadingsAreTooShortToCheck) {
    const Json& j = Result("headings.doc");
    EXPECT_EQ(j["units_too_short"], 3);
    int unchecked = 0;
    for (const Json& u : j["units"]) {
        if (u["checked"].get<bool>()) continue;
        ++unchecked;
        EXPECT_FALSE(u["flagged"].get<bool>()) << u.dump();
        EXPECT_EQ(u["similarity"], 0.0) << u.dump();
    }
    EXPECT_EQ(unchecked, 3);
    EXPECT_EQ(j["flagged_paragraphs"].size(), 2u);  // the two copied paragraphs
    ExpectChaptersAddUp(j);
    const std::vector<std::string> lines = Inspect(j["report"].get<std::string>());
    EXPECT_TRUE(Has(lines, "P 0 过短未检测的段落：3"));
    for (const Json& h : s_expected["headings"]) {
        const std::string heading = h.get<std::string>();
        EXPECT_TRUE(Has(lines, "P 0 " + heading)) << heading;
        EXPECT_FALSE(Has(lines, "P 1 " + heading)) << heading << " is red";
    }
}

TEST_F(ToolDocuments, ADamagedFootnotesPartIsSaid) {
    const Json& j = Result("damaged.docx");
    ASSERT_FALSE(j["report"].is_null()) << j.dump();
    EXPECT_EQ(j["warnings"], Json::array({"原文的脚注已损坏，报告中未包含"}));
    const std::string& err = s_errors["damaged.docx"];
    EXPECT_NE(err.find("damaged.docx：原文的脚注已损坏，报告中未包含"), std::string::npos) << err;
    EXPECT_TRUE(Has(Inspect(j["report"].get<std::string>()), "P 0 原文的脚注已损坏，报告中未包含"));
    // A document whose parts are whole loses nothing.
    EXPECT_TRUE(Result("copied.docx")["warnings"].empty());
}

// The full text keeps the thesis's page: its lines stand as far apart in the report as in the
// thesis rendered on its own, with its own line grid and without one.
TEST_F(ToolDocuments, TheFullTextKeepsTheThesissLinePitch) {
    const fs::path pdf = s_dir->Path() / "pdf";
    std::vector<std::string> args{
        "soffice",      "-env:UserInstallation=file://" + (s_dir->Path() / "lo").string(),
        "--headless",   "--norestore",
        "--convert-to", "pdf",
        "--outdir",     pdf.string()};
    std::map<std::string, std::string> pdfOf;
    for (const char* name : {"nogrid.docx", "grid.docx"}) {
        const std::string stem = fs::path(name).stem().string();
        // The report is a .doc by name; LibreOffice reads it by content.
        const fs::path report = s_dir->Path() / (stem + "_report.docx");
        fs::copy_file(Result(name)["report"].get<std::string>(), report,
                      fs::copy_options::overwrite_existing);
        args.push_back((s_docs / name).string());
        args.push_back(report.string());
        pdfOf[stem] = (pdf / (stem + ".pdf")).string();
        pdfOf[stem + "_report"] = (pdf / (stem + "_report.pdf")).string();
    }
    for (int attempt = 0; attempt < 2 && !fs::exists(pdfOf["grid_report"]); ++attempt)
        orvanta::testing::RunTool(args);  // a fresh profile's first start may end without output
    auto pitch = [&](const std::string& key) {
        int status = -1;
        const std::string out =
            orvanta::testing::RunTool({kPython, ORVANTA_LINE_PITCH, pdfOf[key]}, &status);
        EXPECT_EQ(status, 0) << key << ": " << out;
        double value = std::nan("");
        int lines = 0;
        if (std::sscanf(out.c_str(), "%lf %d", &value, &lines) != 2) return std::nan("");
        EXPECT_GE(lines, 3) << key;
        return value;
    };
    for (const char* stem : {"nogrid", "grid"}) {
        const double thesis = pitch(stem), report = pitch(std::string(stem) + "_report");
        EXPECT_NEAR(report, thesis, 0.5) << stem;
    }
    // The grid is in effect: its lines stand wider apart than those without one.
    EXPECT_GT(pitch("grid"), pitch("nogrid") + 2.0);
}

class PasswordProtected : public ToolDocuments,
                          public ::testing::WithParamInterface<const char*> {};

TEST_P(PasswordProtected, IsRefusedWithItsOwnMessage) {
    if (!s_expected["locked"].get<bool>())
        GTEST_SKIP() << "python3-uno is missing: no password-protected document was made";
    const std::string path = (s_docs / GetParam()).string();
    const Outcome json =
        RunCheck({"--json", "--corpus", (s_docs / "corpus").string(), path}, *s_dir);
    EXPECT_EQ(json.status, 1) << json.err;
    const Json j = Json::parse(json.out);
    EXPECT_TRUE(j["report"].is_null());
    EXPECT_EQ(j["error"], "password-protected");
    const Outcome text =
        RunCheck({"--quiet", "--corpus", (s_docs / "corpus").string(), path}, *s_dir);
    EXPECT_EQ(text.status, 1);
    EXPECT_NE(text.out.find("文档受密码保护，无法读取"), std::string::npos) << text.out;
}

INSTANTIATE_TEST_SUITE_P(Documents, PasswordProtected,
                         ::testing::Values("locked.docx", "locked.doc"), [](const auto& info) {
                             return std::string(info.param).replace(6, 1, "_");
                         });

}  // namespace

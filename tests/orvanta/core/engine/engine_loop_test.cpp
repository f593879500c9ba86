// The engine loop against a scripted search service: which pieces are queried, how units are
// scored and flagged, what goes to the dialog and the check log, and how a run ends.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>

#include <condition_variable>
#include <optional>

#include "orvanta/core/document/check_units.h"
#include "orvanta/core/engine/check_engine.h"
#include "orvanta/core/engine/work_folder.h"
#include "tests/support/engine_support.h"
#include "tests/support/file_size_limit.h"

namespace orvanta {
namespace {

using testing::RecordingSink;
using testing::ScratchDir;
using testing::SearchScript;
using testing::TestServer;
using testing::U8;

// Keeps the check log as it stands when the final notice arrives: the engine removes its work
// folder right after.
struct LogKeeper final : NoticeSink {
    NoticeSink* next = nullptr;
    const EngineRun* run = nullptr;
    std::string log;
    std::vector<std::string> workFiles;
    void Send(NoticeTopic topic, const StatusNotice& notice) override {
        if (notice.kind == NoticeKind::Done && run != nullptr) {
            log = testing::ReadAll(run->workDir + kCheckLogName);
            workFiles = testing::FilesIn(run->workDir);
        }
        next->Send(topic, notice);
    }
    void Send(NoticeTopic topic, const WString& text) override { next->Send(topic, text); }
};

struct Harness {
    SearchScript search;
    ScratchDir dir;
    RecordingSink sink;
    LogKeeper keeper;
    RunState state;
    ResultModel results;
    CheckUnitList units;
    EngineRun run;
    int reports = 0;

    Harness() {
        search.Start();
        keeper.next = &sink;
        keeper.run = &run;
        state.notices = &keeper;
        state.keepGoing = true;
        state.runEndEvent = std::make_shared<ManualResetEvent>();
        state.unitList = &units;
        run.state = &state;
        run.results = &results;
        run.settings.pauseMinMs = 0;
        run.settings.pauseMaxMs = 0;
        run.settings.tempDir = dir.Slash();
        run.settings.fetch.searchHost = search.server.Base();
        run.settings.fetch.verifyHost = "http://verify.invalid";
        run.writeReports = [this](RunState&, ResultModel&) {
            ++reports;
            return ReportOutcome{true, "report.doc", ""};
        };
    }
    // Units are ordered by paragraph text, so the texts "U0", "U1", ... keep the given order.
    void AddUnit(std::vector<std::string> pieces) {
        CheckUnit u;
        u.paragraphText = Utf8ToWide("U" + std::to_string(units.size()));
        u.paragraphNumber = static_cast<std::int32_t>(units.size() + 1);
        for (auto& p : pieces) u.pieces.push_back(Utf8ToWide(p));
        units.Insert(u);
        state.totalPieceCount += static_cast<std::int32_t>(pieces.size());
    }
    void Answer(const std::string& piece, std::deque<std::string> passages) {
        search.passages[piece] = passages;
    }
    bool Run() { return RunCheckEngine(run); }
    std::vector<WString> Status() { return sink.Texts(NoticeTopic::CheckStatus); }
};

// Ten letters, and passages that share the first k of them with the piece.
const std::string kPiece = "abcdefghij";
std::string Sharing(const std::string& piece, std::size_t k) {
    return piece.substr(0, k) + std::string(piece.size() - k, '#');
}

struct UnitCase {
    const char* name;
    std::vector<std::string> pieces;
    std::map<std::string, std::string> answers;
    float expectedSimilarity;
    bool flagged;
    std::vector<std::string> queried;
};

class UnitScoringTest : public ::testing::TestWithParam<UnitCase> {};

TEST_P(UnitScoringTest, ScoresFlagsAndQueriesAsDescribed) {
    const UnitCase& c = GetParam();
    Harness h;
    h.AddUnit(c.pieces);
    for (auto& [piece, passage] : c.answers) h.Answer(piece, {passage});
    EXPECT_TRUE(h.Run());
    ASSERT_EQ(h.results.unitSimilarities.size(), 1u);
    EXPECT_FLOAT_EQ(h.results.unitSimilarities[0], c.expectedSimilarity);
    EXPECT_EQ(h.results.flaggedUnits, c.flagged ? FlaggedUnitList{0} : FlaggedUnitList{});
    EXPECT_EQ(h.search.asked, c.queried);
    EXPECT_EQ(h.reports, 1);
}

const std::string kLong = "abcdefghijklmnopqrst";  // twenty letters

INSTANTIATE_TEST_SUITE_P(
    Units, UnitScoringTest,
    ::testing::Values(
        UnitCase{"FiveCharactersAreTooShortToCheck", {"12345"}, {}, 0.0f, false, {}},
        UnitCase{"OnlyShortPiecesAreTooShortToCheck", {"12345", "abc", "x"}, {}, 0.0f, false, {}},
        UnitCase{"AShortPieceIsLeftOutOfTheUnitsFigure",
                 {"12345", kPiece},
                 {{kPiece, Sharing(kPiece, 2)}},
                 0.2f,
                 false,
                 {kPiece}},
        UnitCase{"AShortPieceAfterTheQueriedOnesCountsNothing",
                 {kPiece, "12345", "klmnopqrst"},
                 {{kPiece, Sharing(kPiece, 2)}, {"klmnopqrst", Sharing("klmnopqrst", 4)}},
                 0.3f,
                 false,
                 {kPiece, "klmnopqrst"}},
        UnitCase{"MeanBelowTheThreshold",
                 {kPiece, "klmnopqrst"},
                 {{kPiece, Sharing(kPiece, 2)}, {"klmnopqrst", Sharing("klmnopqrst", 4)}},
                 0.3f,
                 false,
                 {kPiece, "klmnopqrst"}},
        UnitCase{"APieceAtSeventyFiveEndsTheUnit",
                 {kPiece, kLong, "uvwxyzabcd"},
                 {{kPiece, Sharing(kPiece, 3)}, {kLong, Sharing(kLong, 15)}},
                 1.0f,
                 true,
                 {kPiece, kLong}},
        UnitCase{"NothingFound", {kPiece}, {}, 0.0f, false, {kPiece}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CheckEngine, WithoutACheckableUnitTheOverallFigureIsZero) {
    Harness h;
    h.AddUnit({"结论与展望"});
    h.AddUnit({"致谢"});
    EXPECT_TRUE(h.Run());
    EXPECT_TRUE(h.search.asked.empty());
    EXPECT_EQ(h.results.unitSimilarities, (UnitSimilarityList{0.0f, 0.0f}));
    EXPECT_TRUE(h.results.flaggedUnits.empty());
    EXPECT_EQ(h.Status().back(), u"相似度为：0.00%");
}

TEST(CheckEngine, SourcesKeepTheFirstScoreAndOnlyThoseAboveOnePercent) {
    Harness h;
    const std::string again = "klmnopqrst";
    h.AddUnit({again});
    h.AddUnit({again});
    h.Answer(again, {Sharing(again, 5), again});
    // 1 - 99/100 is the float just below 0.01: not a source.
    const std::string edge = "a" + std::string(37, 'y');
    h.AddUnit({edge});
    h.Answer(edge, {"a" + std::string(99, 'x')});
    EXPECT_TRUE(h.Run());
    EXPECT_EQ(h.results.unitSimilarities, (UnitSimilarityList{0.5f, 1.0f, 0.01f}));
    ASSERT_EQ(h.results.similarSources.size(), 1u);
    EXPECT_FLOAT_EQ(h.results.similarSources.at(Utf8ToWide(again)), 0.5f);
    EXPECT_EQ(h.results.flaggedUnits, FlaggedUnitList{1});
}

TEST(CheckEngine, APieceKeepsOnlyTheStartOfAHugePassage) {
    // Scored against the whole passage, kept for the report only in part.
    Harness h;
    h.AddUnit({kPiece});
    const std::string huge = kPiece + std::string(200000, 'z');
    h.Answer(kPiece, {huge});
    EXPECT_TRUE(h.Run());
    ASSERT_EQ(h.results.pieceScores.size(), 1u);
    EXPECT_EQ(h.results.pieceScores[0].passage, Utf8ToWide(huge.substr(0, kMaxKeptPassageLength)));
    EXPECT_FLOAT_EQ(h.results.unitSimilarities[0], h.results.pieceScores[0].similarity);
}

TEST(CheckEngine, ResultLinesLogAndPageFiles) {
    Harness h;
    h.AddUnit({"12345"});
    h.AddUnit({kPiece, "数据平台和社区组织"});
    h.Answer(kPiece, {Sharing(kPiece, 5)});
    EXPECT_TRUE(h.Run());
    EXPECT_EQ(h.sink.Texts(NoticeTopic::ResultLine),
              (std::vector<WString>{u"第0001段_0001有效内容比对完成，相似率为50.00%",
                                    u"第0001段_0002有效内容比对完成，相似率为0.00%"}));
    EXPECT_EQ(h.keeper.log,
              "第0001段_0001有效内容比对完成，相似率为50.00%    abcdefghij\r\n"
              "第0001段_0002有效内容比对完成，相似率为0.00%    数据平台和社区组织\r\n");
    // Every page file went with its piece; at the end the check's folder held only its log
    // (and the mark that it lives), and then it went too.
    EXPECT_EQ(h.keeper.workFiles, (std::vector<std::string>{".alive", "ZovuVedaro.log"}));
    EXPECT_EQ(h.run.workDir.rfind(h.dir.Slash() + "check-", 0), 0u) << h.run.workDir;
    EXPECT_TRUE(testing::FilesIn(h.dir.Slash()).empty());
}

// Pages are parsed as they arrive; kept for diagnosis, each stays under its page file name in
// the check's folder until the check ends, holding the page.
TEST(CheckEngine, PageFilesStayOnlyWhenKept) {
    for (const bool keep : {false, true}) {
        Harness h;
        h.run.settings.fetch.keepPageFiles = keep;
        h.AddUnit({kPiece, "klmnopqrst"});
        h.Answer(kPiece, {Sharing(kPiece, 5)});
        EXPECT_TRUE(h.Run());
        const std::vector<std::string> kept = {".alive", "ZovuVedaro.log", "htmlcode0_0.tmp",
                                               "htmlcode0_1.tmp"};
        const std::vector<std::string> onlyLog = {".alive", "ZovuVedaro.log"};
        EXPECT_EQ(h.keeper.workFiles, keep ? kept : onlyLog) << keep;
        EXPECT_EQ(h.sink.Texts(NoticeTopic::ResultLine).size(), 2u) << keep;
        EXPECT_EQ(h.results.unitSimilarities, std::vector<float>{0.25f}) << keep;
    }
}

TEST(CheckEngine, ProgressCountsPiecesBeforeTheOneQueried) {
    Harness h;
    h.AddUnit({"12345"});
    h.AddUnit({kPiece});
    h.Answer(kPiece, {Sharing(kPiece, 5)});
    EXPECT_TRUE(h.Run());
    std::vector<WString> status = h.Status();
    ASSERT_EQ(status.size(), 3u);
    EXPECT_EQ(U8(status[0]).rfind("请稍等，您的文章正在检测中.....1/2(大概还需要", 0), 0u)
        << U8(status[0]);
    EXPECT_EQ(status[1], u"正在生成报告文档......");
    // The five-character unit is too short to check and stays out of the mean: 0.5 alone.
    EXPECT_EQ(status[2], u"相似度为：50.00%");
    EXPECT_EQ(h.sink.Notices().back().kind, NoticeKind::Done);
    EXPECT_FALSE(h.state.runEndEvent->IsSet());
}

TEST(CheckEngine, PiecesLeftAfterASaturatingOneAreNotCounted) {
    Harness h;
    h.AddUnit({kPiece, "klmnopqrst"});
    h.AddUnit({"uvwxyzabcd"});
    h.Answer(kPiece, {kPiece});
    EXPECT_TRUE(h.Run());
    // The first queried piece of the run shows 0; the skipped piece takes no number.
    EXPECT_EQ(h.sink.Texts(NoticeTopic::ResultLine),
              (std::vector<WString>{u"第0000段_0000有效内容比对完成，相似率为100.00%",
                                    u"第0001段_0001有效内容比对完成，相似率为0.00%"}));
    std::vector<WString> status = h.Status();
    ASSERT_GE(status.size(), 2u);
    EXPECT_EQ(status[0], u"请稍等，您的文章正在检测中.....0/3(大概还需要0分钟完成！)");
    EXPECT_EQ(status[1], u"请稍等，您的文章正在检测中.....1/3(大概还需要0分钟完成！)");
    EXPECT_EQ(h.search.asked, (std::vector<std::string>{kPiece, "uvwxyzabcd"}));
}

TEST(CheckEngine, AnEmptyListGoesStraightToTheReport) {
    Harness h;
    EXPECT_TRUE(h.Run());
    EXPECT_EQ(h.reports, 1);
    EXPECT_EQ(h.Status(), (std::vector<WString>{u"正在生成报告文档......", u"相似度为：0.00%"}));
}

TEST(CheckEngine, AStoppedRunFinishesItsUnitThenEnds) {
    Harness h;
    for (int i = 0; i < 5; ++i)
        h.AddUnit({"piece" + std::to_string(i) + "-one", "piece" + std::to_string(i) + "-two"});
    // The dialog goes away while the third unit's first line is shown.
    h.sink.onNotice = [&](const testing::RecordedNotice& n) {
        if (n.topic == NoticeTopic::ResultLine && U8(n.text).rfind("第0002段", 0) == 0)
            h.state.keepGoing = false;
    };
    EXPECT_FALSE(h.Run());
    EXPECT_EQ(h.results.unitSimilarities.size(), 3u);
    EXPECT_EQ(h.search.asked.size(), 6u);
    EXPECT_TRUE(h.state.runEndEvent->IsSet());
    EXPECT_EQ(h.reports, 0);
    for (const auto& n : h.sink.Notices()) EXPECT_NE(n.kind, NoticeKind::Done);
}

TEST(CheckEngine, NoLogMeansAFailureNoticeAndNoQueries) {
    Harness h;
    h.AddUnit({kPiece});
    h.run.settings.tempDir = h.dir.Slash() + "missing/";
    EXPECT_FALSE(h.Run());
    EXPECT_TRUE(h.search.asked.empty());
    ASSERT_EQ(h.sink.Notices().size(), 1u);
    EXPECT_EQ(h.sink.Notices()[0].kind, NoticeKind::Failure);
    // The text as it always was, then the folder and the cause.
    const std::string text = U8(h.sink.Notices()[0].text);
    EXPECT_EQ(text.rfind(U8(kLogFailureText), 0), 0u) << text;
    EXPECT_NE(text.find(h.dir.Slash() + "missing/"), std::string::npos) << text;
    EXPECT_NE(text.find("文件夹不存在"), std::string::npos) << text;
    EXPECT_TRUE(IsEngineStopText(h.sink.Notices()[0].text));
    EXPECT_EQ(h.reports, 0);
}

TEST(CheckEngine, APlantedLinkInThePrivateFolderChangesNothingOutside) {
    Harness h;
    ScratchDir outside;
    const std::string victim = outside.Slash() + "victim";
    { std::ofstream(victim) << "untouched"; }
    ASSERT_EQ(::symlink(victim.c_str(), (h.dir.Slash() + "ZovuVedaro.log").c_str()), 0);
    ASSERT_EQ(::symlink(outside.Slash().c_str(), (h.dir.Slash() + "check-1-planted").c_str()), 0);
    h.AddUnit({kPiece});
    EXPECT_TRUE(h.Run());
    EXPECT_EQ(testing::ReadAll(victim), "untouched");
    EXPECT_TRUE(testing::Exists(victim));
    EXPECT_NE(h.keeper.log.find("abcdefghij"), std::string::npos);
}

// No check waits for another: the first is held on its first line until the second, in the
// same private folder and against the same service, has finished.
TEST(CheckEngine, TwoChecksOfOneUserRunSideBySide) {
    Harness first;
    first.AddUnit({kPiece});
    first.Answer(kPiece, {kPiece});
    Harness second;
    second.run.settings.tempDir = first.dir.Slash();
    second.run.settings.fetch.searchHost = first.search.server.Base();
    const std::string other = "klmnopqrst";
    second.AddUnit({other});
    std::mutex mutex;
    std::condition_variable cv;
    bool holding = false;
    bool secondDone = false;
    first.sink.onNotice = [&](const testing::RecordedNotice& n) {
        if (n.topic != NoticeTopic::ResultLine) return;
        std::unique_lock lock(mutex);
        holding = true;
        cv.notify_all();
        cv.wait(lock, [&] { return secondDone; });
    };
    std::thread a([&] { EXPECT_TRUE(first.Run()); });
    {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return holding; });
    }
    EXPECT_TRUE(second.Run());
    {
        std::lock_guard lock(mutex);
        secondDone = true;
    }
    cv.notify_all();
    a.join();
    EXPECT_EQ(first.results.unitSimilarities, UnitSimilarityList{1.0f});
    EXPECT_EQ(second.results.unitSimilarities, UnitSimilarityList{0.0f});
    // Each log is its own check's.
    EXPECT_NE(first.keeper.log.find(kPiece), std::string::npos);
    EXPECT_EQ(first.keeper.log.find(other), std::string::npos);
    EXPECT_NE(second.keeper.log.find(other), std::string::npos);
    EXPECT_NE(first.run.workDir, second.run.workDir);
    EXPECT_TRUE(testing::FilesIn(first.dir.Slash()).empty());
}

// A full disk ends the check with a message that says so, instead of fetching the page again
// and again and blaming the search service. A small tmpfs where the test may mount one, else a
// file size limit as the same fault.
TEST(CheckEngine, APageThatCannotBeStoredEndsTheCheck) {
    Harness h;
    const std::string mount = h.dir.Slash() + "small/";
    std::filesystem::create_directories(mount);
    const bool mounted = ::mount("tmpfs", mount.c_str(), "tmpfs", 0, "size=64k") == 0;
    std::optional<testing::FileSizeLimit> limit;
    if (!mounted) {
        limit.emplace(32 * 1024);
        ASSERT_TRUE(limit->ok());
    }
    h.run.settings.tempDir = mount;
    h.run.settings.fetch.keepPageFiles = true;  // only kept pages are written
    h.AddUnit({kPiece, "klmnopqrst"});
    h.Answer(kPiece, {std::string(256 * 1024, 'x')});
    const bool completed = h.Run();
    if (mounted) ::umount2(mount.c_str(), MNT_DETACH);
    limit.reset();

    EXPECT_FALSE(completed);
    EXPECT_EQ(h.search.asked, std::vector<std::string>{kPiece});
    EXPECT_EQ(h.reports, 0);
    std::vector<WString> status = h.Status();
    ASSERT_EQ(status.size(), 1u);
    const std::string text = U8(status[0]);
    EXPECT_EQ(text.rfind(U8(kPageWriteFailureText), 0), 0u) << text;
    EXPECT_NE(text.find("htmlcode0_0.tmp"), std::string::npos) << text;
    if (mounted) {
        EXPECT_NE(text.find("磁盘空间不足"), std::string::npos) << text;
    }
    EXPECT_TRUE(IsEngineStopText(status[0]));
}

// The folders of checks that died go; a live check's folder stays, even when its process is
// this one.
TEST(WorkFolders, SweepsOnlyTheFoldersOfDeadChecks) {
    ScratchDir dir;
    auto make = [&](const std::string& name, bool alive) {
        std::filesystem::create_directories(dir.Slash() + name);
        std::ofstream(dir.Slash() + name + "/htmlcode0_0.tmp") << "page";
        if (alive) std::ofstream(dir.Slash() + name + "/.alive") << "";
    };
    // pid 2^22+1 is above every pid_max.
    make("check-4194305-dead01", false);                             // died before locking
    make("check-" + std::to_string(::getpid()) + "-unlock", true);   // its lock is gone
    make("check-" + std::to_string(::getpid()) + "-making", false);  // being made right now
    std::filesystem::create_directories(dir.Slash() + "converted-keep");
    std::unique_ptr<WorkFolder> live = WorkFolder::Create(dir.Slash()).folder;
    ASSERT_NE(live, nullptr);
    std::unique_ptr<WorkFolder> other = WorkFolder::Create(dir.Slash()).folder;
    ASSERT_NE(other, nullptr);
    std::vector<std::string> names = testing::FilesIn(dir.Slash());
    std::vector<std::string> expected = {
        "check-" + std::to_string(::getpid()) + "-making", "converted-keep",
        live->Path().substr(dir.Slash().size(), live->Path().size() - dir.Slash().size() - 1),
        other->Path().substr(dir.Slash().size(), other->Path().size() - dir.Slash().size() - 1)};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
    const std::string gone = live->Path();
    live.reset();
    EXPECT_FALSE(testing::Exists(gone));
    EXPECT_TRUE(testing::Exists(other->Path()));
}

TEST(CheckEngineFormats, TextsOfTheRun) {
    EXPECT_EQ(FormatResultLine(3, 12, 0.4567f), u"第0003段_0012有效内容比对完成，相似率为45.67%");
    EXPECT_EQ(FormatResultLine(12345, 0, 1.0f), u"第12345段_0000有效内容比对完成，相似率为100.00%");
    EXPECT_EQ(FormatLogLine(2, 17, 0.4567f, u"X"),
              u"第0002段_0017有效内容比对完成，相似率为45.67%    X");
    EXPECT_EQ(PageFilePath("/t/", 0, 0), "/t/htmlcode0_0.tmp");
    struct {
        std::uint32_t first;
        std::int32_t total, counter, minutes;
    } cases[] = {{2700, 101, 1, 5}, {0, 10, 0, 0}, {59700, 2, 1, 1}, {1000, 0, 0, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(RemainingMinutes(c.first, c.total, c.counter), c.minutes)
            << c.first << " " << c.total;
    }
}

}  // namespace
}  // namespace orvanta

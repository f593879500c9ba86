// Resuming an interrupted check: the journal of scored pieces, what survives a crash in it,
// and that a resumed check gives the result of an uninterrupted one while querying only the
// pieces not yet scored.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <limits>

#include "orvanta/core/document/check_units.h"
#include "orvanta/core/engine/check_engine.h"
#include "orvanta/core/engine/resume_journal.h"
#include "tests/support/engine_support.h"
#include "tests/support/named_pipe.h"
#include "word/package.h"

namespace orvanta {
namespace {

using testing::ReadAll;
using testing::RecordingSink;
using testing::ScratchDir;
using testing::SearchScript;
using testing::U8;

JournalRecord Record(std::int32_t unit, std::int32_t counter, WString piece, float s) {
    JournalRecord r;
    r.unit = unit;
    r.counter = counter;
    r.piece = std::move(piece);
    r.similarity = s;
    r.pieceInUnit = counter % 3;
    r.passage = u"前文" + r.piece;
    r.source.title = u"标题 " + r.piece;
    r.source.url = u"http://example.org/" + Utf8ToWide(std::to_string(counter));
    return r;
}

struct JournalFixture {
    ScratchDir dir;
    std::string document = dir.Slash() + "thesis.docx";
    std::string key;
    std::string path;
    JournalFixture() {
        std::ofstream(document) << "the document's bytes";
        path = ResumeJournal::PathFor(dir.Slash(), document, "http://search.test", &key);
    }
    std::vector<JournalRecord> Load() {
        auto j = ResumeJournal::Open(path, key, true);
        std::vector<JournalRecord> out;
        if (!j) return out;
        for (auto& [at, r] : j->Records()) out.push_back(r);
        return out;
    }
};

TEST(ResumeJournal, IsKeyedByTheDocumentsContentAndTheSearchHost) {
    JournalFixture f;
    ASSERT_FALSE(f.path.empty());
    EXPECT_EQ(f.path.rfind(f.dir.Slash() + "resume-", 0), 0u) << f.path;
    std::string key;
    EXPECT_EQ(ResumeJournal::PathFor(f.dir.Slash(), f.document, "http://search.test", &key),
              f.path);
    EXPECT_EQ(key, f.key);
    EXPECT_NE(ResumeJournal::PathFor(f.dir.Slash(), f.document, "http://other.test", &key), f.path);
    // The same bytes under another name are the same document; other bytes are not.
    const std::string copy = f.dir.Slash() + "copy.docx";
    std::ofstream(copy) << "the document's bytes";
    EXPECT_EQ(ResumeJournal::PathFor(f.dir.Slash(), copy, "http://search.test", &key), f.path);
    std::ofstream(copy) << "!";
    EXPECT_NE(ResumeJournal::PathFor(f.dir.Slash(), copy, "http://search.test", &key), f.path);
    EXPECT_EQ(ResumeJournal::PathFor(f.dir.Slash(), f.dir.Slash() + "none", "h", &key), "");

    // A package is known by its zip directory and size: a copy is the same document, a part
    // changed in any byte (its CRC-32) or a part more is another one.
    auto save = [&](const std::string& name, const std::string& picture, bool extra) {
        word::Package p;
        p.SetPart("[Content_Types].xml", "<Types/>");
        p.SetPart("word/document.xml", "<w:document/>");
        p.SetPart("word/media/image1.png", picture);
        if (extra) p.SetPart("word/media/image2.png", "more");
        const std::string path = f.dir.Slash() + name;
        EXPECT_TRUE(p.Save(path));
        return ResumeJournal::PathFor(f.dir.Slash(), path, "http://search.test", &key);
    };
    const std::string docx = save("a.docx", "picture bytes", false);
    ASSERT_FALSE(docx.empty());
    std::filesystem::copy_file(f.dir.Slash() + "a.docx", f.dir.Slash() + "copy.docx",
                               std::filesystem::copy_options::overwrite_existing);
    EXPECT_EQ(ResumeJournal::PathFor(f.dir.Slash(), f.dir.Slash() + "copy.docx",
                                     "http://search.test", &key),
              docx);
    EXPECT_NE(save("b.docx", "picture bytez", false), docx);
    EXPECT_NE(save("c.docx", "picture bytes", true), docx);
}

// Whatever a crash leaves, the journal gives back only records that were written whole: a torn
// tail or a damaged record ends what is read, and the next check appends after the last whole
// one. Texts come back exactly, odd code units included.
TEST(ResumeJournal, ACrashNeverLeavesAJournalThatLies) {
    const std::vector<JournalRecord> written = {
        Record(0, 0, u"第一段的第一个片段", 0.25f), Record(0, 1, u"", 1.0f),
        Record(2, 5, WString(u"孤\xD800立的代理"), 0.7f), Record(3, 9, u"abc", 0.0100001f)};
    JournalFixture f;
    {
        auto j = ResumeJournal::Open(f.path, f.key, false);
        ASSERT_NE(j, nullptr);
        for (const auto& r : written) ASSERT_TRUE(j->Append(r));
    }
    EXPECT_TRUE(ResumeJournal::HasUnfinished(f.path, f.key));
    EXPECT_EQ(f.Load(), written);
    EXPECT_FALSE(ResumeJournal::HasUnfinished(f.path, f.key + "x"));
    const std::string whole = ReadAll(f.path);

    // Where each record ends, found by cutting one byte at a time.
    std::vector<std::size_t> ends;
    for (std::size_t cut = 0; cut <= whole.size(); ++cut) {
        std::ofstream(f.path, std::ios::binary | std::ios::trunc) << whole.substr(0, cut);
        const std::size_t n = f.Load().size();
        if (ends.size() < n) ends.push_back(cut);
        std::vector<JournalRecord> prefix(written.begin(), written.begin() + n);
        ASSERT_EQ(f.Load(), prefix) << "cut at " << cut;
    }
    ASSERT_EQ(ends.size(), written.size());
    EXPECT_EQ(ends.back(), whole.size());

    struct Damage {
        const char* name;
        std::size_t at;  // byte flipped
        std::size_t kept;
    } damages[] = {
        {"InTheHeader", 10, 0},
        {"InTheSecondRecord", ends[0] + 12, 1},
        {"InTheLastRecordsChecksum", ends[2] + 5, 3},
    };
    for (const Damage& d : damages) {
        std::string bytes = whole;
        bytes[d.at] = static_cast<char>(bytes[d.at] ^ 0x5A);
        std::ofstream(f.path, std::ios::binary | std::ios::trunc) << bytes;
        std::vector<JournalRecord> prefix(written.begin(), written.begin() + d.kept);
        EXPECT_EQ(f.Load(), prefix) << d.name;
    }

    // Torn in the third record: the next check keeps two, appends after them, and all is read.
    std::ofstream(f.path, std::ios::binary | std::ios::trunc) << whole.substr(0, ends[2] - 3);
    {
        auto j = ResumeJournal::Open(f.path, f.key, true);
        ASSERT_NE(j, nullptr);
        EXPECT_EQ(j->Records().size(), 2u);
        ASSERT_TRUE(j->Append(written[2]));
    }
    EXPECT_EQ(f.Load(), std::vector<JournalRecord>(written.begin(), written.begin() + 3));
    // Afresh forgets; Finish removes.
    {
        auto j = ResumeJournal::Open(f.path, f.key, false);
        ASSERT_NE(j, nullptr);
        EXPECT_TRUE(j->Records().empty());
        EXPECT_FALSE(ResumeJournal::HasUnfinished(f.path, f.key));
        // A second check of the same document at once keeps no journal, and does not take the
        // first one's for an interrupted check's.
        ASSERT_TRUE(j->Append(written[0]));
        EXPECT_EQ(ResumeJournal::Open(f.path, f.key, true), nullptr);
        EXPECT_FALSE(ResumeJournal::HasUnfinished(f.path, f.key));
        j->Finish();
    }
    EXPECT_FALSE(testing::Exists(f.path));
}

// A record whose checksum holds but whose score no check could have written (forged, or
// damaged before it was framed) is damage like any other: reading stops before it.
TEST(ResumeJournal, AScoreOutsideZeroToOneEndsWhatIsRead) {
    const struct {
        const char* name;
        float similarity;
    } forged[] = {
        {"NaN", std::numeric_limits<float>::quiet_NaN()},
        {"Negative", -1.0f},
        {"AboveOne", 1.5f},
        {"Infinite", std::numeric_limits<float>::infinity()},
        {"NegativeInfinite", -std::numeric_limits<float>::infinity()},
    };
    const JournalRecord good = Record(0, 0, u"真实的片段", 0.5f);
    for (const auto& c : forged) {
        JournalFixture f;
        {
            auto j = ResumeJournal::Open(f.path, f.key, false);
            ASSERT_NE(j, nullptr);
            ASSERT_TRUE(j->Append(good));
            ASSERT_TRUE(j->Append(Record(0, 1, u"伪造的片段", c.similarity)));
            ASSERT_TRUE(j->Append(Record(1, 2, u"之后的片段", 0.25f)));
        }
        EXPECT_EQ(f.Load(), std::vector<JournalRecord>{good}) << c.name;
    }
    // The edges of the range are scores.
    JournalFixture f;
    const std::vector<JournalRecord> edges = {Record(0, 0, u"零", 0.0f), Record(0, 1, u"一", 1.0f)};
    {
        auto j = ResumeJournal::Open(f.path, f.key, false);
        ASSERT_NE(j, nullptr);
        for (const auto& r : edges) ASSERT_TRUE(j->Append(r));
    }
    EXPECT_EQ(f.Load(), edges);
}

// A named pipe at the journal's name or in the document's place is refused at once: reading
// it would wait for a writer for good.
TEST(ResumeJournal, ANamedPipeIsNeitherJournalNorDocument) {
    JournalFixture f;
    ASSERT_TRUE(testing::MakeNamedPipe(f.path));
    auto [unfinished, byItself] =
        testing::RunBesidePipe(f.path, [&] { return ResumeJournal::HasUnfinished(f.path, f.key); });
    EXPECT_FALSE(unfinished);
    EXPECT_TRUE(byItself) << "HasUnfinished waited on the pipe";
    auto [opened, openedByItself] = testing::RunBesidePipe(
        f.path, [&] { return ResumeJournal::Open(f.path, f.key, true) != nullptr; });
    EXPECT_FALSE(opened);
    EXPECT_TRUE(openedByItself) << "Open waited on the pipe";

    const std::string pipeDocument = f.dir.Slash() + "thesis-pipe.docx";
    ASSERT_TRUE(testing::MakeNamedPipe(pipeDocument));
    auto [path, pathByItself] = testing::RunBesidePipe(pipeDocument, [&] {
        std::string key;
        return ResumeJournal::PathFor(f.dir.Slash(), pipeDocument, "http://search.test", &key);
    });
    EXPECT_EQ(path, "");
    EXPECT_TRUE(pathByItself) << "PathFor waited on the pipe";
}

// The engine over a scripted service, with the journal of one document.
struct Check {
    SearchScript& search;
    RecordingSink sink;
    RunState state;
    ResultModel results;
    CheckUnitList& units;
    EngineRun run;

    Check(SearchScript& s, CheckUnitList& u, const JournalFixture& f, bool resume)
        : search(s), units(u) {
        state.notices = &sink;
        state.keepGoing = true;
        state.runEndEvent = std::make_shared<ManualResetEvent>();
        state.unitList = &units;
        for (const auto& unit : units) state.totalPieceCount += unit.pieces.size();
        run.state = &state;
        run.results = &results;
        run.settings.pauseMinMs = run.settings.pauseMaxMs = 0;
        run.settings.tempDir = f.dir.Slash();
        run.settings.fetch.searchHost = search.server.Base();
        run.settings.fetch.verifyHost = "http://verify.invalid";
        run.writeReports = [](RunState&, ResultModel&) { return ReportOutcome{true, "r", ""}; };
        run.journalPath = f.path;
        run.journalKey = f.key;
        run.resume = resume;
    }
    bool Run() { return RunCheckEngine(run); }
};

void ExpectSameResult(const ResultModel& a, const ResultModel& b) {
    EXPECT_EQ(a.unitSimilarities, b.unitSimilarities);
    EXPECT_EQ(a.flaggedUnits, b.flaggedUnits);
    EXPECT_EQ(a.similarSources, b.similarSources);
    ASSERT_EQ(a.pieceScores.size(), b.pieceScores.size());
    for (std::size_t i = 0; i < a.pieceScores.size(); ++i) {
        EXPECT_EQ(a.pieceScores[i].unit, b.pieceScores[i].unit) << i;
        EXPECT_EQ(a.pieceScores[i].piece, b.pieceScores[i].piece) << i;
        EXPECT_EQ(a.pieceScores[i].similarity, b.pieceScores[i].similarity) << i;
        EXPECT_EQ(a.pieceScores[i].passage, b.pieceScores[i].passage) << i;
        EXPECT_EQ(a.pieceScores[i].source, b.pieceScores[i].source) << i;
    }
}

// A check stopped at several points (after a given result line, finishing its unit), or one
// whose journal lost its last bytes in a crash, goes on with the pieces not yet scored: the
// same result as an uninterrupted check, every piece queried once over both checks, except
// those whose record the crash took, which are asked again. A killed check that pauses
// between pieces has written every piece it scored; one without pauses loses the pieces
// scored since its last group was written (here: since the flagged third unit).
TEST(ResumeJournal, AResumedCheckGivesTheUninterruptedResult) {
    SearchScript search;
    search.Start();
    CheckUnitList units;
    auto add = [&](std::vector<std::string> pieces) {
        CheckUnit u;
        u.paragraphText = Utf8ToWide("U" + std::to_string(units.size()));
        u.paragraphNumber = static_cast<std::int32_t>(units.size() + 1);
        for (auto& p : pieces) u.pieces.push_back(Utf8ToWide(p));
        units.Insert(u);
    };
    add({"alpha-one", "alpha-two", "alpha-three"});
    add({"12345", "beta-one"});
    add({"gamma-one", "gamma-two"});  // gamma-one ends its unit
    add({"delta-one", "delta-two", "delta-three"});
    add({"epsilon-one"});
    search.passages["alpha-two"] = {"alpha-t##"};
    search.passages["gamma-one"] = {"gamma-one"};
    search.passages["delta-three"] = {"delta-####e"};
    search.passages["epsilon-one"] = {"epsilon-o##"};

    JournalFixture whole;
    Check uninterrupted(search, units, whole, false);
    ASSERT_TRUE(uninterrupted.Run());
    const std::vector<std::string> allAsked = search.asked;
    ASSERT_EQ(allAsked.size(), 8u);             // alpha-three and gamma-two are never asked
    EXPECT_FALSE(testing::Exists(whole.path));  // a completed check leaves no journal

    struct Case {
        const char* name;
        int stopAfterLine;    // the run flag goes down with this result line (1-based)
        int cutBytes;         // then the journal loses this many bytes at its end
        int askedAgain;       // pieces the crash made the resumed check ask again (-1: all)
        bool killed = false;  // the first check is a process killed with SIGKILL at that line
        int pauseMs = 0;      // the first check's pause after each piece
    } cases[] = {
        {"AfterTheFirstLine", 1, 0, 0},
        {"InTheFourthUnit", 5, 0, 0},
        {"BeforeTheLastUnit", 7, 0, 0},
        {"AtTheLastLine", 8, 0, 0},
        {"TornLastRecord", 5, 3, 1},
        {"EverythingLost", 5, 100000, -1},
        {"KilledInTheFirstUnit", 2, 0, 0, true, 1},
        {"KilledInTheFourthUnit", 5, 0, 0, true, 1},
        {"KilledAtTheLastLine", 8, 0, 0, true, 1},
        {"KilledWithoutPausesInTheFourthUnit", 6, 0, 2, true},
    };
    for (const Case& c : cases) {
        JournalFixture f;
        search.asked.clear();
        if (c.killed) {
            // Records written but not yet flushed to disk survive the process.
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                Check first(search, units, f, false);
                first.run.settings.pauseMinMs = first.run.settings.pauseMaxMs = c.pauseMs;
                int lines = 0;
                first.sink.onNotice = [&](const testing::RecordedNotice& n) {
                    if (n.topic == NoticeTopic::ResultLine && ++lines == c.stopAfterLine)
                        ::kill(::getpid(), SIGKILL);
                };
                first.Run();
                ::_exit(3);
            }
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << c.name;
        } else {
            Check first(search, units, f, false);
            int lines = 0;
            first.sink.onNotice = [&](const testing::RecordedNotice& n) {
                if (n.topic == NoticeTopic::ResultLine && ++lines == c.stopAfterLine)
                    first.state.keepGoing = false;
            };
            ASSERT_FALSE(first.Run()) << c.name;
        }
        ASSERT_TRUE(ResumeJournal::HasUnfinished(f.path, f.key)) << c.name;
        if (c.cutBytes > 0) {
            const std::string bytes = ReadAll(f.path);
            const std::size_t keep =
                bytes.size() > static_cast<std::size_t>(c.cutBytes) ? bytes.size() - c.cutBytes : 0;
            std::ofstream(f.path, std::ios::binary | std::ios::trunc) << bytes.substr(0, keep);
        }
        const std::vector<std::string> firstAsked = search.asked;
        search.asked.clear();
        Check resumed(search, units, f, true);
        ASSERT_TRUE(resumed.Run()) << c.name;
        ExpectSameResult(resumed.results, uninterrupted.results);
        EXPECT_EQ(resumed.sink.Texts(NoticeTopic::ResultLine),
                  uninterrupted.sink.Texts(NoticeTopic::ResultLine))
            << c.name;
        std::vector<std::string> both = firstAsked;
        both.insert(both.end(), search.asked.begin(), search.asked.end());
        const std::size_t again =
            c.askedAgain < 0 ? firstAsked.size() : static_cast<std::size_t>(c.askedAgain);
        EXPECT_EQ(both.size(), allAsked.size() + again) << c.name;
        std::sort(both.begin(), both.end());
        both.erase(std::unique(both.begin(), both.end()), both.end());
        std::vector<std::string> expected = allAsked;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(both, expected) << c.name;
        EXPECT_FALSE(testing::Exists(f.path)) << c.name;
    }
}

// Not resuming starts afresh: every piece is asked again.
TEST(ResumeJournal, AfreshAsksEveryPieceAgain) {
    SearchScript search;
    search.Start();
    CheckUnitList units;
    CheckUnit u;
    u.paragraphText = u"U0";
    u.pieces = {u"first-piece", u"second-piece"};
    units.Insert(u);
    JournalFixture f;
    {
        Check first(search, units, f, false);
        first.sink.onNotice = [&](const testing::RecordedNotice& n) {
            if (n.topic == NoticeTopic::ResultLine) first.state.keepGoing = false;
        };
        ASSERT_FALSE(first.Run());
    }
    search.asked.clear();
    Check again(search, units, f, false);
    ASSERT_TRUE(again.Run());
    EXPECT_EQ(search.asked, (std::vector<std::string>{"first-piece", "second-piece"}));
}

}  // namespace
}  // namespace orvanta

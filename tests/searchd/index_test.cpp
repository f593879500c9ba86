#include <gtest/gtest.h>

#include <sqlite3.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <thread>

#include "searchd/index_store.h"
#include "searchd/search_service.h"
#include "searchd/shared_mapping.h"
#include "searchd/text_util.h"
#include "test_support.h"

namespace orvanta::searchd {
namespace {

using test::TempDir;
using test::WriteFile;

std::vector<std::string> TitlesFound(const std::string& index, const char32_t* query) {
    auto opened = IndexConnection::Open(index);
    EXPECT_TRUE(opened) << opened.message();
    std::vector<std::string> titles;
    if (!opened) return titles;
    std::unique_ptr<IndexConnection> connection = std::move(opened.value());
    std::string err;
    std::vector<SearchHit> hits;
    EXPECT_TRUE(connection->Search(query, 10, &hits, &err)) << err;
    for (const auto& h : hits) titles.push_back(h.title);
    return titles;
}

// Changing a file's time is how editors and copies look; a file whose content did not change
// must not be indexed again, one whose content did must be.
void SetTimeAhead(const std::string& path, int seconds) {
    namespace fs = std::filesystem;
    fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(seconds));
}

TEST(BuildIndexTest, UpdatesOnlyWhatChanged) {
    TempDir dir;
    const std::string corpus = dir / "corpus";
    const std::string index = dir / "index.db";
    WriteFile(corpus + "/a.txt", "甲文档\n甲文档的第一段讲的是春天的田野。\n");
    WriteFile(corpus + "/sub/b.md", "# 乙文档\n\n乙文档的正文讲的是秋天的果园。\n");
    WriteFile(corpus + "/ignored.pdf", "not indexed");
    WriteFile(corpus + "/.hidden/c.txt", "隐藏目录里的文字不进入索引。");

    IndexStats stats;
    std::string err;
    ASSERT_TRUE(BuildIndex(corpus, index, &stats, &err)) << err;
    EXPECT_EQ(stats.filesSeen, 2);
    EXPECT_EQ(stats.filesAdded, 2);
    EXPECT_EQ(stats.passagesTotal, 4);
    EXPECT_EQ(stats.passagesWritten, 4);

    ASSERT_TRUE(BuildIndex(corpus, index, &stats, &err)) << err;
    EXPECT_EQ(stats.filesUnchanged, 2);
    EXPECT_EQ(stats.passagesWritten, 0);

    // Same content, new time: unchanged. New content: updated. Gone: removed. New: added.
    SetTimeAhead(corpus + "/sub/b.md", 5);
    WriteFile(corpus + "/a.txt", "甲文档\n甲文档改写后讲的是冬天的雪原。\n");
    SetTimeAhead(corpus + "/a.txt", 10);
    ASSERT_TRUE(BuildIndex(corpus, index, &stats, &err)) << err;
    EXPECT_EQ(stats.filesUpdated, 1);
    EXPECT_EQ(stats.filesUnchanged, 1);
    EXPECT_EQ(stats.passagesWritten, 2);
    EXPECT_TRUE(TitlesFound(index, U"春天的田野").empty());
    EXPECT_EQ(TitlesFound(index, U"冬天的雪原"), std::vector<std::string>{"a"});

    std::filesystem::remove(corpus + "/sub/b.md");
    WriteFile(corpus + "/c.html", "<title>丙文档</title><p>丙文档讲的是夏天的海边。</p>");
    ASSERT_TRUE(BuildIndex(corpus, index, &stats, &err)) << err;
    EXPECT_EQ(stats.filesRemoved, 1);
    EXPECT_EQ(stats.filesAdded, 1);
    EXPECT_EQ(stats.filesUnchanged, 1);
    EXPECT_EQ(stats.passagesTotal, 3);
    EXPECT_TRUE(TitlesFound(index, U"秋天的果园").empty());
    EXPECT_EQ(TitlesFound(index, U"夏天的海边"), std::vector<std::string>{"丙文档"});
}

TEST(BuildIndexTest, SkipsUnreadableFilesAndKeepsTheRest) {
    TempDir dir;
    const std::string corpus = dir / "corpus";
    WriteFile(corpus + "/good.txt", "可以读的文件内容在这里。");
    WriteFile(corpus + "/binary.txt", std::string("\0\x01\x02zip", 6));
    IndexStats stats;
    std::string err;
    ASSERT_TRUE(BuildIndex(corpus, dir / "index.db", &stats, &err)) << err;
    EXPECT_EQ(stats.filesAdded, 1);
    EXPECT_EQ(stats.filesFailed, 1);
    ASSERT_EQ(stats.warnings.size(), 1u);
    EXPECT_NE(stats.warnings[0].find("binary.txt"), std::string::npos);
}

// How a file was read is kept with it and said in the run's output when it was not plain
// UTF-8; a stray byte leaves the rest of its file as written.
TEST(BuildIndexTest, RecordsHowEachFileWasRead) {
    TempDir dir;
    const std::string corpus = dir / "corpus";
    WriteFile(corpus + "/gbk.txt", WideToGbk(Utf8ToWide("国标编码写成的一行正文。")).bytes);
    std::string stray = "这一行后面跟着一个坏字节\x80。\n";
    for (int i = 0; i < 200; ++i)
        stray += "其余的行都是正常的文字，第" + std::to_string(i) + "行。\n";
    WriteFile(corpus + "/stray.txt", stray);
    WriteFile(corpus + "/plain.txt", "普通的正文。");
    WriteFile(corpus + "/deep.md", std::string(100000, '[') + "方括号之后的正文");
    IndexStats stats;
    std::string err;
    ASSERT_TRUE(BuildIndex(corpus, dir / "index.db", &stats, &err)) << err;
    EXPECT_EQ(stats.filesAdded, 4);
    std::map<std::string, std::string> notes;
    for (const std::string& n : stats.readNotes) notes[n.substr(0, n.find(':'))] = n;
    EXPECT_EQ(notes.count("plain.txt"), 0u);
    EXPECT_EQ(notes["gbk.txt"], "gbk.txt: GBK");
    EXPECT_NE(notes["stray.txt"].find("1 undecodable byte sequence"), std::string::npos);
    EXPECT_NE(notes["deep.md"].find("read as plain text"), std::string::npos);

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir / "index.db").c_str(), &db), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db,
                                 "SELECT d.path, d.encoding, p.body FROM doc AS d JOIN passage AS "
                                 "p ON p.doc_id = d.id WHERE p.para = 0 AND p.part = 0 "
                                 "ORDER BY d.path",
                                 -1, &stmt, nullptr),
              SQLITE_OK);
    std::vector<std::string> rows;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        rows.push_back(std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0))) +
                       " " + reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1)));
        if (rows.back().rfind("stray.txt", 0) == 0) {
            EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 2)),
                         "这一行后面跟着一个坏字节\uFFFD。");
        }
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    EXPECT_EQ(rows, (std::vector<std::string>{"deep.md UTF-8", "gbk.txt GBK", "plain.txt UTF-8",
                                              "stray.txt UTF-8"}));
}

TEST(BuildIndexTest, IndexInsideTheCorpusIsNotIndexed) {
    TempDir dir;
    WriteFile(dir / "doc.txt", "语料目录里也放着索引文件。");
    IndexStats stats;
    std::string err;
    ASSERT_TRUE(BuildIndex(dir.path(), dir / "index.txt", &stats, &err)) << err;
    ASSERT_TRUE(BuildIndex(dir.path(), dir / "index.txt", &stats, &err)) << err;
    EXPECT_EQ(stats.filesSeen, 1);
    EXPECT_EQ(stats.filesUnchanged, 1);
}

// Named through a link outside the corpus, the index is still known by the name it has in
// the corpus folder, and neither it nor its companions are indexed.
TEST(BuildIndexTest, IndexLinkedIntoTheCorpusIsNotIndexed) {
    namespace fs = std::filesystem;
    TempDir dir;
    const std::string corpus = dir / "corpus";
    WriteFile(corpus + "/doc.txt", "语料目录里也放着索引文件。");
    WriteFile(corpus + "/store.txt", "");
    fs::create_symlink(corpus + "/store.txt", dir / "alias.txt");
    IndexStats stats;
    std::string err;
    ASSERT_TRUE(BuildIndex(corpus, dir / "alias.txt", &stats, &err)) << err;
    ASSERT_TRUE(BuildIndex(corpus, dir / "alias.txt", &stats, &err)) << err;
    EXPECT_EQ(stats.filesSeen, 1);
    EXPECT_EQ(stats.filesUnchanged, 1);
    EXPECT_TRUE(stats.warnings.empty()) << stats.warnings.front();
}

// Every entry of the corpus folder that is not indexed is named with its reason; none of
// them stops the run or hangs it (a named pipe is never opened for reading).
TEST(BuildIndexTest, EverySkippedEntrySaysWhy) {
    namespace fs = std::filesystem;
    TempDir dir;
    const std::string corpus = dir / "corpus";
    WriteFile(corpus + "/good.txt", "能读的文件照常进入索引。");
    WriteFile(corpus + "/binary.txt", std::string("\0\x01\x02zip", 6));
    WriteFile(corpus + "/scan.pdf", "%PDF-1.4");
    WriteFile(corpus + "/.draft.txt", "隐藏的草稿。");
    WriteFile(dir / "outside.txt", "语料目录以外的文件。");
    fs::create_symlink(dir / "outside.txt", corpus + "/link.txt");
    fs::create_directories(dir / "elsewhere");
    fs::create_directory_symlink(dir / "elsewhere", corpus + "/linked");
    ASSERT_EQ(mkfifo((corpus + "/pipe.txt").c_str(), 0600), 0);
    // Nesting this deep compresses so well that the size-ratio cap is met first.
    std::string deep;
    for (int i = 0; i < 100000; ++i) deep += "<w:sdt><w:sdtContent>";
    ASSERT_TRUE(test::WriteDocx(corpus + "/deep.docx", deep));
    ASSERT_TRUE(test::WriteDocx(corpus + "/fine.docx", test::DocxParagraph("正常的文档段落。")));

    IndexStats stats;
    std::string err;
    ASSERT_TRUE(BuildIndex(corpus, dir / "index.db", &stats, &err)) << err;
    EXPECT_EQ(stats.filesAdded, 2);
    struct Expected {
        const char* entry;
        const char* reason;
    };
    for (const Expected& e :
         {Expected{"binary.txt", "binary content"}, Expected{"scan.pdf", "not a kind of document"},
          Expected{".draft.txt", "hidden file"}, Expected{"link.txt", "symbolic link"},
          Expected{"linked", "symbolic link"}, Expected{"pipe.txt", "named pipe"},
          Expected{"deep.docx", "nests too deeply"}}) {
        const std::string prefix = std::string(e.entry) + ": ";
        auto it = std::find_if(stats.warnings.begin(), stats.warnings.end(),
                               [&](const std::string& w) { return w.rfind(prefix, 0) == 0; });
        ASSERT_NE(it, stats.warnings.end()) << e.entry;
        EXPECT_NE(it->find(e.reason), std::string::npos) << *it;
    }
    EXPECT_EQ(stats.warnings.size(), 7u);
}

struct BadTarget {
    const char* name;
    std::string contents;  // written to the index path first; "<none>" = no file
    bool folderMissing;
};

class BuildIndexRefusal : public ::testing::TestWithParam<BadTarget> {};

// A file that is not one of our indexes is never overwritten, and a failure says why.
TEST_P(BuildIndexRefusal, LeavesTheFileAlone) {
    const BadTarget& c = GetParam();
    TempDir dir;
    WriteFile(dir / "corpus/a.txt", "内容足够长的一个段落。");
    const std::string index = dir / "index.db";
    if (c.contents != "<none>") WriteFile(index, c.contents);
    IndexStats stats;
    std::string err;
    EXPECT_FALSE(
        BuildIndex(c.folderMissing ? dir / "missing" : dir / "corpus", index, &stats, &err));
    EXPECT_FALSE(err.empty());
    EXPECT_EQ(stats.filesAdded, 0);
    if (c.contents != "<none>") {
        EXPECT_EQ(test::ReadFile(index), c.contents);
    }
}

std::string ForeignDatabase() {
    TempDir dir;
    sqlite3* db = nullptr;
    sqlite3_open((dir / "f.db").c_str(), &db);
    sqlite3_exec(db, "CREATE TABLE notes(x); INSERT INTO notes VALUES(1);", nullptr, nullptr,
                 nullptr);
    sqlite3_close(db);
    return test::ReadFile(dir / "f.db");
}

INSTANTIATE_TEST_SUITE_P(
    Targets, BuildIndexRefusal,
    ::testing::Values(BadTarget{"TextFile", "these are someone's notes\n", false},
                      BadTarget{"ForeignDatabase", ForeignDatabase(), false},
                      BadTarget{"MissingCorpusFolder", "<none>", true}),
    [](const ::testing::TestParamInfo<BadTarget>& info) { return info.param.name; });

struct OpenCase {
    const char* name;
    int damage;  // 0 missing, 1 text, 2 foreign database, 3 truncated index, 4 empty file
};

class OpenRefusal : public ::testing::TestWithParam<OpenCase> {};

TEST_P(OpenRefusal, ServerReportsTheIndexProblem) {
    TempDir dir;
    const std::string index = dir / "index.db";
    switch (GetParam().damage) {
        case 1:
            WriteFile(index, "plain text, not a database");
            break;
        case 2:
            WriteFile(index, ForeignDatabase());
            break;
        case 3: {
            std::string corpusText;
            for (int i = 0; i < 400; ++i)
                corpusText += "第" + std::to_string(i) + "段内容用来撑大索引文件。\n";
            WriteFile(dir / "corpus/big.txt", corpusText);
            std::string err;
            ASSERT_TRUE(BuildIndex(dir / "corpus", index, nullptr, &err)) << err;
            const std::string whole = test::ReadFile(index);
            WriteFile(index, whole.substr(0, whole.size() / 3));
            break;
        }
        case 4:
            WriteFile(index, "");
            break;
        default:
            break;
    }
    SearchServer server;
    const Status opened = server.Open(index);
    EXPECT_FALSE(opened);
    EXPECT_NE(opened.message().find(index), std::string::npos) << opened.message();
    EXPECT_FALSE(server.Start());
    // Opening read-only never creates the file.
    if (GetParam().damage == 0) {
        EXPECT_FALSE(std::filesystem::exists(index));
    }
}

INSTANTIATE_TEST_SUITE_P(Damage, OpenRefusal,
                         ::testing::Values(OpenCase{"Missing", 0}, OpenCase{"Text", 1},
                                           OpenCase{"ForeignDatabase", 2}, OpenCase{"Truncated", 3},
                                           OpenCase{"EmptyFile", 4}),
                         [](const ::testing::TestParamInfo<OpenCase>& info) {
                             return info.param.name;
                         });

// An index written by an earlier format of the program: refused by `serve` with a clear
// message, built again by `index` (in one transaction, so a failure leaves it as it was).
TEST(BuildIndexTest, EarlierFormatIsBuiltAgain) {
    TempDir dir;
    const std::string corpus = dir / "corpus";
    const std::string index = dir / "index.db";
    WriteFile(corpus + "/a.txt", "旧格式的索引要重新建立才能检索。\n");
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(index.c_str(), &db), SQLITE_OK);
        const std::string sql =
            "PRAGMA application_id = " + std::to_string(kIndexApplicationId) +
            "; PRAGMA user_version = 1;"
            "CREATE TABLE doc(id INTEGER PRIMARY KEY, path TEXT NOT NULL UNIQUE, size INTEGER "
            "NOT NULL, mtime INTEGER NOT NULL, hash TEXT NOT NULL, title TEXT NOT NULL, url TEXT "
            "NOT NULL);"
            "CREATE TABLE passage(id INTEGER PRIMARY KEY, doc_id INTEGER NOT NULL, para INTEGER "
            "NOT NULL, part INTEGER NOT NULL);"
            "CREATE VIRTUAL TABLE passage_text USING fts5(body, tokenize='trigram');"
            "INSERT INTO doc VALUES(1, 'a.txt', 1, 1, 'x', 'a', 'a.txt');"
            "INSERT INTO passage VALUES(1, 1, 0, 0);"
            "INSERT INTO passage_text(rowid, body) VALUES(1, '旧的内容');";
        ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    SearchServer server;
    const Status opened = server.Open(index);
    EXPECT_FALSE(opened);
    EXPECT_NE(opened.message().find("earlier"), std::string::npos) << opened.message();

    // A corpus folder that cannot be read leaves the old index untouched.
    const std::string before = test::ReadFile(index);
    std::string err;
    EXPECT_FALSE(BuildIndex(dir / "missing", index, nullptr, &err));
    EXPECT_EQ(test::ReadFile(index), before);

    IndexStats stats;
    ASSERT_TRUE(BuildIndex(corpus, index, &stats, &err)) << err;
    EXPECT_EQ(stats.filesAdded, 1);
    EXPECT_EQ(stats.passagesTotal, 1);
    EXPECT_EQ(TitlesFound(index, U"重新建立才能检索").size(), 1u);
    EXPECT_TRUE(TitlesFound(index, U"旧的内容").empty());
}

// Thousands of passages share the query's common stretches; the one that was copied is still
// found and highlighted whole, edited or not.
TEST(BuildIndexTest, CommonStretchesDoNotHideTheSource) {
    TempDir dir;
    const std::string corpus = dir / "corpus";
    const std::u32string common = U"研究结果表明，在这一时期的";
    for (int f = 0; f < 30; ++f) {
        std::string text;
        for (int i = 0; i < 100; ++i) {
            text += EncodeUtf8(common) + "第" + std::to_string(f * 100 + i) + "组样本没有变化。\n";
        }
        WriteFile(corpus + "/common" + std::to_string(f) + ".txt", text);
    }
    WriteFile(corpus + "/source.txt",
              "出处\n" + EncodeUtf8(common) + "茶园土壤含水量随坡位升高而明显下降。\n");
    std::string err;
    ASSERT_TRUE(BuildIndex(corpus, dir / "index.db", nullptr, &err)) << err;
    auto opened = IndexConnection::Open(dir / "index.db");
    ASSERT_TRUE(opened) << opened.message();
    std::unique_ptr<IndexConnection> connection = std::move(opened.value());

    struct Case {
        const char32_t* query;
        const char32_t* highlight;
    };
    for (const Case& c : {
             Case{U"在这一时期的茶园土壤含水量随坡位升高", U"在这一时期的茶园土壤含水量随坡位升高"},
             Case{U"在这一时段的茶园土壤水分随坡位升高", U"在这一时期的茶园土壤含水量随坡位升高"},
         }) {
        std::vector<SearchHit> hits;
        ASSERT_TRUE(connection->Search(c.query, 50, &hits, &err)) << err;
        ASSERT_FALSE(hits.empty());
        EXPECT_EQ(hits[0].title, "source");
        const Alignment& a = hits[0].alignment;
        EXPECT_EQ(EncodeUtf8(hits[0].passage.substr(a.passageBegin, a.passageEnd - a.passageBegin)),
                  EncodeUtf8(c.highlight));
    }
    // A query made only of the common stretch: every result holds it whole, and no more
    // results come back than were asked for.
    std::vector<SearchHit> hits;
    ASSERT_TRUE(connection->Search(common, 20, &hits, &err)) << err;
    ASSERT_EQ(hits.size(), 20u);
    for (const SearchHit& h : hits)
        EXPECT_EQ(h.alignment.score, 2 * static_cast<int>(common.size()));
}

// All connections of the process read the index through one mapping of the file, however
// many there are; it goes with the last of them.
TEST(IndexConnectionTest, ConnectionsShareOneMapping) {
    TempDir dir;
    std::string text;
    for (int i = 0; i < 2000; ++i)
        text += "第" + std::to_string(i) + "段用来撑大索引文件的文字。\n";
    WriteFile(dir / "corpus/big.txt", text);
    std::string err;
    ASSERT_TRUE(BuildIndex(dir / "corpus", dir / "index.db", nullptr, &err)) << err;
    const auto size = std::filesystem::file_size(dir / "index.db");
    EXPECT_EQ(SharedMappingBytes(), 0u);
    std::vector<std::unique_ptr<IndexConnection>> connections;
    for (int i = 0; i < 4; ++i) {
        auto opened = IndexConnection::Open(dir / "index.db", i == 0);
        ASSERT_TRUE(opened) << opened.message();
        connections.push_back(std::move(opened.value()));
        std::vector<SearchHit> hits;
        ASSERT_TRUE(connections.back()->Search(U"段用来撑大索引", 10, &hits, &err)) << err;
        EXPECT_EQ(hits.size(), 10u);
    }
    EXPECT_EQ(SharedMappingBytes(), size);
    connections.clear();
    EXPECT_EQ(SharedMappingBytes(), 0u);
}

// An index may be rebuilt while a server reads it.
TEST(BuildIndexTest, UpdateWhileReading) {
    TempDir dir;
    const std::string corpus = dir / "corpus";
    const std::string index = dir / "index.db";
    WriteFile(corpus + "/a.txt", "读写同时进行的时候不能出错。");
    ASSERT_TRUE(BuildIndex(corpus, index, nullptr, nullptr));
    std::string err;
    auto opened = IndexConnection::Open(index);
    ASSERT_TRUE(opened) << opened.message();
    std::unique_ptr<IndexConnection> reader = std::move(opened.value());
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    std::thread t([&] {
        std::vector<SearchHit> hits;
        std::string e;
        while (!stop) {
            if (!reader->Search(U"同时进行", 10, &hits, &e)) ++failures;
        }
    });
    for (int i = 0; i < 5; ++i) {
        WriteFile(corpus + "/b" + std::to_string(i) + ".txt",
                  "新加的文件第" + std::to_string(i) + "个。");
        EXPECT_TRUE(BuildIndex(corpus, index, nullptr, &err)) << err;
    }
    stop = true;
    t.join();
    EXPECT_EQ(failures.load(), 0);
}

// Connections that keep their lock between queries let it go when they sit idle: an update
// of a served index goes through, and the next query reads what it wrote.
TEST(BuildIndexTest, UpdateWhileServingIdle) {
    TempDir dir;
    const std::string corpus = dir / "corpus";
    const std::string index = dir / "index.db";
    WriteFile(corpus + "/a.txt", "服务空闲的时候索引也能更新。");
    ASSERT_TRUE(BuildIndex(corpus, index, nullptr, nullptr));
    ConnectionPool pool;
    const Status opened = pool.Open(index, 2);
    ASSERT_TRUE(opened) << opened.message();
    std::string err;
    std::vector<SearchHit> hits;
    {
        auto lease = pool.Acquire();
        ASSERT_TRUE(lease->Search(U"索引也能更新", 10, &hits, &err)) << err;
        EXPECT_FALSE(hits.empty());
    }
    WriteFile(corpus + "/b.txt", "后来加进语料的文件马上能查到。");
    ASSERT_TRUE(BuildIndex(corpus, index, nullptr, &err)) << err;
    auto lease = pool.Acquire();
    ASSERT_TRUE(lease->Search(U"后来加进语料", 10, &hits, &err)) << err;
    EXPECT_FALSE(hits.empty());
}

}  // namespace
}  // namespace orvanta::searchd

// The service with its index in PostgreSQL, against a private cluster on loopback: the same
// table of queries as the SQLite index, the checker reading the same pages from both, updates
// in one transaction, and a database that goes away and comes back.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "orvanta/core/engine/result_page.h"
#include "pg_cluster.h"
#include "query_cases.h"
#include "searchd/pg_store.h"
#include "searchd/search_service.h"
#include "searchd/text_util.h"
#include "test_support.h"
#include "tests/support/ci.h"
#include "tests/support/sample_service.h"

namespace orvanta::searchd {
namespace {

using test::Fetch;
using test::QueryTarget;

class Postgres : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_cluster = std::make_unique<test::PgCluster>();
        if (!s_cluster->Start(&s_problem)) return;
        s_dir = std::make_unique<test::TempDir>();
        std::string err;
        if (!CreateDatabase("sample") ||
            !BuildIndex(ORVANTA_SAMPLE_CORPUS, s_cluster->Address("sample"), nullptr, &err)) {
            s_problem = "cannot index the sample corpus: " + err;
            return;
        }
        s_postgres = StartServer(s_cluster->Address("sample"));
        s_sqlite = StartServer(orvanta::testing::SampleIndexPath());
        if (!s_postgres || !s_sqlite) s_problem = "the servers did not start";
    }
    static void TearDownTestSuite() {
        s_postgres.reset();
        s_sqlite.reset();
        s_cluster.reset();
        s_dir.reset();
    }
    void SetUp() override {
        // Without PostgreSQL's programs there is nothing to test against (scripts/
        // install-deps.sh installs them); a cluster that does not start is a failure.
        if (s_problem.rfind("no PostgreSQL", 0) == 0) ORVANTA_SKIP_OUTSIDE_CI(s_problem);
        ASSERT_TRUE(s_problem.empty()) << s_problem;
    }

    static std::unique_ptr<SearchServer> StartServer(const std::string& index) {
        auto server = std::make_unique<SearchServer>();
        Status started = server->Open(index);
        if (started) started = server->Start();
        if (!started || !server->WaitUntilReady()) {
            ADD_FAILURE() << started.message();
            return nullptr;
        }
        return server;
    }

    static bool CreateDatabase(const std::string& name) {
        PGconn* conn = PQconnectdb(s_cluster->Address("postgres").c_str());
        bool ok = PQstatus(conn) == CONNECTION_OK;
        if (ok) {
            PGresult* r = PQexec(conn, ("CREATE DATABASE " + name).c_str());
            ok = PQresultStatus(r) == PGRES_COMMAND_OK;
            PQclear(r);
        }
        PQfinish(conn);
        return ok;
    }

    static bool Exec(const std::string& database, const std::string& sql) {
        PGconn* conn = PQconnectdb(s_cluster->Address(database).c_str());
        bool ok = PQstatus(conn) == CONNECTION_OK;
        if (ok) {
            PGresult* r = PQexec(conn, sql.c_str());
            ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
            PQclear(r);
        }
        PQfinish(conn);
        return ok;
    }

    static std::string s_problem;
    static std::unique_ptr<test::PgCluster> s_cluster;
    static std::unique_ptr<test::TempDir> s_dir;
    static std::unique_ptr<SearchServer> s_postgres;
    static std::unique_ptr<SearchServer> s_sqlite;
};
std::string Postgres::s_problem;
std::unique_ptr<test::PgCluster> Postgres::s_cluster;
std::unique_ptr<test::TempDir> Postgres::s_dir;
std::unique_ptr<SearchServer> Postgres::s_postgres;
std::unique_ptr<SearchServer> Postgres::s_sqlite;

class PostgresQueryTest : public Postgres, public ::testing::WithParamInterface<test::QueryCase> {};

// The table the SQLite index answers in server_test.cpp.
TEST_P(PostgresQueryTest, PageKindAndHighlight) {
    const test::QueryCase& c = GetParam();
    test::ExpectPage(c, Fetch(s_postgres->Port(), QueryTarget(c.query)),
                     s_postgres->VerifyHostName());
}

INSTANTIATE_TEST_SUITE_P(Queries, PostgresQueryTest, ::testing::ValuesIn(test::SampleQueryCases()),
                         [](const ::testing::TestParamInfo<test::QueryCase>& info) {
                             return info.param.name;
                         });

// The checker's own page reader takes the same verdict, passage, title and address from the
// pages of both back ends.
TEST_F(Postgres, TheCheckerReadsWhatTheSqliteIndexGives) {
    int compared = 0;
    for (const test::QueryCase& c : test::SampleQueryCases()) {
        struct Read {
            PageKind kind;
            MatchList matches;
            MatchSourceList sources;
        };
        auto read = [&](SearchServer& server) {
            const std::string path = *s_dir / "page.tmp";
            test::WriteFile(path, Fetch(server.Port(), QueryTarget(c.query)).body);
            Read r;
            r.kind =
                ParseResultPage(path, r.matches, &r.sources, Utf8ToWide(server.VerifyHostName()));
            return r;
        };
        const Read pg = read(*s_postgres);
        const Read lite = read(*s_sqlite);
        EXPECT_EQ(pg.kind, lite.kind) << c.name;
        EXPECT_EQ(pg.matches, lite.matches) << c.name;
        EXPECT_EQ(pg.sources, lite.sources) << c.name;
        compared += pg.matches.empty() ? 0 : 1;
    }
    EXPECT_GE(compared, 8);
}

TEST_F(Postgres, UpdatesTouchOnlyWhatChanged) {
    ASSERT_TRUE(CreateDatabase("updates"));
    const std::string address = s_cluster->Address("updates");
    test::TempDir dir;
    const std::string corpus = dir / "corpus";
    test::WriteFile(corpus + "/a.txt", "甲文档的第一段讲的是春天的田野。\n");
    test::WriteFile(corpus + "/b.md", "# 乙文档\n\n乙文档的正文讲的是秋天的果园。\n");
    IndexStats stats;
    std::string err;
    ASSERT_TRUE(BuildIndex(corpus, address, &stats, &err)) << err;
    EXPECT_EQ(stats.filesAdded, 2);
    EXPECT_EQ(stats.passagesTotal, 3);
    ASSERT_TRUE(BuildIndex(corpus, address, &stats, &err)) << err;
    EXPECT_EQ(stats.filesUnchanged, 2);

    test::WriteFile(corpus + "/a.txt", "甲文档改写后讲的是冬天的雪原。\n");
    std::filesystem::last_write_time(
        corpus + "/a.txt",
        std::filesystem::last_write_time(corpus + "/a.txt") + std::chrono::seconds(10));
    std::filesystem::remove(corpus + "/b.md");
    ASSERT_TRUE(BuildIndex(corpus, address, &stats, &err)) << err;
    EXPECT_EQ(stats.filesUpdated, 1);
    EXPECT_EQ(stats.filesRemoved, 1);
    EXPECT_EQ(stats.passagesTotal, 1);

    auto server = StartServer(address);
    ASSERT_TRUE(server);
    EXPECT_EQ(test::LongestHighlight(Fetch(server->Port(), QueryTarget("讲的是冬天的雪原")).body),
              "讲的是冬天的雪原");
    EXPECT_TRUE(test::IsNoResultPage(Fetch(server->Port(), QueryTarget("秋天的果园")).body));
}

// Every run appends to the gram lists it touches; a list read back from its segments (and
// rewritten as one once it has many) is the SQLite file's list, and so is the page.
TEST_F(Postgres, ListsGrownRunByRunAnswerAsTheSqliteFile) {
    ASSERT_TRUE(CreateDatabase("grown"));
    const std::string address = s_cluster->Address("grown");
    test::TempDir dir;
    const std::string corpus = dir / "corpus";
    const std::string sqlite = dir / "index.db";
    const std::string shared = "每一份文件都写着这句相同的话";
    std::string err;
    for (int i = 0; i < 40; ++i) {
        test::WriteFile(corpus + "/" + std::to_string(100 + i) + ".txt",
                        shared + "，这是第" + std::to_string(i) + "份。\n");
        if (i == 5) std::filesystem::remove(corpus + "/102.txt");  // a list loses an id
        ASSERT_TRUE(BuildIndex(corpus, address, nullptr, &err)) << err;
        ASSERT_TRUE(BuildIndex(corpus, sqlite, nullptr, &err)) << err;
    }
    PGconn* conn = PQconnectdb(address.c_str());
    PGresult* r = PQexec(conn,
                         "SELECT max(n) FROM (SELECT count(*) AS n FROM orvanta_gram GROUP BY key) "
                         "AS s");
    ASSERT_EQ(PQresultStatus(r), PGRES_TUPLES_OK);
    const int segments = std::atoi(PQgetvalue(r, 0, 0));
    PQclear(r);
    PQfinish(conn);
    EXPECT_GT(segments, 1);
    EXPECT_LE(segments, 32);  // 34 runs after the loss: written again as one on the way

    auto pg = StartServer(address);
    auto lite = StartServer(sqlite);
    ASSERT_TRUE(pg && lite);
    for (const std::string& query : {shared, shared + "，这是第7份", std::string("这是第39份")}) {
        const test::Reply a = Fetch(pg->Port(), QueryTarget(query));
        EXPECT_EQ(a.body, Fetch(lite->Port(), QueryTarget(query)).body) << query;
        EXPECT_TRUE(test::IsResultPage(a.body)) << query;
    }
}

TEST_F(Postgres, WrongAddressesAndForeignTablesAreRefused) {
    std::string err;
    // Nothing listens on port 1; the password never shows in a message.
    EXPECT_FALSE(BuildIndex(ORVANTA_SAMPLE_CORPUS, "postgresql://orvanta:secret@127.0.0.1:1/x",
                            nullptr, &err));
    EXPECT_NE(err.find("cannot connect"), std::string::npos) << err;
    EXPECT_EQ(err.find("secret"), std::string::npos) << err;
    SearchServer server;
    const Status unreachable = server.Open("postgresql://orvanta@127.0.0.1:1/x");
    EXPECT_FALSE(unreachable);
    EXPECT_FALSE(unreachable.message().empty());

    // A database without an index is not served; tables of our names that are not ours are
    // never written.
    ASSERT_TRUE(CreateDatabase("stranger"));
    const Status stranger = server.Open(s_cluster->Address("stranger"));
    EXPECT_FALSE(stranger);
    EXPECT_NE(stranger.message().find("no orvanta-searchd index"), std::string::npos)
        << stranger.message();
    ASSERT_TRUE(
        Exec("stranger",
             "CREATE TABLE orvanta_doc(note text); INSERT INTO orvanta_doc VALUES ('mine')"));
    EXPECT_FALSE(BuildIndex(ORVANTA_SAMPLE_CORPUS, s_cluster->Address("stranger"), nullptr, &err));
    EXPECT_NE(err.find("not touched"), std::string::npos) << err;
    EXPECT_TRUE(Exec("stranger", "SELECT 1 FROM orvanta_doc WHERE note = 'mine'"));
}

// orvanta-check's summary of the sample thesis against a service, with the folder it ran in
// taken out (each run checks its own copy).
std::string CheckSummary(const std::string& baseUrl, const std::string& dir) {
    std::filesystem::create_directories(dir);
    const std::string thesis = dir + "/thesis.docx";
    std::filesystem::copy_file(std::string(ORVANTA_SAMPLE_DIR) + "/thesis.docx", thesis,
                               std::filesystem::copy_options::overwrite_existing);
    const std::string command =
        "cd '" + dir + "' && '" ORVANTA_CHECK_PROGRAM "' --quiet --json --pause 0 --search-host " +
        baseUrl + " --verify-host " + baseUrl + " thesis.docx 2>&1";
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
        pclose(pipe);
    }
    for (std::size_t at; (at = out.find(dir)) != std::string::npos;)
        out.replace(at, dir.size(), "DIR");
    return out;
}

// One index over three servers: each document is kept by one shard, a query asks all of
// them, and the merged answer is the answer of one database (and of the SQLite file) down to
// the page's bytes. A shard that stops is left out and named; a shard added later takes the
// documents that now hash to it.
TEST_F(Postgres, ThreeShardsAnswerAsOneDatabase) {
    std::vector<std::unique_ptr<test::PgCluster>> clusters;
    std::vector<std::string> shards;
    std::string err;
    for (int i = 0; i < 3; ++i) {
        clusters.push_back(std::make_unique<test::PgCluster>());
        ASSERT_TRUE(clusters.back()->Start(&err)) << err;
        shards.push_back(clusters.back()->Address());
    }
    auto count = [](const std::string& address, const char* sql) {
        PGconn* conn = PQconnectdb(address.c_str());
        PGresult* r = PQexec(conn, sql);
        const int n = PQresultStatus(r) == PGRES_TUPLES_OK ? std::atoi(PQgetvalue(r, 0, 0)) : -1;
        PQclear(r);
        PQfinish(conn);
        return n;
    };

    // Two shards first; the third joins and the documents hashing to it move there.
    IndexStats stats;
    const std::vector<std::string> two(shards.begin(), shards.begin() + 2);
    ASSERT_TRUE(BuildIndex(ORVANTA_SAMPLE_CORPUS, two, &stats, &err)) << err;
    EXPECT_EQ(stats.filesAdded, 7);
    ASSERT_TRUE(BuildIndex(ORVANTA_SAMPLE_CORPUS, shards, &stats, &err)) << err;
    EXPECT_EQ(stats.filesAdded, 0);
    int docs = 0;
    int nonEmpty = 0;
    for (std::size_t i = 0; i < shards.size(); ++i) {
        PGconn* conn = PQconnectdb(shards[i].c_str());
        PGresult* r = PQexec(conn, "SELECT path FROM orvanta_doc");
        ASSERT_EQ(PQresultStatus(r), PGRES_TUPLES_OK) << PQerrorMessage(conn);
        const int n = PQntuples(r);
        for (int row = 0; row < n; ++row) {
            // Every document is where its path hashes to.
            EXPECT_EQ(ShardOfPath(PQgetvalue(r, row, 0), shards.size()), i)
                << PQgetvalue(r, row, 0);
        }
        PQclear(r);
        PQfinish(conn);
        docs += n;
        nonEmpty += n > 0 ? 1 : 0;
    }
    EXPECT_EQ(docs, 7);
    EXPECT_GE(nonEmpty, 2);
    EXPECT_EQ(stats.passagesTotal,
              count(s_cluster->Address("sample"), "SELECT count(*) FROM orvanta_passage"));
    // The moved documents were indexed again; those that stayed were not.
    EXPECT_EQ(stats.filesUpdated + stats.filesUnchanged, 7);
    EXPECT_GT(stats.filesUpdated, 0);

    // Built fresh on three shards, ids and ties are those of one database.
    test::PgCluster spare[3];
    std::vector<std::string> fresh;
    for (test::PgCluster& c : spare) {
        ASSERT_TRUE(c.Start(&err)) << err;
        fresh.push_back(c.Address());
    }
    ASSERT_TRUE(BuildIndex(ORVANTA_SAMPLE_CORPUS, fresh, &stats, &err)) << err;
    auto server = std::make_unique<SearchServer>();
    Status started = server->Open(fresh);
    if (started) started = server->Start();
    ASSERT_TRUE(started) << started.message();
    for (const test::QueryCase& c : test::SampleQueryCases()) {
        const test::Reply one = Fetch(s_postgres->Port(), QueryTarget(c.query));
        const test::Reply lite = Fetch(s_sqlite->Port(), QueryTarget(c.query));
        const test::Reply three = Fetch(server->Port(), QueryTarget(c.query));
        EXPECT_EQ(three.status, one.status) << c.name;
        EXPECT_EQ(three.body, one.body) << c.name;
        EXPECT_EQ(lite.body, one.body) << c.name;
    }
    test::TempDir dir;
    const std::string viaSqlite = CheckSummary(s_sqlite->BaseUrl(), dir / "sqlite");
    EXPECT_NE(viaSqlite.find("\"similarity\""), std::string::npos) << viaSqlite;
    EXPECT_EQ(CheckSummary(s_postgres->BaseUrl(), dir / "one"), viaSqlite);
    EXPECT_EQ(CheckSummary(server->BaseUrl(), dir / "three"), viaSqlite);

    // One shard stops: its documents drop out, the others still answer, and both the log
    // and the health output name it; once back, it answers again.
    const std::string health = "/health";
    EXPECT_EQ(Fetch(server->Port(), health).body.rfind("ok\n", 0), 0u);
    std::size_t holder = fresh.size();
    for (std::size_t i = 0; i < fresh.size(); ++i) {
        if (count(fresh[i],
                  "SELECT count(*) FROM orvanta_passage WHERE body LIKE '%元代的王祯改用木活字%'") >
            0)
            holder = i;
    }
    ASSERT_LT(holder, fresh.size());
    ASSERT_TRUE(spare[holder].Pause());
    int answered = 0;
    for (const char* sentence :
         {"本文在浙西某茶场布设了四十二个土壤墒情监测点", "元代的王祯改用木活字",
          "市图书馆在工作日将闭馆时间由晚上六点延长到十点", "社区志愿者每周开设两次小班课程",
          "它们通常三五成群活动，性情温和，常在水面露出脊背换气",
          "据此，本文建议老旧小区采用弹性投放时段"}) {
        const test::Reply r = Fetch(server->Port(), QueryTarget(sentence));
        EXPECT_EQ(r.status, 200) << sentence;
        const bool found = test::LongestHighlight(r.body) == sentence;
        if (std::string(sentence) == "元代的王祯改用木活字") {
            EXPECT_FALSE(found);
        }
        answered += found ? 1 : 0;
    }
    EXPECT_GT(answered, 0);
    EXPECT_LT(answered, 6);
    const test::Reply degraded = Fetch(server->Port(), health);
    EXPECT_EQ(degraded.status, 200);
    EXPECT_EQ(degraded.body.rfind("degraded\n", 0), 0u) << degraded.body;
    EXPECT_NE(
        degraded.body.find("shard " + std::to_string(holder + 1) + " " + fresh[holder] + ": down"),
        std::string::npos)
        << degraded.body;
    ASSERT_TRUE(spare[holder].Resume());
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // past the reconnect pause
    for (const test::QueryCase& c : test::SampleQueryCases()) {
        EXPECT_EQ(Fetch(server->Port(), QueryTarget(c.query)).body,
                  Fetch(s_postgres->Port(), QueryTarget(c.query)).body)
            << c.name;
    }
    EXPECT_EQ(Fetch(server->Port(), health).body.rfind("ok\n", 0), 0u);
}

// A database that goes away: the service answers 503 (the checker retries) and serves again
// once the database is back, without a restart.
TEST_F(Postgres, ADatabaseThatGoesAwayIsAnsweredWith503UntilItIsBack) {
    const std::string query = "元代的王祯改用木活字";
    ASSERT_EQ(Fetch(s_postgres->Port(), QueryTarget(query)).status, 200);
    ASSERT_TRUE(s_cluster->Pause());
    const test::Reply down = Fetch(s_postgres->Port(), QueryTarget(query));
    EXPECT_EQ(down.status, 503);
    EXPECT_EQ(down.body.find("<em>"), std::string::npos);
    ASSERT_TRUE(s_cluster->Resume());
    const test::Reply back = Fetch(s_postgres->Port(), QueryTarget(query));
    EXPECT_EQ(back.status, 200);
    EXPECT_EQ(test::LongestHighlight(back.body), query);
}

}  // namespace
}  // namespace orvanta::searchd

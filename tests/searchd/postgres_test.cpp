// The service with its index in PostgreSQL, against a private cluster on loopback: the same
// table of queries as the SQLite index, the checker reading the same pages from both, updates
// in one transaction, and a database that goes away and comes back.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "orvanta/core/engine/result_page.h"
#include "pg_cluster.h"
#include "query_cases.h"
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
        std::string err;
        if (!server->Open(index, &err) || !server->Start(&err) || !server->WaitUntilReady()) {
            ADD_FAILURE() << err;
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

TEST_F(Postgres, WrongAddressesAndForeignTablesAreRefused) {
    std::string err;
    // Nothing listens on port 1; the password never shows in a message.
    EXPECT_FALSE(BuildIndex(ORVANTA_SAMPLE_CORPUS, "postgresql://orvanta:secret@127.0.0.1:1/x",
                            nullptr, &err));
    EXPECT_NE(err.find("cannot connect"), std::string::npos) << err;
    EXPECT_EQ(err.find("secret"), std::string::npos) << err;
    SearchServer server;
    EXPECT_FALSE(server.Open("postgresql://orvanta@127.0.0.1:1/x", &err));
    EXPECT_FALSE(err.empty());

    // A database without an index is not served; tables of our names that are not ours are
    // never written.
    ASSERT_TRUE(CreateDatabase("stranger"));
    EXPECT_FALSE(server.Open(s_cluster->Address("stranger"), &err));
    EXPECT_NE(err.find("no orvanta-searchd index"), std::string::npos) << err;
    ASSERT_TRUE(
        Exec("stranger",
             "CREATE TABLE orvanta_doc(note text); INSERT INTO orvanta_doc VALUES ('mine')"));
    EXPECT_FALSE(BuildIndex(ORVANTA_SAMPLE_CORPUS, s_cluster->Address("stranger"), nullptr, &err));
    EXPECT_NE(err.find("not touched"), std::string::npos) << err;
    EXPECT_TRUE(Exec("stranger", "SELECT 1 FROM orvanta_doc WHERE note = 'mine'"));
}

// The layout for corpora beyond one database server: passages partitioned by the hash of
// their document, one partition on a second server through postgres_fdw. Indexing routes
// the passages to both, and queries find them on both.
TEST_F(Postgres, PartitionsOnTwoServersAreSearchedAsOne) {
    test::PgCluster second;
    std::string err;
    ASSERT_TRUE(second.Start(&err)) << err;
    auto run = [](const std::string& address, const std::string& sql) {
        PGconn* conn = PQconnectdb(address.c_str());
        PGresult* r = PQexec(conn, sql.c_str());
        const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
        if (!ok) ADD_FAILURE() << PQerrorMessage(conn);
        PQclear(r);
        PQfinish(conn);
        return ok;
    };
    ASSERT_TRUE(run(second.Address(),
                    "CREATE EXTENSION pg_trgm;"
                    "CREATE TABLE orvanta_passage_1(id bigint PRIMARY KEY, doc_id bigint NOT NULL,"
                    "  para integer NOT NULL, part integer NOT NULL, body text NOT NULL);"
                    "CREATE INDEX ON orvanta_passage_1 (doc_id);"
                    "CREATE INDEX ON orvanta_passage_1 USING gin (body gin_trgm_ops);"));
    ASSERT_TRUE(CreateDatabase("parted"));
    ASSERT_TRUE(run(
        s_cluster->Address("parted"),
        "CREATE EXTENSION pg_trgm;"
        "CREATE TABLE orvanta_format(version integer NOT NULL);"
        "INSERT INTO orvanta_format VALUES (1);"
        "CREATE TABLE orvanta_doc(id bigserial PRIMARY KEY, path text NOT NULL UNIQUE,"
        "  size bigint NOT NULL, mtime bigint NOT NULL, hash text NOT NULL, title text NOT NULL,"
        "  url text NOT NULL);"
        "CREATE TABLE orvanta_passage(id bigserial, doc_id bigint NOT NULL, para integer NOT NULL,"
        "  part integer NOT NULL, body text NOT NULL) PARTITION BY HASH (doc_id);"
        "CREATE TABLE orvanta_passage_0 PARTITION OF orvanta_passage (PRIMARY KEY (id))"
        "  FOR VALUES WITH (MODULUS 2, REMAINDER 0);"
        "CREATE INDEX orvanta_passage_doc ON orvanta_passage (doc_id);"
        "CREATE INDEX orvanta_passage_trgm ON orvanta_passage USING gin (body gin_trgm_ops);"
        "CREATE EXTENSION postgres_fdw;"
        "CREATE SERVER shard1 FOREIGN DATA WRAPPER postgres_fdw OPTIONS (host '127.0.0.1',"
        "  port '" +
            std::to_string(second.Port()) +
            "', dbname 'postgres', async_capable 'true', extensions 'pg_trgm');"
            "CREATE USER MAPPING FOR orvanta SERVER shard1 OPTIONS (user 'orvanta');"
            "CREATE FOREIGN TABLE orvanta_passage_1 PARTITION OF orvanta_passage"
            "  FOR VALUES WITH (MODULUS 2, REMAINDER 1) SERVER shard1;"));
    IndexStats stats;
    ASSERT_TRUE(BuildIndex(ORVANTA_SAMPLE_CORPUS, s_cluster->Address("parted"), &stats, &err))
        << err;
    EXPECT_EQ(stats.filesAdded, 7);

    auto count = [](const std::string& address, const char* table) {
        PGconn* conn = PQconnectdb(address.c_str());
        PGresult* r = PQexec(conn, (std::string("SELECT count(*) FROM ") + table).c_str());
        const int n = PQresultStatus(r) == PGRES_TUPLES_OK ? std::atoi(PQgetvalue(r, 0, 0)) : -1;
        PQclear(r);
        PQfinish(conn);
        return n;
    };
    EXPECT_GT(count(s_cluster->Address("parted"), "orvanta_passage_0"), 0);
    EXPECT_GT(count(second.Address(), "orvanta_passage_1"), 0);

    auto server = StartServer(s_cluster->Address("parted"));
    ASSERT_TRUE(server);
    // One sentence of every sample document: together they lie in both partitions.
    for (const char* sentence :
         {"本文在浙西某茶场布设了四十二个土壤墒情监测点", "元代的王祯改用木活字",
          "市图书馆在工作日将闭馆时间由晚上六点延长到十点", "社区志愿者每周开设两次小班课程",
          "它们通常三五成群活动，性情温和，常在水面露出脊背换气",
          "据此，本文建议老旧小区采用弹性投放时段"}) {
        EXPECT_EQ(test::LongestHighlight(Fetch(server->Port(), QueryTarget(sentence)).body),
                  sentence);
    }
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

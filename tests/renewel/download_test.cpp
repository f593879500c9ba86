// DownloadToFile: status, length and read rules, and what stays on disk after each failure.
#include "renewel/download.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include "test_support.h"

namespace renewel {
namespace {

std::string Body(std::size_t size) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + i % 26);
    return s;
}

class DownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto& s = m_server.server;
        s.Get(R"(/exact/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(Body(std::stoul(req.matches[1])), "application/octet-stream");
        });
        s.Get("/moved", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("/exact/700");
            res.set_content("<html>moved</html>", "text/html");
        });
        s.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content("not here", "text/plain");
        });
        s.Get("/broken", [](const httplib::Request&, httplib::Response& res) {
            // Announces 5000 bytes, sends 3000, then drops the connection.
            res.set_content_provider(5000, "application/octet-stream",
                                     [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                         if (offset >= 3000) return false;
                                         std::string part = Body(3000);
                                         sink.write(part.data(), part.size());
                                         return true;
                                     });
        });
        m_server.Start();
    }

    test::UpdateServer m_server;
    test::ScratchDir m_dir;
};

TEST_F(DownloadTest, ReadsInPiecesAndEndsWithTheFirstShortRead) {
    struct Case {
        std::size_t size;
        std::vector<std::size_t> reads;
    };
    const Case cases[] = {
        {0, {0}},
        {700, {700}},
        {1024, {1024, 0}},  // a whole number of pieces: one more, empty read
        {2048, {1024, 1024, 0}},
        {2500, {1024, 1024, 452}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        std::vector<std::size_t> reads;
        std::vector<std::int64_t> announced;
        DownloadHooks hooks;
        hooks.onHeaders = [&](std::int64_t n) { announced.push_back(n); };
        hooks.onRead = [&](std::size_t n) { reads.push_back(n); };
        const std::string path = m_dir / "file";
        ASSERT_TRUE(DownloadToFile(m_server.Url("/exact/" + std::to_string(c.size)), path, hooks));
        EXPECT_EQ(test::ReadAll(path), Body(c.size));
        EXPECT_EQ(announced, std::vector<std::int64_t>{static_cast<std::int64_t>(c.size)});
        EXPECT_EQ(reads, c.reads);
    }
}

TEST_F(DownloadTest, FollowsARedirectAndReportsOnlyTheFinalAnswer) {
    std::vector<std::int64_t> announced;
    DownloadHooks hooks;
    hooks.onHeaders = [&](std::int64_t n) { announced.push_back(n); };
    const std::string path = m_dir / "file";
    ASSERT_TRUE(DownloadToFile(m_server.Url("/moved"), path, hooks));
    EXPECT_EQ(test::ReadAll(path), Body(700));
    EXPECT_EQ(announced, std::vector<std::int64_t>{700});
}

TEST_F(DownloadTest, OtherStatusLeavesTheFileEmptyAndSucceeds) {
    const std::string path = m_dir / "file";
    test::WriteAll(path, "stale content of an earlier run");
    std::size_t reads = 0;
    DownloadHooks hooks;
    hooks.onRead = [&](std::size_t) { ++reads; };
    EXPECT_TRUE(DownloadToFile(m_server.Url("/missing"), path, hooks));
    EXPECT_EQ(test::ReadAll(path), "");
    EXPECT_EQ(reads, 0u);
}

TEST_F(DownloadTest, FailuresKeepWhatWasWritten) {
    const std::string path = m_dir / "file";
    EXPECT_FALSE(DownloadToFile(m_server.Url("/broken"), path));
    // The whole pieces read before the break stay.
    std::string kept = test::ReadAll(path);
    EXPECT_GE(kept.size(), 2048u);
    EXPECT_EQ(kept, Body(3000).substr(0, kept.size()));

    EXPECT_FALSE(DownloadToFile("http://127.0.0.1:1/nobody-listens", path));

    DownloadHooks capped;
    capped.maxBytes = 2000;
    EXPECT_FALSE(DownloadToFile(m_server.Url("/exact/2500"), path, capped));
    EXPECT_LE(test::ReadAll(path).size(), 2000u);

    std::atomic<bool> stop{true};
    DownloadHooks stopped;
    stopped.stop = &stop;
    EXPECT_FALSE(DownloadToFile(m_server.Url("/exact/2500"), path, stopped));
}

TEST_F(DownloadTest, WritesOnlyAPrivateFileOfItsOwn) {
    const std::string url = m_server.Url("/exact/100");
    EXPECT_FALSE(DownloadToFile(url, ""));
    EXPECT_FALSE(DownloadToFile(url, m_dir / "no-such-folder/file"));

    const std::string path = m_dir / "file";
    ASSERT_TRUE(DownloadToFile(url, path));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A planted link is not followed, and its target is not touched.
    const std::string target = m_dir / "target";
    test::WriteAll(target, "keep me");
    const std::string link = m_dir / "link";
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    EXPECT_FALSE(DownloadToFile(url, link));
    EXPECT_EQ(test::ReadAll(target), "keep me");

    // Another writer holding the file keeps us out and keeps its content.
    int fd = ::open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    EXPECT_FALSE(DownloadToFile(m_server.Url("/exact/5"), path));
    EXPECT_EQ(test::ReadAll(path), Body(100));
    ::close(fd);
}

}  // namespace
}  // namespace renewel

// The installer transfer repeats attempts until one brings exactly the announced length.
#include "renewel/transfer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <mutex>
#include <vector>

#include "test_support.h"

namespace renewel {
namespace {

std::string Payload(std::size_t size) {
    return std::string(size, 'p');
}

class TransferTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto& s = m_server.server;
        s.Get(R"(/exact/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
            ++m_requests;
            res.set_content(Payload(std::stoul(req.matches[1])), "application/octet-stream");
        });
        // The first two answers break off; the third is whole.
        s.Get("/flaky", [this](const httplib::Request&, httplib::Response& res) {
            int attempt = ++m_requests;
            res.set_content_provider(
                4096, "application/octet-stream",
                [attempt](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                    if (attempt <= 2 && offset >= 1500) return false;
                    std::string part = Payload(attempt <= 2 ? 1500 : 4096);
                    sink.write(part.data(), part.size());
                    return true;
                });
        });
        s.Get("/unannounced", [this](const httplib::Request&, httplib::Response& res) {
            ++m_requests;
            res.set_chunked_content_provider("application/octet-stream",
                                             [](std::size_t, httplib::DataSink& sink) {
                                                 std::string part = Payload(3000);
                                                 sink.write(part.data(), part.size());
                                                 sink.done();
                                                 return true;
                                             });
        });
        s.Get("/longer", [this](const httplib::Request&, httplib::Response& res) {
            // Announces 2000 bytes but the chunked body brings 2100.
            ++m_requests;
            res.set_header("Content-Length", "2000");
            res.set_chunked_content_provider("application/octet-stream",
                                             [](std::size_t, httplib::DataSink& sink) {
                                                 std::string part = Payload(2100);
                                                 sink.write(part.data(), part.size());
                                                 sink.done();
                                                 return true;
                                             });
        });
        s.Get("/notfound", [this](const httplib::Request&, httplib::Response& res) {
            ++m_requests;
            res.status = 404;
        });
        m_server.Start();
    }

    // Runs attempts until they succeed or `maxAttempts` requests were made.
    bool Run(const std::string& path, int maxAttempts) {
        std::atomic<bool> stop{false};
        auto progress = [&] {
            std::lock_guard lock(m_mutex);
            m_seen.emplace_back(m_counters.downloaded.load(), m_counters.total.load());
            if (m_requests.load() >= maxAttempts) stop = true;
        };
        return RunTransferAttempts(m_server.Url(path), m_dir / "OrvantaSetup", m_counters, stop,
                                   progress, kMaxInstallerBytes, std::chrono::milliseconds(0));
    }

    test::UpdateServer m_server;
    test::ScratchDir m_dir;
    TransferCounters m_counters;
    std::atomic<int> m_requests{0};
    std::mutex m_mutex;
    std::vector<std::pair<std::int64_t, std::int64_t>> m_seen;
};

TEST_F(TransferTest, CompletesWhenTheAnnouncedLengthArrives) {
    ASSERT_TRUE(Run("/exact/2048", 100));
    EXPECT_EQ(m_requests, 1);
    EXPECT_EQ(test::ReadAll(m_dir / "OrvantaSetup"), Payload(2048));
    // Headers first (nothing received yet), then every read; the whole-piece body ends
    // with one empty read that is reported too.
    using P = std::pair<std::int64_t, std::int64_t>;
    EXPECT_EQ(m_seen, (std::vector<P>{{0, 2048}, {1024, 2048}, {2048, 2048}, {2048, 2048}}));
}

TEST_F(TransferTest, RepeatsBrokenAttemptsFromTheStart) {
    ASSERT_TRUE(Run("/flaky", 100));
    EXPECT_EQ(m_requests, 3);
    EXPECT_EQ(test::ReadAll(m_dir / "OrvantaSetup"), Payload(4096));
}

TEST_F(TransferTest, NeverCompletesWhenTheLengthDoesNotMatch) {
    struct Case {
        const char* path;
        std::int64_t wholeBody, announced;
    };
    const Case cases[] = {
        {"/unannounced", 3000, 0},  // nothing announced: the count never equals 0
        {"/longer", 2100, 2000},    // more than announced
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        m_requests = 0;
        m_seen.clear();
        EXPECT_FALSE(Run(c.path, 3));
        EXPECT_GE(m_requests, 3);
        // Every attempt read the whole body, and still did not count.
        EXPECT_NE(std::find(m_seen.begin(), m_seen.end(), std::make_pair(c.wholeBody, c.announced)),
                  m_seen.end());
    }
}

TEST_F(TransferTest, AnErrorStatusWithNothingAnnouncedCountsAsComplete) {
    // The file stays empty; the signature check refuses it later.
    ASSERT_TRUE(Run("/notfound", 100));
    EXPECT_EQ(test::ReadAll(m_dir / "OrvantaSetup"), "");
}

TEST(ProgressPercent, RoundsDownAndPassesAHundred) {
    struct Case {
        std::int64_t downloaded, total;
        int percent;
    };
    const Case cases[] = {
        {0, 0, 0},
        {500, 0, 0},
        {0, 1000, 0},
        {999, 1000, 99},
        {1000, 1000, 100},
        {1050, 1000, 105},
        {1, 3, 33},
        {400LL * 1024 * 1024, 512LL * 1024 * 1024, 78},
        {0x7fffffffLL, 0x7fffffffLL, 100},
        {kMaxInstallerBytes, 1, std::numeric_limits<int>::max()},  // never wraps negative
    };
    for (const Case& c : cases)
        EXPECT_EQ(ProgressPercent(c.downloaded, c.total), c.percent) << c.downloaded;
}

}  // namespace
}  // namespace renewel

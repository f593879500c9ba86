// The installer transfer repeats attempts until one brings exactly the announced length.
#include "renewel/transfer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <mutex>
#include <thread>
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
        // A body without end, with and without an announced length.
        s.Get(R"(/endless/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
            ++m_requests;
            if (req.matches[1] != "0") res.set_header("Content-Length", req.matches[1].str());
            res.set_chunked_content_provider(
                "application/octet-stream", [this](std::size_t, httplib::DataSink& sink) {
                    std::string part = Payload(64 * 1024);
                    m_served += part.size();
                    return !m_closing && sink.write(part.data(), part.size());
                });
        });
        // Announces 4096 bytes and drips them, 16 every 20 ms.
        s.Get("/drip", [this](const httplib::Request&, httplib::Response& res) {
            ++m_requests;
            res.set_content_provider(4096, "application/octet-stream",
                                     [this](std::size_t, std::size_t, httplib::DataSink& sink) {
                                         std::this_thread::sleep_for(std::chrono::milliseconds(20));
                                         std::string part = Payload(16);
                                         return !m_closing && sink.write(part.data(), part.size());
                                     });
        });
        s.Get("/elsewhere", [this](const httplib::Request&, httplib::Response& res) {
            ++m_requests;
            res.set_redirect("file:///etc/passwd");
        });
        m_server.Start();
    }

    void TearDown() override { m_closing = true; }

    // Runs attempts until they succeed or `maxAttempts` requests were made.
    TransferResult Run(const std::string& path, int maxAttempts, TransferOptions options = {}) {
        std::atomic<bool> stop{false};
        auto progress = [&] {
            std::lock_guard lock(m_mutex);
            m_seen.emplace_back(m_counters.downloaded.load(), m_counters.total.load());
            if (m_requests.load() >= maxAttempts) stop = true;
        };
        if (options.retryPause == kRetryPause) options.retryPause = std::chrono::milliseconds(0);
        options.onRetry = [&](std::chrono::milliseconds pause, const DownloadFailure& why) {
            m_pauses.push_back(pause);
            m_failures.push_back(why.kind);
            if (m_requests.load() >= maxAttempts) stop = true;
        };
        return RunTransferAttempts(m_server.Url(path), m_dir / "OrvantaSetup", m_counters, stop,
                                   progress, options, &m_failure);
    }

    test::UpdateServer m_server;
    test::ScratchDir m_dir;
    TransferCounters m_counters;
    std::atomic<int> m_requests{0};
    std::mutex m_mutex;
    std::vector<std::pair<std::int64_t, std::int64_t>> m_seen;
    std::vector<std::chrono::milliseconds> m_pauses;
    std::vector<DownloadFailure::Kind> m_failures;
    DownloadFailure m_failure;
    std::atomic<std::int64_t> m_served{0};
    std::atomic<bool> m_closing{false};
};

TEST_F(TransferTest, CompletesWhenTheAnnouncedLengthArrives) {
    ASSERT_EQ(Run("/exact/2048", 100), TransferResult::Complete);
    EXPECT_EQ(m_requests, 1);
    EXPECT_EQ(test::ReadAll(m_dir / "OrvantaSetup"), Payload(2048));
    // Headers first (nothing received yet), then every read; the whole-piece body ends
    // with one empty read that is reported too.
    using P = std::pair<std::int64_t, std::int64_t>;
    EXPECT_EQ(m_seen, (std::vector<P>{{0, 2048}, {1024, 2048}, {2048, 2048}, {2048, 2048}}));
}

TEST_F(TransferTest, RepeatsBrokenAttemptsFromTheStart) {
    ASSERT_EQ(Run("/flaky", 100), TransferResult::Complete);
    EXPECT_EQ(m_requests, 3);
    EXPECT_EQ(test::ReadAll(m_dir / "OrvantaSetup"), Payload(4096));
}

TEST_F(TransferTest, NeverCompletesWhenTheLengthDoesNotMatch) {
    struct Case {
        const char* path;
        std::int64_t lastCount, announced;  // each attempt ends at the first piece past the length
    };
    const Case cases[] = {
        {"/unannounced", 1024, 0},  // nothing announced: the count never equals 0
        {"/longer", 2048, 2000},    // more than announced: the percentage passes 100
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        m_requests = 0;
        m_seen.clear();
        EXPECT_EQ(Run(c.path, 3), TransferResult::Stopped);
        EXPECT_GE(m_requests, 3);
        EXPECT_NE(std::find(m_seen.begin(), m_seen.end(), std::make_pair(c.lastCount, c.announced)),
                  m_seen.end());
        for (const auto& seen : m_seen) EXPECT_LE(seen.first, c.lastCount);
    }
}

TEST_F(TransferTest, AnEndlessBodyEndsItsAttemptAndEachNextAttemptWaitsLonger) {
    for (const char* path : {"/endless/0", "/endless/4096"}) {
        SCOPED_TRACE(path);
        m_requests = 0;
        m_pauses.clear();
        m_failures.clear();
        m_served = 0;
        TransferOptions options;
        options.retryPause = std::chrono::milliseconds(5);
        options.maxRetryPause = std::chrono::milliseconds(20);
        EXPECT_EQ(Run(path, 5, options), TransferResult::Stopped);
        using std::chrono::milliseconds;
        EXPECT_EQ(m_pauses, (std::vector<milliseconds>{milliseconds(5), milliseconds(10),
                                                       milliseconds(20), milliseconds(20)}));
        for (auto kind : m_failures) EXPECT_EQ(kind, DownloadFailure::TooLarge);
        // Each attempt stopped within a few pieces of the server's; never the 512 MiB cap.
        EXPECT_LT(m_served.load(), 64LL * 1024 * 1024);
    }
}

TEST_F(TransferTest, AnAttemptSlowerThanItsDeadlineEnds) {
    TransferOptions options;
    options.deadlineFloor = std::chrono::milliseconds(300);
    options.minBytesPerSecond = 1024 * 1024;  // 4096 bytes announced: the floor holds
    EXPECT_EQ(Run("/drip", 2, options), TransferResult::Stopped);
    ASSERT_FALSE(m_failures.empty());
    EXPECT_EQ(m_failures[0], DownloadFailure::DeadlinePassed);
}

TEST_F(TransferTest, ARedirectToARefusedSchemeFailsAtOnce) {
    EXPECT_EQ(Run("/elsewhere", 100), TransferResult::Failed);
    EXPECT_EQ(m_requests, 1);  // not tried again
    EXPECT_EQ(m_failure.kind, DownloadFailure::RefusedAddress);
    EXPECT_TRUE(m_pauses.empty());
    // Nothing was ever announced or read: no percentage to show, above all no 100.
    EXPECT_TRUE(m_seen.empty());
}

TEST_F(TransferTest, AnErrorStatusWithNothingAnnouncedCountsAsComplete) {
    // The file stays empty; the signature check refuses it later.
    ASSERT_EQ(Run("/notfound", 100), TransferResult::Complete);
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

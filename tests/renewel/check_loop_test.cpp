// The check loop: which descriptions are offered, and how long it waits after each check.
#include "renewel/check_loop.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "test_support.h"
#include "tests/support/named_pipe.h"

namespace renewel {
namespace {

using std::chrono::milliseconds;

std::string Description(const std::string& version) {
    return "<UpdateInfo><Version>" + version +
           "</Version><PageUrl>http://h/page</PageUrl>"
           "<SetupUrl>http://h/setup</SetupUrl></UpdateInfo>";
}

// Records the waits and ends the loop after a given number of them.
class RecordingWaiter final : public Waiter {
public:
    explicit RecordingWaiter(std::size_t limit) : m_limit(limit) {}
    bool Wait(milliseconds duration) override {
        waits.push_back(duration);
        return waits.size() < m_limit;
    }
    std::vector<milliseconds> waits;

private:
    std::size_t m_limit;
};

class FakePorts final : public UpdatePorts {
public:
    bool accept = false;
    HandOverResult handOverResult = HandOverResult::Cancelled;
    std::vector<UpdateInfo> offered;
    std::vector<std::string> cannotUpdate;
    std::vector<std::string> handedOver;
    std::vector<CheckOutcome> outcomes;

    bool OfferUpdate(const UpdateInfo& info, const std::string& why) override {
        offered.push_back(info);
        cannotUpdate.push_back(why);
        return accept;
    }
    HandOverResult HandOver(const UpdateInfo& info) override {
        handedOver.push_back(info.setupUrl);
        return handOverResult;
    }
    void CheckDone(const UpdateInfo&, CheckOutcome outcome) override {
        outcomes.push_back(outcome);
    }
};

class CheckLoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_server.server.Get(R"(/v/(.*))",
                            [this](const httplib::Request& req, httplib::Response& res) {
                                ++m_fetches;
                                res.set_content(Description(req.matches[1]), "text/xml");
                            });
        m_server.server.Get("/raw", [this](const httplib::Request&, httplib::Response& res) {
            ++m_fetches;
            res.set_content(m_raw, "text/xml");
        });
        m_server.server.Get("/404", [this](const httplib::Request&, httplib::Response& res) {
            ++m_fetches;
            res.status = 404;
        });
        m_server.Start();
    }
    UpdateCheckParams Params(const std::string& path, const std::string& installed = "1.0.0.5") {
        UpdateCheckParams params;
        params.installedVersion = installed;
        params.descriptionUrl = m_server.Url(path);
        params.descriptionFile = m_dir / "update.xml";
        return params;
    }

    test::UpdateServer m_server;
    test::ScratchDir m_dir;
    std::atomic<int> m_fetches{0};
    std::string m_raw;
};

TEST_F(CheckLoopTest, OffersEveryDifferingVersion) {
    struct Case {
        const char* name;
        std::string path;
        std::string installed;
        CheckOutcome outcome;
    };
    const Case cases[] = {
        {"same", "/v/1.0.0.5", "1.0.0.5", CheckOutcome::SameVersion},
        {"higher", "/v/1.0.0.6", "1.0.0.5", CheckOutcome::Postponed},
        {"lower", "/v/1.0.0.4", "1.0.0.5", CheckOutcome::Postponed},
        {"written differently", "/v/1.0.0.05", "1.0.0.5", CheckOutcome::Postponed},
        {"with a word after", "/v/1.0.0.5%20beta", "1.0.0.5", CheckOutcome::Postponed},
        {"case differs", "/v/1.0.0.5A", "1.0.0.5a", CheckOutcome::Postponed},
        {"no installed version", "/v/1.0.0.5", "", CheckOutcome::Postponed},
        {"status 404", "/404", "1.0.0.5", CheckOutcome::NoDescription},
        {"nobody listening", "", "1.0.0.5", CheckOutcome::NoDescription},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakePorts ports;
        UpdateCheckParams params = Params(c.path, c.installed);
        if (c.path.empty()) params.descriptionUrl = "http://127.0.0.1:1/download/UpdateInfo.xml";
        EXPECT_EQ(RunOneCheck(params, ports), c.outcome);
        EXPECT_EQ(ports.offered.size(), c.outcome == CheckOutcome::Postponed ? 1u : 0u);
        EXPECT_TRUE(ports.handedOver.empty());
    }
}

TEST_F(CheckLoopTest, WhiteSpaceAroundTheVersionIsCondensedAway) {
    m_raw = "<r><v>\n  1.0.0.5\n</v><p>a</p><s>b</s></r>";
    FakePorts ports;
    EXPECT_EQ(RunOneCheck(Params("/raw"), ports), CheckOutcome::SameVersion);
    m_raw = "<r><v><b>1.0.0.6</b></v><p>a</p><s>b</s></r>";
    EXPECT_EQ(RunOneCheck(Params("/raw"), ports), CheckOutcome::NoDescription);
    m_raw = "<r><v>1.0.0.6</v><p>a</p></r>";
    EXPECT_EQ(RunOneCheck(Params("/raw"), ports), CheckOutcome::NoDescription);
    EXPECT_TRUE(ports.offered.empty());
}

TEST_F(CheckLoopTest, WaitsFollowEachOutcome) {
    const milliseconds first{1000}, retry{1800000}, recheck{3600000};
    struct Case {
        const char* name;
        std::string path;
        bool accept;
        HandOverResult handOverResult;
        std::vector<milliseconds> waits;  // the loop stops at the last one
        std::size_t handOvers;
        bool handedOver;
    };
    const Case cases[] = {
        {"same version",
         "/v/1.0.0.5",
         false,
         HandOverResult::Cancelled,
         {first, recheck, recheck},
         0,
         false},
        {"no description",
         "/404",
         false,
         HandOverResult::Cancelled,
         {first, retry, retry},
         0,
         false},
        {"later",
         "/v/1.0.0.6",
         false,
         HandOverResult::Cancelled,
         {first, recheck, recheck},
         0,
         false},
        {"accepted, hand-over abandoned",
         "/v/1.0.0.6",
         true,
         HandOverResult::Cancelled,
         {first, recheck, recheck},
         2,
         false},
        // The refused description is remembered: asked once, not offered again.
        {"accepted, installer refused",
         "/v/1.0.0.6",
         true,
         HandOverResult::Refused,
         {first, recheck, recheck, recheck},
         1,
         false},
        {"accepted and handed over", "/v/1.0.0.6", true, HandOverResult::Started, {first}, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakePorts ports;
        ports.accept = c.accept;
        ports.handOverResult = c.handOverResult;
        RecordingWaiter waiter(c.handedOver ? 100 : c.waits.size());
        m_fetches = 0;
        UpdateCheckParams params = Params(c.path);
        params.refusedFile = m_dir / "update.refused";
        ::unlink(params.refusedFile.c_str());
        EXPECT_EQ(UpdateCheckThread(params, CheckTimings{}, ports, waiter), c.handedOver);
        EXPECT_EQ(waiter.waits, c.waits);
        EXPECT_EQ(m_fetches, static_cast<int>(c.waits.size()) - (c.handedOver ? 0 : 1));
        EXPECT_EQ(ports.handedOver.size(), c.handOvers);
        for (const std::string& url : ports.handedOver) EXPECT_EQ(url, "http://h/setup");
    }
}

TEST_F(CheckLoopTest, ARefusedDescriptionIsNotOfferedAgainUntilANewOneAppears) {
    // Remembered in a file, so a restarted updater does not ask again within a second.
    UpdateCheckParams params = Params("/raw");
    params.refusedFile = m_dir / "update.refused";
    m_raw = Description("1.0.0.6");
    FakePorts ports;
    ports.accept = true;
    ports.handOverResult = HandOverResult::Refused;
    EXPECT_EQ(RunOneCheck(params, ports), CheckOutcome::HandOverRefused);
    FakePorts restarted;
    restarted.accept = true;
    EXPECT_EQ(RunOneCheck(params, restarted), CheckOutcome::AlreadyRefused);
    EXPECT_TRUE(restarted.offered.empty());
    m_raw = Description("1.0.0.7");  // a new description
    EXPECT_EQ(RunOneCheck(params, restarted), CheckOutcome::HandOverFailed);
    ASSERT_EQ(restarted.offered.size(), 1u);
    EXPECT_EQ(restarted.offered[0].version, "1.0.0.7");
}

TEST_F(CheckLoopTest, AFailedHandOverPausesTheOfferAcrossARestartedUpdater) {
    // The failed hand-over starts Orvanta again, which starts a new updater: that one keeps
    // the hour's pause instead of asking again a second later.
    UpdateCheckParams params = Params("/raw");
    params.postponedFile = m_dir / "update.postponed";
    m_raw = Description("1.0.0.6");
    FakePorts ports;
    ports.accept = true;
    EXPECT_EQ(RunOneCheck(params, ports), CheckOutcome::HandOverFailed);
    FakePorts restarted;
    EXPECT_EQ(RunOneCheck(params, restarted), CheckOutcome::Postponed);
    EXPECT_TRUE(restarted.offered.empty());
    m_raw = Description("1.0.0.7");  // another description is offered at once
    EXPECT_EQ(RunOneCheck(params, restarted), CheckOutcome::Postponed);
    EXPECT_EQ(restarted.offered.size(), 1u);
    m_raw = Description("1.0.0.6");
    params.postponeAfterHandOver = milliseconds(0);  // the pause is over
    EXPECT_EQ(RunOneCheck(params, restarted), CheckOutcome::Postponed);
    EXPECT_EQ(restarted.offered.size(), 2u);
}

// The pause record is a file of the private folder: a stamp that is not a time of the past
// (from the future, before the epoch, beyond what a number holds) pauses nothing.
TEST_F(CheckLoopTest, APauseRecordWithAStampOutOfRangePausesNothing) {
    UpdateInfo info;
    info.version = "1.0.0.6";
    info.pageUrl = "http://update.test/page";
    info.setupUrl = "http://update.test/download/OrvantaSetup";
    const std::string record = info.version + "\n" + info.pageUrl + "\n" + info.setupUrl + "\n";
    const std::string path = m_dir / "update.postponed";
    for (const char* stamp : {"-99999999999999999999", "-1", "99999999999999999999", "x"}) {
        test::WriteAll(path, record + stamp + "\n");
        EXPECT_FALSE(WasPostponed(path, info, std::chrono::hours(1))) << stamp;
    }
    RememberPostponed(path, info);
    EXPECT_TRUE(WasPostponed(path, info, std::chrono::hours(1)));
}

// A named pipe in place of the refused or the pause record is no record: the check neither
// waits on it (to read the record, or to write one after the hand-over) nor is held by it.
TEST_F(CheckLoopTest, ANamedPipeForARecordIsNoRecordAndHoldsNothingUp) {
    const struct {
        const char* name;
        std::string UpdateCheckParams::*record;
        HandOverResult handOver;
        CheckOutcome outcome;
    } kCases[] = {
        {"refused", &UpdateCheckParams::refusedFile, HandOverResult::Refused,
         CheckOutcome::HandOverRefused},
        {"paused", &UpdateCheckParams::postponedFile, HandOverResult::Cancelled,
         CheckOutcome::HandOverFailed},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        UpdateCheckParams params = Params("/v/1.0.0.6");
        const std::string pipe = m_dir / (std::string(c.name) + ".pipe");
        ASSERT_TRUE(orvanta::testing::MakeNamedPipe(pipe));
        params.*c.record = pipe;
        FakePorts ports;
        ports.accept = true;
        ports.handOverResult = c.handOver;
        const auto [outcome, byItself] =
            orvanta::testing::RunBesidePipe(pipe, [&] { return RunOneCheck(params, ports); });
        EXPECT_TRUE(byItself) << "the check waited on the pipe";
        EXPECT_EQ(outcome, c.outcome);
        EXPECT_EQ(ports.offered.size(), 1u);
    }
}

TEST_F(CheckLoopTest, AFolderThatCannotBeReplacedIsNamedAndNothingIsHandedOver) {
    UpdateCheckParams params = Params("/v/1.0.0.6");
    params.programDir = (m_dir.path / "no-such-program-folder").string();
    FakePorts ports;
    ports.accept = true;
    EXPECT_EQ(RunOneCheck(params, ports), CheckOutcome::Postponed);
    ASSERT_EQ(ports.cannotUpdate.size(), 1u);
    EXPECT_NE(ports.cannotUpdate[0].find(params.programDir), std::string::npos);
    EXPECT_NE(ports.cannotUpdate[0].find("--prefix=$HOME/.local"), std::string::npos);
    EXPECT_TRUE(ports.handedOver.empty());

    params.programDir = m_dir.path.string();  // our own folder: offered plainly
    EXPECT_EQ(RunOneCheck(params, ports), CheckOutcome::HandOverFailed);
    EXPECT_EQ(ports.cannotUpdate.back(), "");
}

TEST(CheckTimings, EnvironmentShortensTheWaits) {
    ::setenv("ORVANTA_UPDATE_FIRST_WAIT_MS", "5", 1);
    ::setenv("ORVANTA_UPDATE_RETRY_WAIT_MS", "nonsense", 1);
    ::setenv("ORVANTA_UPDATE_RECHECK_WAIT_MS", "70", 1);
    CheckTimings t = TimingsFromEnvironment();
    EXPECT_EQ(t.firstWait, milliseconds(5));
    EXPECT_EQ(t.retryWait, milliseconds(1800000));
    EXPECT_EQ(t.recheckWait, milliseconds(70));
    ::unsetenv("ORVANTA_UPDATE_FIRST_WAIT_MS");
    ::unsetenv("ORVANTA_UPDATE_RETRY_WAIT_MS");
    ::unsetenv("ORVANTA_UPDATE_RECHECK_WAIT_MS");
}

TEST(Waiter, StopEndsAWaitAtOnce) {
    Waiter waiter;
    std::thread stopper([&] { waiter.Stop(); });
    EXPECT_FALSE(waiter.Wait(std::chrono::hours(1)));
    stopper.join();
    EXPECT_FALSE(waiter.Wait(milliseconds(0)));
    Waiter fresh;
    EXPECT_TRUE(fresh.Wait(milliseconds(0)));
}

}  // namespace
}  // namespace renewel

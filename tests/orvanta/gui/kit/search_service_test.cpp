// Which search service a desktop check asks, and that it paces itself only against the public
// one.
#include <gtest/gtest.h>
#include <QFile>
#include <QTemporaryDir>
#include <cstdlib>

#include "common/settings.h"
#include "orvanta/gui/kit/search_service.h"

namespace orvanta::ui {
namespace {

TEST(SearchService, OwnHostsAreThisMachineAndPrivateNetworks) {
    const struct {
        const char* url;
        bool own;
    } cases[] = {
        {"http://127.0.0.1:8080", true},
        {"http://127.9.9.9", true},
        {"http://localhost:7000/", true},
        {"http://search.localhost", true},
        {"http://corpus.local", true},
        {"http://[::1]:7000", true},
        {"http://10.2.3.4", true},
        {"http://172.16.0.1", true},
        {"http://172.31.255.255", true},
        {"http://192.168.1.20/s", true},
        {"http://169.254.3.4", true},
        {"http://[fd12:3456::1]", true},
        {"http://[fe80::1]", true},
        {"http://www.baidu.com", false},
        {"https://search.school.edu.cn", false},
        {"http://8.8.8.8", false},
        {"http://172.32.0.1", false},
        {"http://172.15.0.1", false},
        {"http://192.169.0.1", false},
        {"http://127.0.0.1.example.com", false},
        {"http://10.0.0.1.nip.io", false},
        {"http://[2001:db8::1]", false},
        {"http://localhost.example.com", false},
        {"not a url", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsLocalOrPrivateHost(c.url), c.own) << c.url;
}

// Each case sets what it names and clears the rest.
struct Source {
    const char* name;
    const char* envHost;
    const char* envPrivate;
    const char* fileHost;
    const char* filePrivate;
    const char* expectHost;  // nullptr: the built-in host
    bool expectOwn;
};

class SearchServiceSources : public ::testing::TestWithParam<Source> {
protected:
    void SetUp() override {
        for (const char* name : {"ORVANTA_SEARCH_HOST", "ORVANTA_SEARCH_PRIVATE"}) {
            if (const char* v = std::getenv(name)) m_saved.emplace_back(name, v);
            ::unsetenv(name);
        }
    }
    void TearDown() override {
        ::unsetenv("ORVANTA_SEARCH_HOST");
        ::unsetenv("ORVANTA_SEARCH_PRIVATE");
        for (const auto& [name, value] : m_saved) ::setenv(name.c_str(), value.c_str(), 1);
    }
    QTemporaryDir m_dir;
    std::vector<std::pair<std::string, std::string>> m_saved;
};

TEST_P(SearchServiceSources, EnvironmentThenFileThenBuiltIn) {
    const Source& c = GetParam();
    const QString path = m_dir.filePath(QStringLiteral("orvanta.ini"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[search]\n");
    if (c.fileHost) file.write(QByteArray("host=") + c.fileHost + "\n");
    if (c.filePrivate) file.write(QByteArray("private=") + c.filePrivate + "\n");
    file.close();
    if (c.envHost) ::setenv("ORVANTA_SEARCH_HOST", c.envHost, 1);
    if (c.envPrivate) ::setenv("ORVANTA_SEARCH_PRIVATE", c.envPrivate, 1);
    const SearchService service = ReadSearchService(path);
    EXPECT_EQ(service.searchHost,
              c.expectHost ? std::string(c.expectHost) : settings::SearchHost());
    EXPECT_EQ(service.ownService, c.expectOwn);
    const EngineSettings engine = EngineSettingsFor(service);
    EXPECT_EQ(engine.fetch.searchHost, service.searchHost) << "the host is handed down";
    EXPECT_EQ(engine.siteUrl, settings::SiteUrl()) << "the report's header names the site";
    const EngineSettings defaults;
    if (c.expectOwn) {
        EXPECT_EQ(engine.pauseMinMs, 0);
        EXPECT_EQ(engine.pauseMaxMs, 0);
        EXPECT_EQ(engine.fetch.firstPauseMs, 0);
    } else {
        EXPECT_EQ(engine.pauseMinMs, defaults.pauseMinMs);
        EXPECT_EQ(engine.pauseMaxMs, defaults.pauseMaxMs);
        EXPECT_EQ(engine.fetch.firstPauseMs, defaults.fetch.firstPauseMs);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sources, SearchServiceSources,
    ::testing::Values(Source{"built_in", nullptr, nullptr, nullptr, nullptr, nullptr, false},
                      Source{"env_loopback", "http://127.0.0.1:7000", nullptr, nullptr, nullptr,
                             "http://127.0.0.1:7000", true},
                      Source{"env_public", "http://search.school.edu.cn", nullptr, nullptr, nullptr,
                             "http://search.school.edu.cn", false},
                      Source{"env_marked_own", "http://search.school.edu.cn", "1", nullptr, nullptr,
                             "http://search.school.edu.cn", true},
                      Source{"env_marked_public", "http://127.0.0.1:7000", "0", nullptr, nullptr,
                             "http://127.0.0.1:7000", false},
                      Source{"file_marked_own", nullptr, nullptr, "http://search.school.edu.cn",
                             "true", "http://search.school.edu.cn", true},
                      Source{"file_private_net", nullptr, nullptr, "http://192.168.3.4:7000",
                             nullptr, "http://192.168.3.4:7000", true},
                      Source{"env_over_file", "http://search.school.edu.cn", nullptr,
                             "http://192.168.3.4:7000", "false", "http://search.school.edu.cn",
                             false},
                      Source{"env_flag_over_file", nullptr, "yes", nullptr, "false", nullptr, true},
                      Source{"unreadable_env_flag_falls_to_file", nullptr, "maybe", nullptr, "on",
                             nullptr, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvanta::ui

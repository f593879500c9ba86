// orvanta-searchd over the bundled sample corpus (samples/corpus), as the whole-check tests
// use it: the index is built once per test program, each test starts its own service.
#pragma once

#include <memory>
#include <string>

#include "searchd/search_service.h"

namespace orvanta::testing {

// The sample corpus's index, built on first use into a folder removed at exit.
const std::string& SampleIndexPath();
// The sample corpus folder.
std::string SampleCorpusDir();

class SampleService {
public:
    // A free port when `options` gives 0; two workers unless it says otherwise.
    explicit SampleService(searchd::ServerOptions options = Small());
    static searchd::ServerOptions Small() {
        searchd::ServerOptions o;
        o.threads = 2;
        return o;
    }
    bool ok() const { return m_ok; }
    const std::string& error() const { return m_error; }
    std::string BaseUrl() const { return m_server->BaseUrl(); }
    searchd::SearchServer& Server() { return *m_server; }

private:
    std::unique_ptr<searchd::SearchServer> m_server;
    bool m_ok = false;
    std::string m_error;
};

}  // namespace orvanta::testing

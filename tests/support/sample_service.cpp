#include "tests/support/sample_service.h"

#include <cstdio>
#include <cstdlib>

#include "tests/support/scratch_dir.h"

namespace orvanta::testing {

std::string SampleCorpusDir() {
    return ORVANTA_SAMPLE_CORPUS;
}

const std::string& SampleIndexPath() {
    static ScratchDir dir("orvanta-sample-index");
    static const std::string path = [] {
        const std::string index = (dir.Path() / "corpus.sqlite").string();
        std::string error;
        if (!searchd::BuildIndex(SampleCorpusDir(), index, nullptr, &error)) {
            std::fprintf(stderr, "cannot index the sample corpus: %s\n", error.c_str());
            std::abort();
        }
        return index;
    }();
    return path;
}

SampleService::SampleService(searchd::ServerOptions options) {
    m_server = std::make_unique<searchd::SearchServer>(options);
    searchd::Status started = m_server->Open(SampleIndexPath());
    if (started) started = m_server->Start();
    if (!started) m_error = started.message();
    m_ok = started && m_server->WaitUntilReady();
    if (!m_ok && m_error.empty()) m_error = "the service did not get ready";
}

}  // namespace orvanta::testing

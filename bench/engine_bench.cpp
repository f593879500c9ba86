// Figures for the check engine against the local search service with no pauses: pieces per
// second, the engine's own time per piece beyond the service's answer time, and peak memory.
//
// engine_bench [PIECES]   (default 2000; other arguments are ignored)
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "common/net.h"
#include "common/text.h"
#include "orvanta/core/document/check_units.h"
#include "orvanta/core/engine/check_engine.h"
#include "orvanta/core/engine/query.h"
#include "orvanta/core/engine/resume_journal.h"
#include "searchd/search_service.h"

namespace fs = std::filesystem;
using namespace orvanta;

namespace {

const char16_t kCharacters[] =
    u"的一是在不了有和人这中大为上个国我以要他时来用们生到作地于出就分对成会可主发年动同工也能下过"
    u"子说产种面而方后"
    u"多定行学法所民得经十三之进着等部度家电力里如水化高自二理起小物现实加量都两体制机当使点从业本"
    u"去把性好应开它合还因由"
    u"其些然前外天政四日那社义事平形相全表间样与关各重新线内数正心反你明看原又么利比或但质气第向道"
    u"命此变条只没结解问意建";

class NullSink final : public NoticeSink {
public:
    void Send(NoticeTopic, const StatusNotice&) override { ++notices; }
    void Send(NoticeTopic topic, const WString&) override {
        ++notices;
        if (topic == NoticeTopic::ResultLine && ++lines == stopAfterLines && keepGoing)
            *keepGoing = false;
    }
    long notices = 0;
    long lines = 0;
    long stopAfterLines = -1;  // the run flag goes down with this result line
    std::atomic<bool>* keepGoing = nullptr;
};

WString RandomText(std::mt19937& rng, std::size_t length) {
    std::uniform_int_distribution<std::size_t> pick(0,
                                                    sizeof kCharacters / sizeof kCharacters[0] - 2);
    WString s;
    for (std::size_t i = 0; i < length; ++i) s += kCharacters[pick(rng)];
    return s;
}

long PeakKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return 0;
}

double Seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

}  // namespace

int main(int argc, char** argv) {
    int pieces = 2000;
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] != '-') pieces = std::max(1, std::atoi(argv[i]));
    }
    std::string pattern = fs::temp_directory_path().string() + "/orvanta-engine-bench-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    const fs::path dir = ::mkdtemp(buf.data());
    fs::create_directories(dir / "corpus");
    fs::create_directories(dir / "tmp");

    // A corpus of 400 passages; half the pieces are copied from it, half are new text.
    std::mt19937 rng(20240519);
    std::vector<WString> passages;
    for (int f = 0; f < 40; ++f) {
        std::ofstream out(dir / "corpus" / ("doc" + std::to_string(f) + ".txt"));
        for (int p = 0; p < 10; ++p) {
            passages.push_back(RandomText(rng, 120));
            out << WideToUtf8(passages.back()) << "\n";
        }
    }
    std::string err;
    if (!searchd::BuildIndex((dir / "corpus").string(), (dir / "index.sqlite").string(), nullptr,
                             &err)) {
        std::fprintf(stderr, "index: %s\n", err.c_str());
        return 1;
    }
    searchd::ServerOptions options;
    options.threads = 2;
    searchd::SearchServer server(options);
    searchd::Status started = server.Open((dir / "index.sqlite").string());
    if (started) started = server.Start();
    if (!started || !server.WaitUntilReady()) {
        std::fprintf(stderr, "server: %s\n", started.message().c_str());
        return 1;
    }

    // One piece per unit, so every piece is queried.
    CheckUnitList units;
    std::vector<WString> texts;
    for (int i = 0; i < pieces; ++i) {
        WString piece;
        if (i % 2 == 0) {
            const WString& p = passages[static_cast<std::size_t>(i / 2) % passages.size()];
            piece = p.substr(static_cast<std::size_t>(i % 60), 38);
        } else {
            piece = RandomText(rng, 40);
        }
        CheckUnit u;
        u.paragraphText = FormatW("%08d", i) + piece;
        u.paragraphNumber = i + 1;
        u.pieces.push_back(piece);
        texts.push_back(piece);
        units.Insert(std::move(u));
    }
    const long peakBefore = PeakKb();

    NullSink sink;
    RunState state;
    ResultModel results;
    state.notices = &sink;
    state.keepGoing = true;
    state.runEndEvent = std::make_shared<ManualResetEvent>();
    state.unitList = &units;
    state.totalPieceCount = pieces;
    EngineRun run;
    run.state = &state;
    run.results = &results;
    run.settings.pauseMinMs = run.settings.pauseMaxMs = 0;
    run.settings.fetch.firstPauseMs = 0;
    run.settings.fetch.searchHost = server.BaseUrl();
    run.settings.fetch.verifyHost = server.BaseUrl();
    run.settings.tempDir = (dir / "tmp").string() + "/";
    run.writeReports = [](RunState&, ResultModel&) { return ReportOutcome{true, "", ""}; };

    auto t0 = std::chrono::steady_clock::now();
    RunCheckEngine(run);
    auto engineTime = std::chrono::steady_clock::now() - t0;
    const long peakAfter = PeakKb();

    // The service alone: the same queries, bodies dropped, from one client thread.
    auto t1 = std::chrono::steady_clock::now();
    for (const WString& piece : texts) {
        net::HttpRequest request;
        request.url = BuildQueryUrl(piece, server.BaseUrl());
        net::HttpGet(request, [](const char*, std::size_t) { return true; });
    }
    auto serviceTime = std::chrono::steady_clock::now() - t1;

    // The same check keeping the resume journal (one flushed record per piece), stopped with
    // its last line so that the journal stays; then a check resumed from that whole journal.
    auto journalled = [&](bool resume, long stopAfter) {
        NullSink s;
        s.stopAfterLines = stopAfter;
        RunState st;
        ResultModel r;
        st.notices = &s;
        st.keepGoing = true;
        s.keepGoing = &st.keepGoing;
        st.runEndEvent = std::make_shared<ManualResetEvent>();
        st.unitList = &units;
        st.totalPieceCount = pieces;
        EngineRun j = run;
        j.state = &st;
        j.results = &r;
        const std::string document = (dir / "document.docx").string();
        std::ofstream(document) << "bench document";
        j.journalPath =
            ResumeJournal::PathFor(j.settings.tempDir, document, server.BaseUrl(), &j.journalKey);
        j.resume = resume;
        auto start = std::chrono::steady_clock::now();
        RunCheckEngine(j);
        return std::chrono::steady_clock::now() - start;
    };
    const auto journalTime = journalled(false, pieces);
    const auto resumedTime = journalled(true, -1);
    server.Stop();
    std::error_code ec;
    fs::remove_all(dir, ec);

    const double perPieceEngine = Seconds(engineTime) * 1000.0 / pieces;
    const double perPieceService = Seconds(serviceTime) * 1000.0 / pieces;
    std::printf("pieces                  %d (flagged units %zu, sources %zu)\n", pieces,
                results.flaggedUnits.size(), results.similarSources.size());
    std::printf("pieces per second       %.0f\n", pieces / Seconds(engineTime));
    std::printf("time per piece          %.3f ms (service alone %.3f ms)\n", perPieceEngine,
                perPieceService);
    std::printf("engine's own per piece  %.3f ms\n", perPieceEngine - perPieceService);
    std::printf("with the resume journal %.3f ms per piece (journal in %s)\n",
                Seconds(journalTime) * 1000.0 / pieces, run.settings.tempDir.c_str());
    std::printf("resumed from a journal  %.3f ms per piece\n",
                Seconds(resumedTime) * 1000.0 / pieces);
    std::printf("peak memory             %ld KB (before the run %ld KB)\n", peakAfter, peakBefore);
    return 0;
}

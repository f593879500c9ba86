// The queries of a check, listed and replayed, for check_replay.py:
//   check_replay_tool list DOC INDEX OUT   reads DOC as a check does (limit keys from
//       LimitKeys.txt in the current folder), asks an in-process service over INDEX each piece
//       the engine would ask (a unit stops at a piece reaching the flag threshold), and writes
//       the query addresses without their host to OUT, one a line.
//   check_replay_tool replay LIST (INDEX | URL)   asks those queries again, one after the
//       other on one keep-alive libcurl handle, of an in-process service over INDEX (as
//       orvanta-check --corpus starts it) or of the service at URL; prints the seconds the
//       queries took, their number and the body bytes. check_replay.py also times the whole
//       process, start-up (and the in-process service's) included, as it times a check.
#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/net.h"
#include "orvanta/core/document/reader.h"
#include "orvanta/core/engine/query.h"
#include "orvanta/core/engine/result_model.h"
#include "orvanta/core/engine/result_page.h"
#include "orvanta/core/engine/scoring.h"
#include "searchd/search_service.h"

using namespace orvanta;

namespace {

struct QuietSink : NoticeSink {
    void Send(NoticeTopic, const StatusNotice&) override {}
    void Send(NoticeTopic, const WString&) override {}
};

std::unique_ptr<searchd::SearchServer> StartService(const std::string& index) {
    searchd::ServerOptions options;
    options.listenHost = "127.0.0.1";
    options.threads = 2;  // what orvanta-check --corpus starts for one document
    auto server = std::make_unique<searchd::SearchServer>(options);
    searchd::Status started = server->Open(index);
    if (started) started = server->Start();
    if (!started || !server->WaitUntilReady()) {
        std::fprintf(stderr, "service: %s\n", started.message().c_str());
        return nullptr;
    }
    return server;
}

int List(const std::string& doc, const std::string& index, const std::string& out) {
    LimitKeyList keys;
    LoadLimitKeys(keys);
    DocumentReadContext context(keys);
    CheckUnitList units;
    QuietSink sink;
    PrepareDocumentRead(context, &sink, doc, &units);
    ReadDocumentThread(context);
    auto server = StartService(index);
    if (!server) return 1;
    const std::string base = server->BaseUrl();
    std::ofstream list(out);
    long queries = 0;
    for (const CheckUnit& unit : units) {
        for (const WString& piece : unit.pieces) {
            if (piece.size() <= kShortPieceLength) continue;
            const std::string url = BuildQueryUrl(piece, base);
            std::string body;
            net::HttpRequest request;
            request.url = url;
            net::HttpGet(request, [&](const char* data, std::size_t size) {
                body.append(data, size);
                return true;
            });
            MatchList matches;
            ParseResultPageBytes(body, matches, nullptr, Utf8ToWide(server->VerifyHostName()));
            list << url.substr(base.size()) << '\n';
            ++queries;
            if (static_cast<double>(ScorePiece(piece, matches)) >= kFlagThreshold) break;
        }
    }
    std::printf("%zu units, %ld queries\n", units.size(), queries);
    return list ? 0 : 1;
}

std::size_t Drop(char*, std::size_t size, std::size_t n, void* total) {
    *static_cast<std::size_t*>(total) += size * n;
    return size * n;
}

int Replay(const std::string& listPath, const std::string& target) {
    std::vector<std::string> paths;
    std::ifstream list(listPath);
    for (std::string line; std::getline(list, line);)
        if (!line.empty()) paths.push_back(line);
    std::unique_ptr<searchd::SearchServer> server;
    std::string base = target;
    if (target.rfind("http://", 0) != 0) {
        server = StartService(target);
        if (!server) return 1;
        base = server->BaseUrl();
    }
    curl_global_init(CURL_GLOBAL_DEFAULT);
    CURL* curl = curl_easy_init();
    std::size_t bytes = 0;
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Drop);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &bytes);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Application");
    // As the check's client: no signal handling around each transfer, which would add a
    // handful of system calls a query to the replay alone.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    const auto start = std::chrono::steady_clock::now();
    for (const std::string& path : paths) {
        const std::string url = base + path;
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        if (curl_easy_perform(curl) != CURLE_OK) {
            std::fprintf(stderr, "replay: %s failed\n", url.c_str());
            return 1;
        }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    curl_easy_cleanup(curl);
    std::printf("%.4f %zu %zu\n", seconds, paths.size(), bytes);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && !std::strcmp(argv[1], "list")) return List(argv[2], argv[3], argv[4]);
    if (argc == 4 && !std::strcmp(argv[1], "replay")) return Replay(argv[2], argv[3]);
    std::fprintf(stderr,
                 "usage: check_replay_tool list DOC INDEX OUT | replay LIST (INDEX | URL)\n");
    return 2;
}

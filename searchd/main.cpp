// orvanta-searchd: index a corpus folder, or serve an index over HTTP.
#include <pthread.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "searchd/index_writer.h"
#include "searchd/pg_store.h"
#include "searchd/search_service.h"

using namespace orvanta::searchd;

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

void PrintUsage(std::FILE* to) {
    std::fputs(
        "Usage:\n"
        "  orvanta-searchd index CORPUS_DIR INDEX\n"
        "  orvanta-searchd index CORPUS_DIR postgresql://... [postgresql://...]...\n"
        "      Index the .txt, .md, .html and .docx files below CORPUS_DIR into INDEX\n"
        "      (created when missing; an existing index is brought up to date). INDEX is\n"
        "      an SQLite file, or a PostgreSQL database: postgresql://USER@HOST:PORT/DB;\n"
        "      several databases are the shards of one index\n"
        "  orvanta-searchd serve INDEX [options]\n"
        "  orvanta-searchd serve postgresql://... [postgresql://...]... [options]\n"
        "      Answer search queries over INDEX (a file or a postgresql:// address), or\n"
        "      over the shards of one index, given as to index.\n"
        "      --listen HOST:PORT     address to listen on (default 127.0.0.1:8080; port 0 = any)\n"
        "      --threads N            threads answering queries (default 8); open connections\n"
        "                             need none while they wait\n"
        "      --max-connections N    connections served at once; more are answered 503\n"
        "                             (default 512)\n"
        "      --max-per-client N     connections one client address may hold (default a\n"
        "                             quarter of --max-connections, at least 16)\n"
        "      --request-timeout S    seconds a request may take to arrive, from its first\n"
        "                             byte (default 5)\n"
        "      --keep-alive S         seconds a connection may stay silent (default 5)\n"
        "      --verify-every N       answer every N-th query with the verification page\n"
        "      --verify-host URL      verification host as the client knows it\n"
        "                             (default: this server's own address)\n"
        "      --verify-code DIGITS   use this code for every challenge (demonstrations)\n"
        "      --max-query-chars N    characters of a query that are matched (default 38)\n",
        to);
}

bool ParseInt(const char* text, int lo, int hi, int* out) {
    if (!text || !*text) return false;
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (*end != '\0' || v < lo || v > hi) return false;
    *out = static_cast<int>(v);
    return true;
}

bool ParseListen(const std::string& text, std::string* host, int* port) {
    std::string h;
    std::string p;
    if (!text.empty() && text[0] == '[') {
        const size_t close = text.find(']');
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':')
            return false;
        h = text.substr(1, close - 1);
        p = text.substr(close + 2);
    } else {
        const size_t colon = text.rfind(':');
        if (colon == std::string::npos) {
            p = text;
        } else {
            h = text.substr(0, colon);
            p = text.substr(colon + 1);
        }
    }
    if (!h.empty()) *host = h;
    return ParseInt(p.c_str(), 0, 65535, port);
}

int RunIndex(int argc, char** argv) {
    if (argc < 4) {
        PrintUsage(stderr);
        return kExitUsage;
    }
    IndexStats stats;
    std::string err;
    const bool ok =
        BuildIndex(argv[2], std::vector<std::string>(argv + 3, argv + argc), &stats, &err);
    for (const std::string& w : stats.warnings) std::fprintf(stderr, "skipped %s\n", w.c_str());
    for (const std::string& n : stats.readNotes) std::printf("read %s\n", n.c_str());
    if (!ok) {
        std::fprintf(stderr, "orvanta-searchd: %s\n", err.c_str());
        return kExitFailure;
    }
    std::printf(
        "%d files: %d added, %d updated, %d unchanged, %d removed, %d skipped; "
        "%d other entries not indexed; %lld passages written, %lld in the index\n",
        stats.filesSeen, stats.filesAdded, stats.filesUpdated, stats.filesUnchanged,
        stats.filesRemoved, stats.filesFailed, stats.filesSkipped,
        static_cast<long long>(stats.passagesWritten), static_cast<long long>(stats.passagesTotal));
    return kExitOk;
}

int RunServe(int argc, char** argv) {
    if (argc < 3) {
        PrintUsage(stderr);
        return kExitUsage;
    }
    std::vector<std::string> targets{argv[2]};
    int first = 3;
    for (; first < argc && IsPostgresTarget(argv[first]); ++first) targets.push_back(argv[first]);
    ServerOptions options;
    options.port = 8080;
    for (int i = first; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        bool good = value != nullptr;
        if (arg == "--listen") {
            good = good && ParseListen(value, &options.listenHost, &options.port);
        } else if (arg == "--threads") {
            good = good && ParseInt(value, 1, 256, &options.threads);
        } else if (arg == "--max-connections") {
            good = good && ParseInt(value, 1, 100000, &options.maxConnections);
        } else if (arg == "--max-per-client") {
            good = good && ParseInt(value, 1, 100000, &options.maxConnectionsPerClient);
        } else if (arg == "--request-timeout") {
            int seconds = 0;
            good = good && ParseInt(value, 1, 3600, &seconds);
            options.requestTimeout = std::chrono::seconds(seconds);
        } else if (arg == "--keep-alive") {
            int seconds = 0;
            good = good && ParseInt(value, 1, 3600, &seconds);
            options.keepAliveTimeout = std::chrono::seconds(seconds);
        } else if (arg == "--verify-every") {
            good = good && ParseInt(value, 0, 1000000, &options.verifyEvery);
        } else if (arg == "--verify-host") {
            if (good) options.verifyHost = value;
        } else if (arg == "--verify-code") {
            if (good) options.fixedCode = value;
        } else if (arg == "--max-query-chars") {
            good = good && ParseInt(value, 3, 256, &options.maxQueryChars);
        } else {
            std::fprintf(stderr, "orvanta-searchd: unknown option %s\n", arg.c_str());
            PrintUsage(stderr);
            return kExitUsage;
        }
        if (!good) {
            std::fprintf(stderr, "orvanta-searchd: %s needs a valid value\n", arg.c_str());
            return kExitUsage;
        }
        ++i;
    }

    // The worker threads inherit this mask, so the signals reach only the sigwait below.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    // Every connection is a file descriptor: make room for the cap (and the index and the
    // listening socket) within what the system allows, and keep the cap within it.
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0) {
        const rlim_t wanted = static_cast<rlim_t>(options.maxConnections) + 64 + 64;
        if (files.rlim_cur != RLIM_INFINITY && files.rlim_cur < wanted) {
            files.rlim_cur =
                files.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, files.rlim_max);
            setrlimit(RLIMIT_NOFILE, &files);
            getrlimit(RLIMIT_NOFILE, &files);
        }
        if (files.rlim_cur != RLIM_INFINITY && files.rlim_cur < wanted) {
            const int fit = std::max(1, static_cast<int>(files.rlim_cur) - 128);
            std::fprintf(stderr,
                         "orvanta-searchd: only %d connections fit in the open-file limit %lld\n",
                         fit, static_cast<long long>(files.rlim_cur));
            options.maxConnections = fit;
        }
    }

    SearchServer server(options);
    Status started = server.Open(targets);
    if (started) started = server.Start();
    if (!started) {
        std::fprintf(stderr, "orvanta-searchd: %s\n", started.message().c_str());
        return kExitFailure;
    }
    if (!server.WaitUntilReady()) {
        std::fprintf(stderr, "orvanta-searchd: the server did not start\n");
        return kExitFailure;
    }
    if ((options.listenHost == "0.0.0.0" || options.listenHost == "::") &&
        options.verifyHost.empty()) {
        std::fprintf(stderr,
                     "orvanta-searchd: listening on every interface; pass --verify-host with the "
                     "address clients use, or their code images will not load\n");
    }
    std::string served;
    for (const std::string& t : targets)
        served += (served.empty() ? "" : ", ") + RedactedAddress(t);
    std::printf("orvanta-searchd: serving %s on %s (verification host %s)\n", served.c_str(),
                server.BaseUrl().c_str(), server.VerifyHostName().c_str());
    std::fflush(stdout);
    int sig = 0;
    sigwait(&signals, &sig);
    server.Stop();
    const ConnectionCounts c = server.Connections();
    std::printf(
        "orvanta-searchd: stopped after %lld queries; %lld connections, %lld refused at the "
        "cap, %lld closed at a deadline\n",
        static_cast<long long>(server.QueriesServed()), static_cast<long long>(c.accepted),
        static_cast<long long>(c.refused), static_cast<long long>(c.timedOut));
    return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        PrintUsage(stdout);
        return kExitOk;
    }
    if (argc >= 2 && std::strcmp(argv[1], "index") == 0) return RunIndex(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "serve") == 0) return RunServe(argc, argv);
    PrintUsage(stderr);
    return kExitUsage;
}

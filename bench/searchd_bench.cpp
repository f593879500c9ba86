// Index build and query latency of orvanta-searchd over a generated corpus, for one or more
// builds of the program side by side on the same corpus and the same queries.
//
//   searchd_bench [--passages N] [--clients C] [--queries Q] [--threads T] [--keep DIR]
//                 [--program NAME=PATH[@postgresql://...[,postgresql://...]...]]...
//   searchd_bench --markdown [--program NAME=PATH]...
//
// --markdown instead times `index` over one Markdown file holding 62,500 to 1,000,000 '['
// (each size doubling the last) and then 16,000,000, with the peak resident memory of each
// run (a program is not given the next size once one run takes over 20 s), which shows
// whether indexing stays linear in the input, in time and in memory.
//
// Each program indexes the corpus (`index`, timed, index size measured) and serves it (`serve`
// as its own process, so its memory is its own); C keep-alive clients then send Q queries
// each; with @postgresql://... the index is kept in that database instead (its orvanta_
// tables are dropped first), with several addresses (separated by commas) in those shards.
// Defaults: 100,000 passages of about 100 characters in 1,000 files, 8 clients, 4,000 queries each,
// 8 server threads, and the orvanta-searchd of this build. The queries are a mix a checker sends:
// 50 % copied stretches of 20 to 56 characters ("exact"), 30 % copies with three characters changed
// ("edited"), 10 % text that is not in the corpus ("absent") and 10 % text made only of the
// corpus's most common words ("common", the costliest kind for a look-up by shared stretches).
// Latencies are given per kind; the longest highlight of every query is compared with the first
// program's. Other arguments (such as the --benchmark_* flags bench/run.sh passes to every program)
// are ignored.
#include <fcntl.h>
#include <libpq-fe.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/searchd_corpus.h"
#include "common/text.h"
#include "searchd/httplib_config.h"
#include "searchd/text_util.h"

extern char** environ;

using namespace orvanta::searchd;
using orvanta::searchd::bench::TextGenerator;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

struct Program {
    std::string name;
    std::string path;
    std::string target;  // a postgresql:// address; empty: an SQLite file in the work folder
};

struct Config {
    int passages = 100000;
    int clients = 8;
    int queries = 4000;
    int threads = 8;
    std::string keep;
    std::vector<Program> programs;
    bool markdown = false;
};

// The longest <em> passage, the way the checker collects it.
std::string LongestHighlight(const std::string& page) {
    long open = 0;
    long close = 0;
    std::string longest;
    auto find = [&](const char* what, long from) -> long {
        if (from > static_cast<long>(page.size())) return -1;
        const size_t p = page.find(what, static_cast<size_t>(from));
        return p == std::string::npos ? -1 : static_cast<long>(p);
    };
    while ((open = find("<em>", open + 1)) != -1) {
        close = find("</em>", close + 1);
        const long length = close - open - 4;
        if (length > static_cast<long>(longest.size())) {
            longest = page.substr(static_cast<size_t>(open + 4), static_cast<size_t>(length));
        }
    }
    return longest;
}

std::string ToGbk(const std::string& utf8) {
    return orvanta::WideToGbk(orvanta::Utf8ToWide(utf8)).bytes;
}

// The checker's score of a piece against a highlight: 1 - edit distance / longer length, over
// GBK bytes.
double Similarity(const std::string& pieceGbk, const std::string& highlightUtf8) {
    const std::string h = ToGbk(highlightUtf8);
    const std::string& p = pieceGbk;
    if (p.empty() || h.empty()) return 0;
    std::vector<int> row(h.size() + 1);
    for (size_t j = 0; j <= h.size(); ++j) row[j] = static_cast<int>(j);
    for (size_t i = 1; i <= p.size(); ++i) {
        int diag = row[0];
        row[0] = static_cast<int>(i);
        for (size_t j = 1; j <= h.size(); ++j) {
            const int up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (p[i - 1] != h[j - 1])});
            diag = up;
        }
    }
    const double n = static_cast<double>(std::max(p.size(), h.size()));
    const double d = row[h.size()];
    return d < n ? 1.0 - d / n : 0.0;
}

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    const size_t k = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())));
    std::nth_element(v.begin(), v.begin() + static_cast<long>(k), v.end());
    return v[k];
}

// Runs a program to its end, its output discarded; returns its exit status (-1 when it could
// not start).
// `peakKiB`, when given, receives the process's peak resident memory.
int RunToEnd(const std::vector<std::string>& args, long* peakKiB = nullptr) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    if (peakKiB) *peakKiB = usage.ru_maxrss;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A `serve` process; its first line of output names the address it listens on.
struct Server {
    pid_t pid = 0;
    int port = 0;
    bool Start(const std::string& program, const std::vector<std::string>& index, int threads) {
        int out[2];
        if (pipe(out) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const std::string t = std::to_string(threads);
        std::vector<std::string> args = {program, "serve"};
        args.insert(args.end(), index.begin(), index.end());
        for (const char* a : {"--listen", "127.0.0.1:0", "--threads"}) args.push_back(a);
        args.push_back(t);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        if (rc != 0) {
            close(out[0]);
            return false;
        }
        std::string line;
        char c;
        while (read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
        close(out[0]);
        const size_t at = line.find("http://127.0.0.1:");
        if (at == std::string::npos) return false;
        port = std::atoi(line.c_str() + at + 17);
        return port > 0;
    }
    // Resident memory in KiB: total, anonymous, file-backed (mapped files such as the index).
    std::string Memory() const {
        std::ifstream in("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        long rss = 0, anon = 0, file = 0;
        while (std::getline(in, line)) {
            std::sscanf(line.c_str(), "VmRSS: %ld", &rss);
            std::sscanf(line.c_str(), "RssAnon: %ld", &anon);
            std::sscanf(line.c_str(), "RssFile: %ld", &file);
        }
        char buf[160];
        std::snprintf(buf, sizeof buf, "RSS %.1f MiB (anonymous %.1f MiB, files %.1f MiB)",
                      rss / 1024.0, anon / 1024.0, file / 1024.0);
        return buf;
    }
    void Stop() {
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
        pid = 0;
    }
};

enum Kind { kExact, kEdited, kAbsent, kCommon, kKinds };
const char* const kKindNames[kKinds] = {"exact", "edited", "absent", "common"};

struct Query {
    Kind kind;
    std::string target;
    std::string copied;  // exact: the highlight the checker must collect (first 38 characters)
    std::string gbk;     // the first 38 characters in GBK, which the checker compares
};

struct Outcome {
    std::vector<double> latency[kKinds];
    std::vector<std::string> highlight;  // per query, in query order
    std::vector<double> score;           // per query: the checker's score of that highlight
    double similarity[kKinds] = {};      // summed
    int failures = 0;
    int exactWhole = 0;
};

Outcome RunLoad(int port, const std::vector<std::vector<Query>>& perClient) {
    std::vector<Outcome> parts(perClient.size());
    std::vector<std::thread> clients;
    for (size_t c = 0; c < perClient.size(); ++c) {
        clients.emplace_back([&, c] {
            httplib::Client client("127.0.0.1", port);
            client.set_keep_alive(true);
            client.set_read_timeout(30, 0);
            Outcome& mine = parts[c];
            for (const Query& q : perClient[c]) {
                const auto s = Clock::now();
                auto r = client.Get(q.target.c_str());
                const double ms =
                    std::chrono::duration<double, std::milli>(Clock::now() - s).count();
                mine.latency[q.kind].push_back(ms);
                if (!r || r->status != 200) {
                    ++mine.failures;
                    mine.highlight.emplace_back();
                    mine.score.push_back(0);
                    continue;
                }
                mine.highlight.push_back(LongestHighlight(r->body));
                mine.score.push_back(Similarity(q.gbk, mine.highlight.back()));
                mine.similarity[q.kind] += mine.score.back();
                if (q.kind == kExact && mine.highlight.back() == q.copied) ++mine.exactWhole;
            }
        });
    }
    for (auto& t : clients) t.join();
    Outcome all;
    for (Outcome& p : parts) {
        for (int k = 0; k < kKinds; ++k)
            all.latency[k].insert(all.latency[k].end(), p.latency[k].begin(), p.latency[k].end());
        all.highlight.insert(all.highlight.end(), p.highlight.begin(), p.highlight.end());
        all.score.insert(all.score.end(), p.score.begin(), p.score.end());
        all.failures += p.failures;
        for (int k = 0; k < kKinds; ++k) all.similarity[k] += p.similarity[k];
        all.exactWhole += p.exactWhole;
    }
    return all;
}

void PgExec(const std::string& address, const char* sql) {
    PGconn* conn = PQconnectdb(address.c_str());
    PQsetNoticeProcessor(
        conn, [](void*, const char*) {}, nullptr);
    PQclear(PQexec(conn, sql));
    PQfinish(conn);
}

// The index tables with their indexes (and TOAST), in bytes.
double PgIndexBytes(const std::string& address) {
    PGconn* conn = PQconnectdb(address.c_str());
    PGresult* r = PQexec(conn,
                         "SELECT pg_total_relation_size('orvanta_passage') + "
                         "pg_total_relation_size('orvanta_doc') + "
                         "coalesce(pg_total_relation_size(to_regclass('orvanta_gram')), 0)");
    const double bytes =
        PQresultStatus(r) == PGRES_TUPLES_OK ? std::atof(PQgetvalue(r, 0, 0)) : 0.0;
    PQclear(r);
    PQfinish(conn);
    return bytes;
}

std::uintmax_t IndexBytes(const std::string& index) {
    std::error_code ec;
    std::uintmax_t total = 0;
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
        const auto n = fs::file_size(index + suffix, ec);
        if (!ec) total += n;
    }
    return total;
}

int MarkdownBench(const Config& cfg, const std::string& base) {
    int status = 0;
    std::printf("Markdown with N '[' (one file): index time and peak memory per program\n");
    for (size_t n = 0; n < cfg.programs.size(); ++n) {
        const Program& program = cfg.programs[n];
        std::printf("== %s\n", program.name.c_str());
        for (int brackets = 62500; brackets <= 16000000;
             brackets = brackets == 1000000 ? 16000000 : brackets * 2) {
            const std::string corpus = base + "/md" + std::to_string(brackets);
            fs::create_directories(corpus);
            {
                std::ofstream out(corpus + "/brackets.md", std::ios::binary);
                out << "# 方括号\n\n"
                    << std::string(static_cast<size_t>(brackets), '[') << "正文照常收录。\n";
            }
            const std::string index = base + "/md-index-" + std::to_string(n) + ".db";
            fs::remove(index);
            const auto t0 = Clock::now();
            long peak = 0;
            const int rc = RunToEnd({program.path, "index", corpus, index}, &peak);
            const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
            std::printf("  %8d '[': %8.3f s, peak RSS %7.1f MiB%s\n", brackets, seconds,
                        static_cast<double>(peak) / 1024.0, rc == 0 ? "" : " (failed)");
            std::fflush(stdout);
            fs::remove_all(corpus);
            if (rc != 0) status = 1;
            if (seconds > 20) break;
        }
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    Config cfg;
    for (int i = 1; i < argc; ++i) {
        auto next = [&](int* out) {
            if (i + 1 < argc) *out = std::max(1, std::atoi(argv[++i]));
        };
        if (!std::strcmp(argv[i], "--passages")) {
            next(&cfg.passages);
        } else if (!std::strcmp(argv[i], "--clients")) {
            next(&cfg.clients);
        } else if (!std::strcmp(argv[i], "--queries")) {
            next(&cfg.queries);
        } else if (!std::strcmp(argv[i], "--threads")) {
            next(&cfg.threads);
        } else if (!std::strcmp(argv[i], "--keep") && i + 1 < argc) {
            cfg.keep = argv[++i];
        } else if (!std::strcmp(argv[i], "--markdown")) {
            cfg.markdown = true;
        } else if (!std::strcmp(argv[i], "--program") && i + 1 < argc) {
            // NAME=PATH or NAME=PATH@postgresql://... (the index in that database)
            std::string spec = argv[++i];
            std::string target;
            const size_t pg = spec.find("@postgres");
            if (pg != std::string::npos) {
                target = spec.substr(pg + 1);
                spec.resize(pg);
            }
            const size_t eq = spec.find('=');
            if (eq == std::string::npos)
                cfg.programs.push_back({spec, spec, target});
            else
                cfg.programs.push_back({spec.substr(0, eq), spec.substr(eq + 1), target});
        }
    }
    if (cfg.programs.empty()) cfg.programs.push_back({"this build", ORVANTA_SEARCHD_PROGRAM, ""});

    std::string base = cfg.keep;
    bool removeBase = false;
    if (base.empty()) {
        std::string pattern = (fs::temp_directory_path() / "searchd-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) return 1;
        base = pattern;
        removeBase = true;
    }
    const std::string corpus = base + "/corpus";
    if (cfg.markdown) {
        const int status = MarkdownBench(cfg, base);
        if (removeBase) fs::remove_all(base);
        return status;
    }

    // The corpus: files of 100 passages (one per line), about 100 characters each. A kept
    // folder is reused when it was generated for the same size.
    TextGenerator gen(20261224);
    std::vector<std::u32string> sample;  // every 50th passage, for the queries
    std::int64_t chars = 0;
    const int perFile = 100;
    const auto genStart = Clock::now();
    const std::string stamp = base + "/corpus.passages";
    std::string previous;
    std::ifstream(stamp) >> previous;
    const bool reuse = previous == std::to_string(cfg.passages);
    if (!reuse) fs::remove_all(corpus);
    fs::create_directories(corpus);
    for (int f = 0; f * perFile < cfg.passages; ++f) {
        const std::string dir = corpus + "/part" + std::to_string(f / 100);
        if (!reuse) fs::create_directories(dir);
        std::ofstream out;
        if (!reuse) out.open(dir + "/doc" + std::to_string(f) + ".txt", std::ios::binary);
        for (int k = 0; k < perFile && f * perFile + k < cfg.passages; ++k) {
            const std::u32string p = gen.Passage(80 + gen.rng()() % 41);
            chars += static_cast<std::int64_t>(p.size());
            if ((f * perFile + k) % 50 == 0) sample.push_back(p);
            if (!reuse) out << EncodeUtf8(p) << '\n';
        }
    }
    std::ofstream(stamp) << cfg.passages;
    const double genSeconds = std::chrono::duration<double>(Clock::now() - genStart).count();
    std::printf("corpus: %d passages, %lld characters, %s in %.1f s\n", cfg.passages,
                static_cast<long long>(chars), reuse ? "reused" : "generated", genSeconds);

    // The queries, prepared before any clock starts, the same for every program.
    std::vector<std::vector<Query>> perClient(static_cast<size_t>(cfg.clients));
    std::mt19937_64 rng(7);
    int kinds[kKinds] = {};
    for (auto& list : perClient) {
        for (int q = 0; q < cfg.queries; ++q) {
            const std::u32string& p = sample[rng() % sample.size()];
            const size_t len = std::min<size_t>(p.size(), 20 + rng() % 37);
            const size_t at = rng() % (p.size() - len + 1);
            std::u32string piece = p.substr(at, len);
            const int r = static_cast<int>(rng() % 10);
            Kind kind = kExact;
            if (r >= 5 && r < 8) {
                for (int e = 0; e < 3; ++e)
                    piece[rng() % piece.size()] = U'\u9F00' + static_cast<char32_t>(rng() % 100);
                kind = kEdited;
            } else if (r == 8) {
                piece = TextGenerator(rng()).Passage(len);
                for (char32_t& c : piece) c = U'\u9F00' + (c % 150);  // outside the corpus alphabet
                kind = kAbsent;
            } else if (r == 9) {
                piece = gen.Common(len);
                kind = kCommon;
            }
            ++kinds[kind];
            list.push_back({kind, "/s?wd=" + PercentEncodeStrict(EncodeUtf8(piece)) + "&rn=50&pn=0",
                            kind == kExact ? EncodeUtf8(piece.substr(0, 38)) : std::string(),
                            ToGbk(EncodeUtf8(piece.substr(0, 38)))});
        }
    }
    std::printf(
        "queries: %d exact, %d edited, %d absent, %d common; %d clients, %d server "
        "threads\n",
        kinds[kExact], kinds[kEdited], kinds[kAbsent], kinds[kCommon], cfg.clients, cfg.threads);

    Outcome reference;
    int status = 0;
    for (size_t n = 0; n < cfg.programs.size(); ++n) {
        const Program& program = cfg.programs[n];
        const bool postgres = !program.target.empty();
        std::vector<std::string> shards;
        if (postgres) {
            for (std::size_t from = 0; from <= program.target.size();) {
                std::size_t comma = program.target.find(',', from);
                if (comma == std::string::npos) comma = program.target.size();
                shards.push_back(program.target.substr(from, comma - from));
                from = comma + 1;
            }
        } else {
            shards.push_back(base + "/index-" + std::to_string(n) + ".db");
        }
        const std::string& index = shards.front();
        if (postgres) {
            for (const std::string& shard : shards) {
                PgExec(shard,
                       "DROP TABLE IF EXISTS orvanta_gram, orvanta_passage, orvanta_doc, "
                       "orvanta_format CASCADE");
            }
        } else {
            for (const char* suffix : {"", "-journal", "-wal", "-shm"}) fs::remove(index + suffix);
        }
        std::printf("\n== %s (%s%s)\n", program.name.c_str(), program.path.c_str(),
                    !postgres           ? ""
                    : shards.size() > 1 ? ", index in PostgreSQL shards"
                                        : ", index in PostgreSQL");
        auto t0 = Clock::now();
        std::vector<std::string> indexArgs = {program.path, "index", corpus};
        indexArgs.insert(indexArgs.end(), shards.begin(), shards.end());
        if (RunToEnd(indexArgs) != 0) {
            std::printf("index: failed\n");
            status = 1;
            continue;
        }
        const double buildSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
        double bytes = 0;
        for (const std::string& shard : shards)
            bytes += postgres ? PgIndexBytes(shard) : static_cast<double>(IndexBytes(shard));
        std::printf("index build: %.1f s (%.0f passages/s), index %.0f MiB\n", buildSeconds,
                    cfg.passages / buildSeconds, bytes / 1048576.0);

        Server server;
        t0 = Clock::now();
        if (!server.Start(program.path, shards, cfg.threads)) {
            std::printf("serve: did not start\n");
            server.Stop();
            status = 1;
            continue;
        }
        const double listening = std::chrono::duration<double>(Clock::now() - t0).count();
        // From the start of the process to the first answered query.
        bool answered = false;
        {
            httplib::Client client("127.0.0.1", server.port);
            auto r = client.Get(perClient.front().front().target.c_str());
            answered = r && r->status == 200;
        }
        std::printf("server start: listening after %.2f s, first answer after %.2f s%s; %s\n",
                    listening, std::chrono::duration<double>(Clock::now() - t0).count(),
                    answered ? "" : " (failed)", server.Memory().c_str());
        const auto loadStart = Clock::now();
        Outcome out = RunLoad(server.port, perClient);
        const double loadSeconds = std::chrono::duration<double>(Clock::now() - loadStart).count();
        std::printf("after the load: %s\n", server.Memory().c_str());
        server.Stop();
        std::size_t total = 0;
        for (int k = 0; k < kKinds; ++k) {
            std::vector<double>& v = out.latency[k];
            total += v.size();
            if (v.empty()) continue;
            std::printf("  %-6s p50 %7.2f ms  p99 %7.2f ms  max %7.2f ms  mean score %.3f\n",
                        kKindNames[k], Percentile(v, 0.50), Percentile(v, 0.99),
                        *std::max_element(v.begin(), v.end()),
                        out.similarity[k] / static_cast<double>(v.size()));
        }
        std::printf(
            "throughput: %.0f queries/s; %d of %d exact pieces highlighted whole; %d "
            "failures\n",
            static_cast<double>(total) / loadSeconds, out.exactWhole, kinds[kExact], out.failures);
        if (out.failures) status = 1;
        if (n == 0) {
            reference = std::move(out);
        } else {
            // Query order is the same for every program (clients are filled in order).
            // An other highlight is better or worse by the score the checker gives it.
            int same[kKinds] = {};
            int better[kKinds] = {};
            int worse[kKinds] = {};
            int count[kKinds] = {};
            size_t i = 0;
            for (const auto& list : perClient) {
                for (const Query& q : list) {
                    ++count[q.kind];
                    if (reference.highlight[i] == out.highlight[i])
                        ++same[q.kind];
                    else if (out.score[i] > reference.score[i])
                        ++better[q.kind];
                    else if (out.score[i] < reference.score[i])
                        ++worse[q.kind];
                    ++i;
                }
            }
            std::printf("longest highlight against %s (same/other, better/worse score):\n",
                        cfg.programs[0].name.c_str());
            for (int k = 0; k < kKinds; ++k) {
                std::printf("  %-6s same %d of %d; %d better, %d worse\n", kKindNames[k], same[k],
                            count[k], better[k], worse[k]);
            }
        }
        std::fflush(stdout);
    }
    if (removeBase) fs::remove_all(base);
    return status;
}

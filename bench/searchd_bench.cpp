// Index build rate and query latency of orvanta-searchd over a generated corpus.
//
//   searchd_bench [--passages N] [--clients C] [--queries Q] [--threads T] [--keep DIR]
//
// Defaults: 100,000 passages of about 100 characters (10 million characters) in 1,000 files,
// 8 clients with keep-alive connections, 4,000 queries each, 8 server threads. The queries
// are a mix a checker sends: 60 % copied stretches of 20 to 56 characters, 30 % copies with a
// few characters changed, 10 % text that is not in the corpus. Other arguments (such as the
// --benchmark_* flags bench/run.sh passes to every program) are ignored.
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "searchd/httplib_config.h"
#include "searchd/search_service.h"
#include "searchd/text_util.h"

using namespace orvanta::searchd;
using Clock = std::chrono::steady_clock;

namespace {

struct Config {
    int passages = 100000;
    int clients = 8;
    int queries = 4000;
    int threads = 8;
    std::string keep;
};

// Pseudo-words over 3,000 CJK characters with Zipf-like frequencies, so that trigram
// document frequencies look like those of real text: a few very common, most rare.
class TextGenerator {
public:
    explicit TextGenerator(std::uint64_t seed) : m_rng(seed) {
        std::uniform_int_distribution<int> ch(0, 2999);
        std::uniform_int_distribution<int> len(1, 4);
        for (int i = 0; i < 20000; ++i) {
            std::u32string w;
            const int n = len(m_rng);
            for (int k = 0; k < n; ++k) w.push_back(U'\u4E00' + static_cast<char32_t>(ch(m_rng)));
            m_words.push_back(w);
        }
        double total = 0;
        for (int i = 0; i < 20000; ++i) {
            total += 1.0 / (i + 10);
            m_cumulative.push_back(total);
        }
    }
    std::u32string Passage(std::size_t chars) {
        static const char32_t kPunct[] = {U'，', U'，', U'。', U'；', U'、'};
        std::u32string p;
        std::uniform_real_distribution<double> pick(0, m_cumulative.back());
        int sinceMark = 0;
        while (p.size() < chars) {
            const auto at = std::lower_bound(m_cumulative.begin(), m_cumulative.end(), pick(m_rng));
            p += m_words[static_cast<size_t>(at - m_cumulative.begin())];
            if (++sinceMark > 6 && m_rng() % 4 == 0) {
                p.push_back(kPunct[m_rng() % 5]);
                sinceMark = 0;
            }
        }
        p.push_back(U'。');
        return p;
    }
    std::mt19937_64& rng() { return m_rng; }

private:
    std::mt19937_64 m_rng;
    std::vector<std::u32string> m_words;
    std::vector<double> m_cumulative;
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

double Percentile(std::vector<double>& v, double p) {
    if (v.empty()) return 0;
    const size_t k = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())));
    std::nth_element(v.begin(), v.begin() + static_cast<long>(k), v.end());
    return v[k];
}

}  // namespace

int main(int argc, char** argv) {
    Config cfg;
    for (int i = 1; i < argc; ++i) {
        auto next = [&](int* out) {
            if (i + 1 < argc) *out = std::max(1, std::atoi(argv[++i]));
        };
        if (!std::strcmp(argv[i], "--passages"))
            next(&cfg.passages);
        else if (!std::strcmp(argv[i], "--clients"))
            next(&cfg.clients);
        else if (!std::strcmp(argv[i], "--queries"))
            next(&cfg.queries);
        else if (!std::strcmp(argv[i], "--threads"))
            next(&cfg.threads);
        else if (!std::strcmp(argv[i], "--keep") && i + 1 < argc)
            cfg.keep = argv[++i];
    }

    namespace fs = std::filesystem;
    std::string base = cfg.keep;
    bool removeBase = false;
    if (base.empty()) {
        std::string pattern = (fs::temp_directory_path() / "searchd-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) return 1;
        base = pattern;
        removeBase = true;
    }
    const std::string corpus = base + "/corpus";
    const std::string index = base + "/index.db";

    // The corpus: files of 100 passages (one per line), about 100 characters each.
    TextGenerator gen(20261224);
    std::vector<std::u32string> sample;  // every 50th passage, for the queries
    std::int64_t chars = 0;
    const int perFile = 100;
    const auto genStart = Clock::now();
    fs::create_directories(corpus);
    for (int f = 0; f * perFile < cfg.passages; ++f) {
        const std::string dir = corpus + "/part" + std::to_string(f / 100);
        fs::create_directories(dir);
        std::ofstream out(dir + "/doc" + std::to_string(f) + ".txt", std::ios::binary);
        for (int k = 0; k < perFile && f * perFile + k < cfg.passages; ++k) {
            const std::u32string p = gen.Passage(80 + gen.rng()() % 41);
            chars += static_cast<std::int64_t>(p.size());
            if ((f * perFile + k) % 50 == 0) sample.push_back(p);
            out << EncodeUtf8(p) << '\n';
        }
    }
    const double genSeconds = std::chrono::duration<double>(Clock::now() - genStart).count();
    std::printf("corpus: %d passages, %lld characters, generated in %.1f s\n", cfg.passages,
                static_cast<long long>(chars), genSeconds);

    IndexStats stats;
    std::string err;
    fs::remove(index);
    auto t0 = Clock::now();
    if (!BuildIndex(corpus, index, &stats, &err)) {
        std::fprintf(stderr, "index: %s\n", err.c_str());
        return 1;
    }
    const double buildSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
    std::printf("index build: %.1f s, %.0f passages/s, %.2f M characters/s, index %.0f MiB\n",
                buildSeconds, static_cast<double>(stats.passagesWritten) / buildSeconds,
                static_cast<double>(stats.charsWritten) / buildSeconds / 1e6,
                static_cast<double>(fs::file_size(index)) / 1048576.0);
    t0 = Clock::now();
    if (!BuildIndex(corpus, index, &stats, &err)) return 1;
    std::printf("index re-run over the unchanged corpus: %.2f s (%d files unchanged)\n",
                std::chrono::duration<double>(Clock::now() - t0).count(), stats.filesUnchanged);

    ServerOptions options;
    options.threads = cfg.threads;
    SearchServer server(options);
    t0 = Clock::now();
    if (!server.Open(index, &err) || !server.Start(&err) || !server.WaitUntilReady()) {
        std::fprintf(stderr, "serve: %s\n", err.c_str());
        return 1;
    }
    std::printf("server start (with the integrity check): %.2f s\n",
                std::chrono::duration<double>(Clock::now() - t0).count());

    // The queries, prepared before the clock starts.
    std::vector<std::vector<std::string>> targets(static_cast<size_t>(cfg.clients));
    // For copied pieces: the highlight the checker must collect (the first 38 characters).
    std::vector<std::vector<std::string>> expected(static_cast<size_t>(cfg.clients));
    std::mt19937_64 rng(7);
    int kinds[3] = {0, 0, 0};
    for (size_t client = 0; client < targets.size(); ++client) {
        auto& list = targets[client];
        for (int q = 0; q < cfg.queries; ++q) {
            const std::u32string& p = sample[rng() % sample.size()];
            const size_t len = std::min<size_t>(p.size(), 20 + rng() % 37);
            const size_t at = rng() % (p.size() - len + 1);
            std::u32string piece = p.substr(at, len);
            const int r = static_cast<int>(rng() % 10);
            if (r >= 6 && r < 9) {
                for (int e = 0; e < 3; ++e)
                    piece[rng() % piece.size()] = U'\u9F00' + static_cast<char32_t>(rng() % 100);
                ++kinds[1];
            } else if (r == 9) {
                piece = TextGenerator(rng()).Passage(len);
                for (char32_t& c : piece) c = U'\u9F00' + (c % 150);  // outside the corpus alphabet
                ++kinds[2];
            } else {
                ++kinds[0];
            }
            expected[client].push_back(r < 6 ? EncodeUtf8(piece.substr(0, 38)) : std::string());
            list.push_back("/s?wd=" + PercentEncodeStrict(EncodeUtf8(piece)) + "&rn=50&pn=0");
        }
    }

    std::vector<std::vector<double>> latencies(static_cast<size_t>(cfg.clients));
    std::atomic<int> failures{0};
    std::atomic<int> withHighlight{0};
    std::atomic<int> copiedWhole{0};
    std::vector<std::thread> clients;
    const auto loadStart = Clock::now();
    for (int c = 0; c < cfg.clients; ++c) {
        clients.emplace_back([&, c] {
            httplib::Client client("127.0.0.1", server.Port());
            client.set_keep_alive(true);
            client.set_read_timeout(10, 0);
            auto& mine = latencies[static_cast<size_t>(c)];
            mine.reserve(static_cast<size_t>(cfg.queries));
            const auto& want = expected[static_cast<size_t>(c)];
            const auto& mineTargets = targets[static_cast<size_t>(c)];
            for (size_t q = 0; q < mineTargets.size(); ++q) {
                const auto s = Clock::now();
                auto r = client.Get(mineTargets[q].c_str());
                mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - s).count());
                if (!r || r->status != 200) {
                    ++failures;
                    continue;
                }
                if (r->body.find("<em>") != std::string::npos) ++withHighlight;
                if (!want[q].empty() && LongestHighlight(r->body) == want[q]) ++copiedWhole;
            }
        });
    }
    for (auto& t : clients) t.join();
    const double loadSeconds = std::chrono::duration<double>(Clock::now() - loadStart).count();
    std::vector<double> all;
    for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
    const double total = static_cast<double>(all.size());
    std::printf(
        "queries: %zu (%d copied, %d edited, %d not in the corpus) from %d clients, "
        "%d server threads\n",
        all.size(), kinds[0], kinds[1], kinds[2], cfg.clients, cfg.threads);
    const double p50 = Percentile(all, 0.50);
    const double p90 = Percentile(all, 0.90);
    const double p99 = Percentile(all, 0.99);
    const double max = *std::max_element(all.begin(), all.end());
    std::printf("latency: p50 %.2f ms, p90 %.2f ms, p99 %.2f ms, max %.2f ms\n", p50, p90, p99,
                max);
    std::printf(
        "throughput: %.0f queries/s; %d pages with a highlight; %d of %d copied pieces "
        "highlighted exactly; %d failures\n",
        total / loadSeconds, withHighlight.load(), copiedWhole.load(), kinds[0], failures.load());
    server.Stop();
    if (removeBase) fs::remove_all(base);
    return failures.load() == 0 ? 0 : 1;
}

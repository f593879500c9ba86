// The search service's HTTP front under load and under connections that do nothing useful.
//
//   searchd_front_bench --program LABEL=PATH [--program LABEL=PATH ...] [--passages N]
//                       [--clients 64] [--idle 50] [--drip 8] [--seconds 10] [--threads 8]
//                       [--attack-from 127.0.0.2]
//
// Every program (an orvanta-searchd build) indexes the same generated corpus with its own
// `index` and is started with `serve ... --threads T`. Four phases are measured per program:
// one checker asking one query after another, and C keep-alive clients asking as fast as they
// are answered, each without and with the attackers: `idle` connections that send nothing and
// `drip` connections that send one byte of a request per second, both reconnecting at once
// whenever the server closes them. A request unanswered after 10 s counts as not answered
// and its client reconnects. With --attack-from the attackers connect from that loopback
// address (the checkers from 127.0.0.1), which shows what one address can take from the
// others. The figures of all programs are printed side by side.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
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
#include <string>
#include <thread>
#include <vector>

#include "bench/searchd_corpus.h"
#include "searchd/text_util.h"

extern char** environ;

using namespace orvanta::searchd;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

struct Config {
    std::vector<std::pair<std::string, std::string>> programs;  // label, path
    int passages = 100000;
    int clients = 64;
    int idle = 50;
    int drip = 8;
    int seconds = 10;
    int threads = 8;
    std::string attackFrom;  // empty: the default source address
};

// `from`: the local address to connect from, or null for the default.
int Connect(int port, const char* from = nullptr) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (from) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        if (inet_pton(AF_INET, from, &local.sin_addr) != 1 ||
            bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            close(fd);
            return -1;
        }
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// A keep-alive client connection: one request, one Content-Length response.
class Client {
public:
    explicit Client(int port) : m_port(port) {}
    ~Client() { Drop(); }

    // The status, or 0 when no whole answer came within the timeout (the connection is
    // dropped then, and the next request reconnects).
    int Ask(const std::string& request, std::chrono::milliseconds timeout) {
        if (m_fd < 0) m_fd = Connect(m_port);
        if (m_fd < 0) return 0;
        if (send(m_fd, request.data(), request.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(request.size())) {
            Drop();
            return 0;
        }
        const auto deadline = Clock::now() + timeout;
        m_in.clear();
        while (true) {
            const size_t end = m_in.find("\r\n\r\n");
            if (end != std::string::npos) {
                size_t length = 0;
                const size_t cl = m_in.find("Content-Length: ");
                if (cl != std::string::npos && cl < end) length = std::stoul(m_in.substr(cl + 16));
                if (m_in.size() >= end + 4 + length) {
                    const int status = std::atoi(m_in.c_str() + 9);
                    if (m_in.find("Connection: close") < end) Drop();
                    return status;
                }
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd p{m_fd, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            char buf[65536];
            const ssize_t n = recv(m_fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            m_in.append(buf, static_cast<size_t>(n));
        }
        Drop();
        return 0;
    }

private:
    void Drop() {
        if (m_fd >= 0) close(m_fd);
        m_fd = -1;
    }
    int m_port;
    int m_fd = -1;
    std::string m_in;
};

// Idle and dripping connections, kept open on one thread for as long as it runs.
class Attackers {
public:
    Attackers(int port, int idle, int drip, std::string from)
        : m_port(port), m_from(std::move(from)) {
        for (int i = 0; i < idle + drip; ++i) m_conns.push_back({-1, i >= idle, 0, {}});
        m_thread = std::thread([this] { Run(); });
    }
    ~Attackers() {
        m_stop = true;
        m_thread.join();
        for (auto& c : m_conns)
            if (c.fd >= 0) close(c.fd);
    }
    int reconnects() const { return m_reconnects.load(); }

private:
    struct Conn {
        int fd;
        bool drip;
        std::size_t sent;
        Clock::time_point last;
    };
    void Run() {
        static const std::string kRequestStart = "GET /s?wd=";
        bool first = true;
        while (!m_stop) {
            std::vector<pollfd> polls;
            for (auto& c : m_conns) {
                if (c.fd < 0) {
                    c.fd = Connect(m_port, m_from.empty() ? nullptr : m_from.c_str());
                    c.sent = 0;
                    c.last = Clock::now() - 2s;
                    if (!first) ++m_reconnects;
                }
                if (c.drip && c.fd >= 0 && Clock::now() - c.last >= 1s) {
                    const char byte = c.sent < kRequestStart.size() ? kRequestStart[c.sent] : 'a';
                    if (send(c.fd, &byte, 1, MSG_NOSIGNAL) == 1) ++c.sent;
                    c.last = Clock::now();
                }
                polls.push_back({c.fd, POLLIN, 0});
            }
            first = false;
            poll(polls.data(), polls.size(), 100);
            for (size_t i = 0; i < polls.size(); ++i) {
                if (polls[i].fd >= 0 && (polls[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                    char buf[4096];
                    if (recv(polls[i].fd, buf, sizeof buf, MSG_DONTWAIT) <= 0) {
                        close(m_conns[i].fd);
                        m_conns[i].fd = -1;  // the server closed it: come back at once
                    }
                }
            }
        }
    }

    int m_port;
    std::string m_from;
    std::vector<Conn> m_conns;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_reconnects{0};
    std::thread m_thread;
};

struct PhaseResult {
    int clientsAnswered = 0;
    int clients = 0;
    std::int64_t answered = 0;
    std::int64_t unanswered = 0;
    double qps = 0;
    double p50 = 0;
    double p99 = 0;
    double max = 0;
    int attackerReconnects = -1;
};

double Percentile(std::vector<double>& v, double p) {
    if (v.empty()) return 0;
    const size_t k = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())));
    std::nth_element(v.begin(), v.begin() + static_cast<long>(k), v.end());
    return v[k];
}

PhaseResult RunPhase(int port, const std::vector<std::vector<std::string>>& requests, int clients,
                     const Config& cfg, bool attack) {
    std::unique_ptr<Attackers> attackers;
    if (attack) {
        attackers = std::make_unique<Attackers>(port, cfg.idle, cfg.drip, cfg.attackFrom);
        std::this_thread::sleep_for(1500ms);  // let them settle in first
    }
    std::vector<std::vector<double>> latencies(static_cast<size_t>(clients));
    std::vector<std::int64_t> failed(static_cast<size_t>(clients), 0);
    std::vector<std::thread> threads;
    const auto start = Clock::now();
    const auto end = start + std::chrono::seconds(cfg.seconds);
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            Client client(port);
            const auto& mine = requests[static_cast<size_t>(c) % requests.size()];
            for (size_t q = 0; Clock::now() < end; ++q) {
                const auto s = Clock::now();
                const int status = client.Ask(mine[q % mine.size()], 10s);
                if (status == 200) {
                    latencies[static_cast<size_t>(c)].push_back(
                        std::chrono::duration<double, std::milli>(Clock::now() - s).count());
                } else {
                    ++failed[static_cast<size_t>(c)];
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    PhaseResult r;
    r.clients = clients;
    std::vector<double> all;
    for (int c = 0; c < clients; ++c) {
        const auto& l = latencies[static_cast<size_t>(c)];
        if (!l.empty()) ++r.clientsAnswered;
        all.insert(all.end(), l.begin(), l.end());
        r.unanswered += failed[static_cast<size_t>(c)];
    }
    r.answered = static_cast<std::int64_t>(all.size());
    r.qps = static_cast<double>(all.size()) / seconds;
    r.p50 = Percentile(all, 0.50);
    r.p99 = Percentile(all, 0.99);
    r.max = all.empty() ? 0 : *std::max_element(all.begin(), all.end());
    if (attackers) r.attackerReconnects = attackers->reconnects();
    return r;
}

struct Served {
    pid_t pid = -1;
    int port = 0;
};

Served StartProgram(const std::string& path, const std::string& index, int threads) {
    int out[2];
    if (pipe(out) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> args = {
        path, "serve", index, "--listen", "127.0.0.1:0", "--threads", std::to_string(threads)};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    Served s;
    if (posix_spawn(&s.pid, path.c_str(), &actions, nullptr, argv.data(), environ) != 0) s.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string line;
    char c;
    while (line.find('\n') == std::string::npos && read(out[0], &c, 1) == 1) line.push_back(c);
    close(out[0]);
    const size_t at = line.find("http://127.0.0.1:");
    if (at != std::string::npos) s.port = std::atoi(line.c_str() + at + 17);
    return s;
}

void StopProgram(Served& s) {
    if (s.pid <= 0) return;
    kill(s.pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (waitpid(s.pid, nullptr, WNOHANG) == s.pid) return;
        std::this_thread::sleep_for(50ms);
    }
    kill(s.pid, SIGKILL);
    waitpid(s.pid, nullptr, 0);
}

int RunCommand(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The program's own summary line would only interleave with the table.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int main(int argc, char** argv) {
    Config cfg;
    for (int i = 1; i < argc; ++i) {
        auto next = [&](int* out) {
            if (i + 1 < argc) *out = std::max(0, std::atoi(argv[++i]));
        };
        if (!std::strcmp(argv[i], "--program") && i + 1 < argc) {
            const std::string spec = argv[++i];
            const size_t eq = spec.find('=');
            if (eq == std::string::npos) {
                cfg.programs.emplace_back(spec, spec);
            } else {
                cfg.programs.emplace_back(spec.substr(0, eq), spec.substr(eq + 1));
            }
        } else if (!std::strcmp(argv[i], "--passages")) {
            next(&cfg.passages);
        } else if (!std::strcmp(argv[i], "--clients")) {
            next(&cfg.clients);
        } else if (!std::strcmp(argv[i], "--idle")) {
            next(&cfg.idle);
        } else if (!std::strcmp(argv[i], "--drip")) {
            next(&cfg.drip);
        } else if (!std::strcmp(argv[i], "--seconds")) {
            next(&cfg.seconds);
        } else if (!std::strcmp(argv[i], "--attack-from") && i + 1 < argc) {
            cfg.attackFrom = argv[++i];
        } else if (!std::strcmp(argv[i], "--threads")) {
            next(&cfg.threads);
        }
    }
    if (cfg.programs.empty()) {
        std::fprintf(stderr, "usage: searchd_front_bench --program LABEL=PATH [...]\n");
        return 2;
    }
    cfg.clients = std::max(1, cfg.clients);
    cfg.seconds = std::max(1, cfg.seconds);
    // Clients, attackers and their reconnections all need descriptors.
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
    signal(SIGPIPE, SIG_IGN);

    namespace fs = std::filesystem;
    std::string base = (fs::temp_directory_path() / "searchd-front-bench-XXXXXX").string();
    if (!mkdtemp(base.data())) return 1;
    const std::string corpus = base + "/corpus";

    bench::TextGenerator gen(20261224);
    std::vector<std::u32string> sample;
    const int perFile = 100;
    fs::create_directories(corpus);
    for (int f = 0; f * perFile < cfg.passages; ++f) {
        const std::string dir = corpus + "/part" + std::to_string(f / 100);
        fs::create_directories(dir);
        std::ofstream out(dir + "/doc" + std::to_string(f) + ".txt", std::ios::binary);
        for (int k = 0; k < perFile && f * perFile + k < cfg.passages; ++k) {
            const std::u32string p = gen.Passage(80 + gen.rng()() % 41);
            if ((f * perFile + k) % 50 == 0) sample.push_back(p);
            out << EncodeUtf8(p) << '\n';
        }
    }
    std::mt19937_64 rng(7);
    std::vector<std::vector<std::string>> requests(static_cast<size_t>(cfg.clients));
    for (auto& list : requests) {
        for (int q = 0; q < 2000; ++q) {
            int kind = 0;
            const std::u32string piece = bench::QueryPiece(sample, rng, &kind);
            list.push_back(
                "GET /s?wd=" + PercentEncodeStrict(EncodeUtf8(piece)) +
                "&rn=50&pn=0 HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: Application\r\n\r\n");
        }
    }
    std::printf(
        "corpus: %d passages; %d server threads; %d s per phase; attackers: %d idle and %d "
        "dripping connections\n\n",
        cfg.passages, cfg.threads, cfg.seconds, cfg.idle, cfg.drip);
    std::fflush(stdout);

    struct Row {
        std::string label;
        PhaseResult phases[4];
    };
    std::vector<Row> rows;
    int status = 0;
    for (const auto& [label, path] : cfg.programs) {
        const std::string index = base + "/" + std::to_string(rows.size()) + ".db";
        const auto t0 = Clock::now();
        if (RunCommand({path, "index", corpus, index}) != 0) {
            std::fprintf(stderr, "%s: indexing failed\n", label.c_str());
            status = 1;
            continue;
        }
        std::printf("%s: index built in %.1f s\n", label.c_str(),
                    std::chrono::duration<double>(Clock::now() - t0).count());
        std::fflush(stdout);
        Row row{label, {}};
        for (int phase = 0; phase < 4; ++phase) {
            // Each phase gets a fresh server, so what one phase left behind cannot weigh on
            // the next.
            Served served = StartProgram(path, index, cfg.threads);
            if (served.port <= 0) {
                std::fprintf(stderr, "%s: the server did not start\n", label.c_str());
                StopProgram(served);
                status = 1;
                break;
            }
            const int clients = phase < 2 ? 1 : cfg.clients;
            row.phases[phase] = RunPhase(served.port, requests, clients, cfg, phase % 2 == 1);
            StopProgram(served);
        }
        rows.push_back(row);
    }

    static const char* kPhases[4] = {"one checker", "one checker + attackers", "clients",
                                     "clients + attackers"};
    std::printf("\n%-26s", "");
    for (const Row& r : rows) std::printf(" | %-44s", r.label.c_str());
    std::printf("\n");
    for (int phase = 0; phase < 4; ++phase) {
        std::string name = kPhases[phase];
        if (phase >= 2) name = std::to_string(cfg.clients) + " " + name;
        std::printf("%-26s", name.c_str());
        for (const Row& r : rows) {
            const PhaseResult& p = r.phases[phase];
            char cell[128];
            std::snprintf(cell, sizeof cell, "%d/%d answered, %lld lost", p.clientsAnswered,
                          p.clients, static_cast<long long>(p.unanswered));
            std::printf(" | %-44s", cell);
        }
        std::printf("\n%-26s", "");
        for (const Row& r : rows) {
            const PhaseResult& p = r.phases[phase];
            char cell[128];
            std::snprintf(cell, sizeof cell, "%.0f q/s, p50 %.2f, p99 %.2f, max %.0f ms", p.qps,
                          p.p50, p.p99, p.max);
            std::printf(" | %-44s", cell);
        }
        if (phase % 2 == 1) {
            std::printf("\n%-26s", "");
            for (const Row& r : rows) {
                char cell[128];
                std::snprintf(cell, sizeof cell, "attackers reconnected %d times",
                              r.phases[phase].attackerReconnects);
                std::printf(" | %-44s", cell);
            }
        }
        std::printf("\n");
    }
    fs::remove_all(base);
    return status;
}

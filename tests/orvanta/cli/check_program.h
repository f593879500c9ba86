// orvanta-check started as a user starts it, for the tests that run the program: in a private
// cache and temporary folder of the test's scratch folder, its output kept in files there.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/scratch_dir.h"

namespace orvanta::testing {

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// A running orvanta-check: its standard output and error go to files named after `name`.
struct Child {
    pid_t pid = -1;
    std::filesystem::path out, err;
};

// Starts orvanta-check with `args` and the given descriptors, in a private cache and temporary
// folder of `dir` (the same for every check of one test: one user's folders); -1 on failure.
inline pid_t SpawnWith(const posix_spawn_file_actions_t& actions,
                       const std::vector<std::string>& args, const ScratchDir& dir) {
    const std::string program = ORVANTA_CHECK_PROGRAM;
    std::vector<std::string> argvStore{program};
    argvStore.insert(argvStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argvStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStore{"XDG_CACHE_HOME=" + (dir.Path() / "cache").string(),
                                      "TMPDIR=" + (dir.Path() / "tmp").string(),
                                      "HOME=" + dir.Path().string(), "PATH=/usr/bin:/bin"};
    std::filesystem::create_directories(dir.Path() / "tmp");
    std::vector<char*> env;
    for (auto& e : envStore) env.push_back(e.data());
    env.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), env.data()) != 0)
        return -1;
    return pid;
}

// Starts orvanta-check with the arguments, standard input from `input`, in a private cache and
// temporary folder of `dir` (the same for every check of one test: one user's folders).
inline Child Spawn(const std::vector<std::string>& args, const ScratchDir& dir,
                   const std::string& input = "", const std::string& name = "std") {
    Child c;
    const std::filesystem::path in = dir.Path() / (name + "in");
    c.out = dir.Path() / (name + "out");
    c.err = dir.Path() / (name + "err");
    { std::ofstream(in) << input; }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, c.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, c.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    c.pid = SpawnWith(actions, args, dir);
    posix_spawn_file_actions_destroy(&actions);
    return c;
}

inline Outcome Finish(const Child& c) {
    Outcome o;
    if (c.pid <= 0) return o;
    int status = 0;
    ::waitpid(c.pid, &status, 0);
    o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    o.out = ReadAll(c.out);
    o.err = ReadAll(c.err);
    return o;
}

// Waits up to `limit` for a child to end; one still running then is killed (and reaped), so a
// test that finds a hang leaves no process behind. True when it ended by itself.
inline bool EndsWithin(pid_t pid, std::chrono::milliseconds limit, int& status) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (::waitpid(pid, &status, WNOHANG) != pid) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

// Runs orvanta-check to its end.
inline Outcome RunCheck(const std::vector<std::string>& args, const ScratchDir& dir,
                        const std::string& input = "") {
    return Finish(Spawn(args, dir, input));
}

}  // namespace orvanta::testing

// The command-line program: exit status and messages for its error paths.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "test_support.h"

namespace orvanta::searchd {
namespace {

struct Outcome {
    int status = -1;
    std::string output;
};

Outcome RunProgram(const std::string& args) {
    const std::string command = std::string("'") + ORVANTA_SEARCHD_PROGRAM + "' " + args + " 2>&1";
    Outcome o;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return o;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) o.output.append(buf, n);
    const int raw = pclose(pipe);
    o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return o;
}

struct ProgramCase {
    const char* name;
    std::string args;  // {dir} = a temporary folder, {corpus} = the sample corpus
    int status;
    std::string message;
};

class ProgramTest : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(ProgramTest, ExitStatusAndMessage) {
    test::TempDir dir;
    test::WriteFile(dir / "garbage.db", "this is not an index");
    std::string args = GetParam().args;
    for (const auto& [key, value] : {std::pair<std::string, std::string>{"{dir}", dir.path()},
                                     {"{corpus}", ORVANTA_SAMPLE_CORPUS}}) {
        for (size_t p = args.find(key); p != std::string::npos; p = args.find(key))
            args.replace(p, key.size(), value);
    }
    const Outcome o = RunProgram(args);
    EXPECT_EQ(o.status, GetParam().status) << o.output;
    EXPECT_NE(o.output.find(GetParam().message), std::string::npos) << o.output;
}

INSTANTIATE_TEST_SUITE_P(
    Commands, ProgramTest,
    ::testing::Values(
        ProgramCase{"NoArguments", "", 2, "Usage:"},
        ProgramCase{"Help", "--help", 0, "orvanta-searchd serve INDEX_FILE"},
        ProgramCase{"IndexSampleCorpus", "index {corpus} {dir}/new.db", 0, "7 files: 7 added"},
        ProgramCase{"IndexMissingFolder", "index {dir}/none {dir}/new.db", 1, "does not exist"},
        ProgramCase{"IndexOverForeignFile", "index {corpus} {dir}/garbage.db", 1, "not touched"},
        ProgramCase{"ServeMissingIndex", "serve {dir}/none.db --listen 127.0.0.1:0", 1,
                    "cannot open the index"},
        ProgramCase{"ServeDamagedIndex", "serve {dir}/garbage.db --listen 127.0.0.1:0", 1,
                    "garbage.db"},
        ProgramCase{"ServeBadThreads", "serve {dir}/garbage.db --threads 0", 2, "--threads"},
        ProgramCase{"ServeBadListen", "serve {dir}/garbage.db --listen 127.0.0.1:99999", 2,
                    "--listen"},
        ProgramCase{"ServeUnknownOption", "serve {dir}/garbage.db --open-wide", 2,
                    "unknown option"}),
    [](const ::testing::TestParamInfo<ProgramCase>& info) { return info.param.name; });

}  // namespace
}  // namespace orvanta::searchd

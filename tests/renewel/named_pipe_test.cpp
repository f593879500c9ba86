// A named pipe where the updater reads or writes a file of its folders (the description, the
// downloaded installer, the installer's log) is refused at once: none of these opens waits for
// another program to open the pipe's other end.
#include <gtest/gtest.h>

#include <functional>

#include "renewel/download.h"
#include "renewel/installer.h"
#include "renewel/signature.h"
#include "renewel/update_info.h"
#include "test_support.h"
#include "tests/support/named_pipe.h"

namespace renewel {
namespace {

TEST(NamedPipe, EveryFileOfTheUpdaterRefusesOneWithoutWaiting) {
    test::UpdateServer server;
    server.server.Get("/setup", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("#!/bin/sh\n", "application/octet-stream");
    });
    server.Start();
    test::ScratchDir dir;
    const test::TestKey key;
    const struct {
        const char* name;
        std::function<bool(const std::string& pipe)> refused;
    } kFiles[] = {
        {"the description read",
         [](const std::string& pipe) { return ParseUpdateInfo(pipe).version.empty(); }},
        {"a download's target",
         [&](const std::string& pipe) { return !DownloadToFile(server.Url("/setup"), pipe); }},
        {"the installer checked against its signature",
         [&](const std::string& pipe) {
             return VerifyFileSignature(pipe, key.Sign("#!/bin/sh\n"), key.PublicKeyLine()) ==
                    SignatureCheck::FileUnreadable;
         }},
        // The installer still starts, its output where the updater's goes.
        {"the installer's log",
         [&](const std::string& pipe) {
             return StartDetached("/bin/true", dir.path.string(), pipe, {}) > 0;
         }},
    };
    for (const auto& file : kFiles) {
        SCOPED_TRACE(file.name);
        const std::string pipe = dir / "pipe";
        ASSERT_TRUE(orvanta::testing::MakeNamedPipe(pipe));
        const auto [refused, byItself] =
            orvanta::testing::RunBesidePipe(pipe, [&] { return file.refused(pipe); });
        EXPECT_TRUE(byItself) << "it waited on the pipe";
        EXPECT_TRUE(refused);
        ASSERT_EQ(::unlink(pipe.c_str()), 0);
    }
}

}  // namespace
}  // namespace renewel

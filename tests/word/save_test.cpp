// Saving a package leaves no temporary name behind: not when the save fails, not when a signal
// or the program's end interrupts it; and a later save's clean-up removes what an ended
// process left, but not what a living save is writing.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>

#include "tests/support/document_support.h"
#include "tests/support/file_size_limit.h"
#include "word/package.h"
#include "word/temporaries.h"

namespace orvanta {
namespace {

class SaveTest : public testing::PrivateTempTest {
protected:
    // A package whose save takes a while: incompressible data to deflate.
    static word::Package Large() {
        word::Package p = testing::MinimalPackage(testing::DocumentXml(testing::Paragraph("x")));
        std::string noise(96u << 20, '\0');
        std::mt19937_64 random(7);
        for (std::size_t i = 0; i + 8 <= noise.size(); i += 8) {
            const std::uint64_t v = random();
            std::memcpy(&noise[i], &v, 8);
        }
        p.SetPart("word/media/noise.bin", std::move(noise));
        return p;
    }
    bool HasTemporary() const {
        for (const std::string& name : FilesIn(m_work))
            if (name.find(".tmp") != std::string::npos) return true;
        return false;
    }
};

struct InterruptCase {
    const char* name;
    int signal;  // 0: the program ends by exit() while another thread saves
};

TEST_F(SaveTest, AnInterruptedSaveLeavesNoTemporary) {
    const InterruptCase cases[] = {
        {"SIGINT", SIGINT},
        {"SIGTERM", SIGTERM},
        {"SIGHUP", SIGHUP},
        // Standard output closed under the program, as `orvanta-check … | head -1` does.
        {"SIGPIPE", SIGPIPE},
        {"exit", 0}};
    for (const InterruptCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string target = m_work + "/thesis_文章相似度检测报告.doc";
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            word::Package p = Large();
            if (c.signal != 0) {
                p.Save(target);
                std::_Exit(3);  // the signal should have ended the save
            }
            std::thread([&] { p.Save(target); }).detach();
            while (!HasTemporary()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::exit(0);
        }
        int status = 0;
        if (c.signal != 0) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!HasTemporary() && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ASSERT_TRUE(HasTemporary()) << "the save never started";
            ::kill(child, c.signal);
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
            EXPECT_EQ(WTERMSIG(status), c.signal);
        } else {
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        EXPECT_EQ(FilesIn(m_work), std::vector<std::string>{});
    }
}

TEST_F(SaveTest, AFailedSaveLeavesNoTemporary) {
    // A folder in the way of the final name: the rename fails after the whole zip was written.
    const std::string target = m_work + "/report.doc";
    testing::fs::create_directory(target);
    const word::Status saved = testing::MinimalPackage(testing::DocumentXml("")).Save(target);
    EXPECT_FALSE(saved);
    EXPECT_NE(saved.message().find("cannot replace"), std::string::npos) << saved.message();
    EXPECT_EQ(FilesIn(m_work), std::vector<std::string>{"report.doc"});
}

// A write that fails halfway (here the file-size limit; a full disk in life) says which file
// and the system's reason, and leaves nothing behind.
TEST_F(SaveTest, AFailedWriteGivesTheSystemsReason) {
    const std::string target = m_work + "/report.doc";
    std::string body;
    for (int i = 0; i < 2000; ++i) body += testing::Paragraph("段落" + std::to_string(i * 7919));
    word::Status saved;
    {
        const testing::FileSizeLimit limit(4096);
        ASSERT_TRUE(limit.ok());
        saved = testing::MinimalPackage(testing::DocumentXml(body)).Save(target);
    }
    EXPECT_FALSE(saved);
    EXPECT_EQ(saved.message(), "cannot write " + target + ": " + std::strerror(EFBIG));
    EXPECT_TRUE(FilesIn(m_work).empty());
}

TEST_F(SaveTest, StaleTemporariesOfEndedSavesAreRemoved) {
    // A process number that is free: a child that has ended and been reaped.
    const pid_t dead = ::fork();
    ASSERT_GE(dead, 0);
    if (dead == 0) std::_Exit(0);
    ASSERT_EQ(::waitpid(dead, nullptr, 0), dead);
    const std::string d = std::to_string(dead), self = std::to_string(::getpid());
    const std::string target = m_work + "/thesis.doc";
    const std::vector<std::string> stale = {
        "thesis.doc.~" + d + "-3.tmp",         // killed while writing
        "thesis.doc.~" + d + "-4.tmp.Ab12Cd",  // a zip writer's own temporary of it
        "thesis.doc.~" + self + "-99.tmp",     // this process's, written by no save now
    };
    const std::vector<std::string> kept = {
        "thesis.doc",
        "thesis.doc.~1-1.tmp",         // a living process's (pid 1), recent
        "other.doc.~" + d + "-1.tmp",  // another document's
        "thesis.doc.~notes.txt",       // not a temporary name
        "thesis.doc.~" + d + "-x.tmp",
    };
    for (const std::string& name : stale) Write(name, "partial");
    for (const std::string& name : kept) Write(name, "keep");
    // One that this process is writing right now stays.
    const std::string writing = m_work + "/thesis.doc.~" + self + "-100.tmp";
    Write("thesis.doc.~" + self + "-100.tmp", "in progress");
    word::PendingTemporary pending(writing);

    EXPECT_EQ(word::RemoveStaleTemporaries(target), static_cast<int>(stale.size()));
    std::vector<std::string> expected = kept;
    expected.push_back("thesis.doc.~" + self + "-100.tmp");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(FilesIn(m_work), expected);
    pending.Release();
    EXPECT_EQ(word::RemoveStaleTemporaries(target), 1);
}

// A report name that fits in a file name (255 bytes) is saved, although its temporary name
// with the process number would not fit: the temporary shortens the name instead, and the
// clean-up of a later save still finds what an ended one left under that shortened name.
TEST_F(SaveTest, ALongNameIsSavedAndItsStaleTemporariesAreFound) {
    std::string stem;
    while (stem.size() + 3 < 222) stem += "论";  // 222 bytes: the longest that takes the suffix
    const std::string name = stem + "_文章相似度检测报告.doc";
    ASSERT_LE(name.size(), 255u);
    const std::string target = m_work + "/" + name;
    const word::Status saved = testing::MinimalPackage(testing::DocumentXml("")).Save(target);
    ASSERT_TRUE(saved) << saved.message();
    EXPECT_EQ(FilesIn(m_work), std::vector<std::string>{name});

    const pid_t dead = ::fork();
    ASSERT_GE(dead, 0);
    if (dead == 0) std::_Exit(0);
    ASSERT_EQ(::waitpid(dead, nullptr, 0), dead);
    // What a save of `dead` made of the name, as this process makes it.
    std::string temporary = word::TemporaryNameFor(target);
    const std::string self = ".~" + std::to_string(::getpid()) + "-";
    temporary.replace(temporary.rfind(self), self.size(), ".~" + std::to_string(dead) + "-");
    const std::string left = temporary.substr(m_work.size() + 1);
    EXPECT_LE(left.size(), 255u);
    Write(left, "partial");
    EXPECT_EQ(word::RemoveStaleTemporaries(target), 1);
    EXPECT_EQ(FilesIn(m_work), std::vector<std::string>{name});
}

}  // namespace
}  // namespace orvanta

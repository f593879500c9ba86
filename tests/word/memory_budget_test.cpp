// The process's one memory budget for package reading: readers side by side share it, a
// reader waits while another holds what it needs, and is refused only where waiting could
// never end (alone beyond the budget, or every other holder waiting as well).
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "tests/support/document_support.h"
#include "word/docx.h"
#include "word/memory_budget.h"

namespace orvanta {
namespace {

using namespace std::chrono_literals;

// Whether the call is still waiting a while after it was started (it never returns early
// when it should wait, so a short look cannot pass a fault).
template <class T>
bool StillWaiting(std::future<T>& f) {
    return f.wait_for(200ms) == std::future_status::timeout;
}

TEST(MemoryBudget, ASecondReaderWaitsForTheFirstToGiveBack) {
    word::MemoryBudget budget(100);
    word::BudgetShare first(budget);
    ASSERT_TRUE(first.Take(60));
    word::BudgetShare second(budget);
    auto taken = std::async(std::launch::async, [&] { return second.Take(60); });
    EXPECT_TRUE(StillWaiting(taken));
    EXPECT_EQ(budget.InUse(), 60u);
    first.Release();
    EXPECT_TRUE(taken.get());
    EXPECT_EQ(budget.InUse(), 60u);
    second.Release();
    EXPECT_EQ(budget.InUse(), 0u);
}

TEST(MemoryBudget, IsRefusedWhereWaitingCouldNeverEnd) {
    word::MemoryBudget budget(100);
    {
        // Alone beyond the budget, at once or bit by bit.
        word::BudgetShare alone(budget);
        EXPECT_FALSE(alone.Take(101));
        ASSERT_TRUE(alone.Take(70));
        EXPECT_FALSE(alone.Take(31));
        EXPECT_EQ(alone.Held(), 70u);
    }
    EXPECT_EQ(budget.InUse(), 0u);
    // Two holders each wanting more than the other leaves: the first waits (the second may
    // still end), the second would close the circle and is refused; once it gives back, the
    // first goes on.
    word::BudgetShare a(budget), b(budget);
    ASSERT_TRUE(a.Take(50));
    ASSERT_TRUE(b.Take(40));
    auto more = std::async(std::launch::async, [&] { return a.Take(30); });
    while (budget.WaitingHolders() == 0 && more.wait_for(1ms) == std::future_status::timeout) {
    }
    ASSERT_TRUE(StillWaiting(more));
    EXPECT_FALSE(b.Take(20));
    b.Release();
    EXPECT_TRUE(more.get());
    EXPECT_EQ(budget.InUse(), 80u);
}

// Package reading itself: a part the process's budget cannot hold is refused although the
// reader's own caps allow it, and readers side by side never hold more than the budget.
class ProcessBudget : public testing::PrivateTempTest {
protected:
    void SetUp() override {
        PrivateTempTest::SetUp();
        m_old = word::MemoryBudget::Process().Capacity();
    }
    void TearDown() override {
        word::MemoryBudget::Process().SetCapacity(m_old);
        PrivateTempTest::TearDown();
    }
    std::string Document(const std::string& name, std::size_t paragraphs) {
        std::string body;
        for (std::size_t i = 0; i < paragraphs; ++i)
            body += testing::Paragraph("这是第" + std::to_string(i) + "段，重复的文字重复的文字。");
        const std::string path = m_work + "/" + name;
        const std::string xml = testing::DocumentXml(body);
        m_mainPartSize = xml.size();
        EXPECT_TRUE(testing::MinimalPackage(xml).Save(path));
        return path;
    }
    std::uint64_t m_old = 0;
    std::uint64_t m_mainPartSize = 0;  // of the last Document
};

TEST_F(ProcessBudget, ReadersSideBySideShareIt) {
    const std::string big = Document("big.docx", 40000);  // about 4 MB of XML
    ASSERT_TRUE(word::OpenDocx(big).ok());
    word::MemoryBudget::Process().SetCapacity(1u << 20);
    const word::MainStory refused = word::OpenDocx(big);
    EXPECT_EQ(refused.status, word::ReadStatus::TooLarge);
    EXPECT_EQ(word::MemoryBudget::Process().InUse(), 0u);

    // Each reader holds its main part and the parser's copy of it: room for about two.
    word::MemoryBudget::Process().SetCapacity(16u << 20);
    std::vector<std::future<bool>> readers;
    for (int i = 0; i < 6; ++i)
        readers.push_back(std::async(std::launch::async, [&] { return word::OpenDocx(big).ok(); }));
    std::uint64_t peak = 0;
    for (auto& r : readers) {
        while (r.wait_for(1ms) == std::future_status::timeout)
            peak = std::max(peak, word::MemoryBudget::Process().InUse());
        EXPECT_TRUE(r.get());
    }
    EXPECT_LE(peak, 16u << 20);
    EXPECT_EQ(word::MemoryBudget::Process().InUse(), 0u);
}

// The parser's own copy of the main part stands beside the part while it is read: a main
// part the budget holds once but not twice is refused, and with room for both it is read.
TEST_F(ProcessBudget, TheParsersCopyOfTheMainPartCountsToo) {
    const std::string path = Document("copied.docx", 20000);
    word::MemoryBudget::Process().SetCapacity(m_mainPartSize * 3 / 2);
    const word::MainStory refused = word::OpenDocx(path);
    EXPECT_EQ(refused.status, word::ReadStatus::TooLarge) << refused.error;
    EXPECT_EQ(word::MemoryBudget::Process().InUse(), 0u);
    word::MemoryBudget::Process().SetCapacity(m_mainPartSize * 2 + (64u << 10));
    EXPECT_TRUE(word::OpenDocx(path).ok());
    EXPECT_EQ(word::MemoryBudget::Process().InUse(), 0u);
}

}  // namespace
}  // namespace orvanta

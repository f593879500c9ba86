// The blocking hand-off of a call from a worker thread to the GUI thread.
#include <gtest/gtest.h>
#include <atomic>
#include <thread>

#include "orvanta/gui/kit/gui_call.h"
#include "tests/support/gui_support.h"

namespace orvanta::ui {
namespace {

using namespace orvanta::testing;

TEST(BlockingGuiCall, RunsOnTheGuiThreadWhileTheSenderWaits) {
    BlockingGuiCall gui;
    std::thread::id ranOn;
    EXPECT_TRUE(gui.Run([&] { ranOn = std::this_thread::get_id(); }));
    EXPECT_EQ(ranOn, std::this_thread::get_id()) << "a direct call on the GUI thread";

    std::atomic<bool> returned{false};
    int value = 0;
    std::thread worker([&] {
        int local = 41;
        gui.Run([&] {
            ranOn = std::this_thread::get_id();
            value = ++local;  // the sender's local storage is valid while it waits
        });
        returned = true;
    });
    ASSERT_TRUE(WaitUntil([&] { return returned.load(); }));
    worker.join();
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_EQ(value, 42);
}

TEST(BlockingGuiCall, ClosingReleasesAWaitingSenderWithoutRunningItsCall) {
    BlockingGuiCall gui;
    std::atomic<bool> ran{false};
    std::atomic<int> result{-1};
    std::atomic<bool> posted{false};
    std::thread worker([&] {
        posted = true;
        result = gui.Run([&] { ran = true; }) ? 1 : 0;
    });
    // Close before the GUI thread has handled anything: the call must not run later either.
    while (!posted.load()) std::this_thread::yield();
    gui.Close();
    worker.join();
    QCoreApplication::processEvents();
    EXPECT_EQ(result.load(), 0);
    EXPECT_FALSE(ran.load());
    EXPECT_FALSE(gui.Run([] {})) << "later calls give up at once";
}

}  // namespace
}  // namespace orvanta::ui

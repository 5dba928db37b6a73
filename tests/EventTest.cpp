/*
 * Checks that a CEvent keeps its signal until one wait or a reset clears it, while a pulse is not
 * kept for later waits.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/Event.h"

namespace {

TEST(EventTest, SignalBeforeTheWaitStillReleasesItAndResetsItself)
{
    CEvent e;
    e.SetEvent();
    e.Lock();  // returns at once
    EXPECT_FALSE(e.TryLock());
}

TEST(EventTest, TryLockConsumesTheSignal)
{
    CEvent e;
    EXPECT_FALSE(e.TryLock());
    e.SetEvent();
    EXPECT_TRUE(e.TryLock());
    EXPECT_FALSE(e.TryLock());
    e.SetEvent();
    e.ResetEvent();
    EXPECT_FALSE(e.TryLock());
}

TEST(EventTest, PulseReleasesAWaiterButLeavesNoSignalBehind)
{
    CEvent e;
    e.PulseEvent();
    EXPECT_FALSE(e.TryLock());

    std::atomic<bool> released{false};
    std::thread waiter([&] {
        e.Lock();
        released = true;
    });
    // One pulse is not enough: sent before the waiter blocks in Lock, it is lost, and join would
    // then hang.
    while (!released) {
        e.PulseEvent();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    waiter.join();
}

}  // namespace

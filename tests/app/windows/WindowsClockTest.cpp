// The Windows clock on both of its timers: the high-resolution waitable timer where the system
// has one, and the system timer raised to 1 ms around an update where it has not. Wine has the
// former, so the fallback is asked for explicitly. How much longer than asked a sleep takes is
// the benchmark's to measure (windows_clock_bench); here only that it is never shorter.
#include "hid/windows/WindowsClock.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace tavisk {

namespace {

struct timer_case {
    const char* name;
    EWindowsTimer timer;
};

class WindowsClock : public ::testing::TestWithParam<timer_case> {};

TEST_P(WindowsClock, TimerResolutionIsRaisedOnlyWhileAnUpdateRunsAndOnlyWhereNeeded)
{
    CWindowsClock clock(GetParam().timer);
    if (GetParam().timer == EWindowsTimer::SystemTimer) {
        EXPECT_FALSE(clock.HasHighResolutionTimer());
    }
    const bool raisedWhileUpdating = !clock.HasHighResolutionTimer();
    EXPECT_FALSE(clock.TimerResolutionRaised());
    clock.BeginPreciseWaits();
    clock.BeginPreciseWaits();
    EXPECT_EQ(clock.TimerResolutionRaised(), raisedWhileUpdating);
    clock.EndPreciseWaits();
    EXPECT_EQ(clock.TimerResolutionRaised(), raisedWhileUpdating);
    clock.EndPreciseWaits();
    EXPECT_FALSE(clock.TimerResolutionRaised());
    clock.EndPreciseWaits(); // one end too many changes nothing
    EXPECT_FALSE(clock.TimerResolutionRaised());
}

TEST_P(WindowsClock, SleepsAndTimeMovesForward)
{
    CWindowsClock clock(GetParam().timer);
    clock.BeginPreciseWaits();
    const uint64_t before = clock.NowMs();
    clock.Sleep(0);
    clock.Sleep(2);
    EXPECT_GE(clock.NowMs(), before + 1);
    clock.EndPreciseWaits();
}

// Every pause the protocol asks for is a minimum the controller needs: the clock's own counter
// must show at least that much time gone, whatever the timer did.
TEST_P(WindowsClock, SleepsNeverEndBeforeTheAskedTime)
{
    CWindowsClock clock(GetParam().timer);
    clock.BeginPreciseWaits();
    for (const uint32_t ms : {1u, 2u, 5u, 5u, 5u, 7u, 1u, 5u}) {
        for (int repeat = 0; repeat < 10; ++repeat) {
            const int64_t before = clock.NowNs();
            clock.Sleep(ms);
            const int64_t slept = clock.NowNs() - before;
            EXPECT_GE(slept, int64_t{ms} * 1000000) << "a sleep of " << ms << " ms";
        }
    }
    clock.EndPreciseWaits();
}

// A timer per sleep costs a system call or two on every chunk: a thread keeps the one it made
// on its first sleep, and a thread of its own gets its own.
TEST_P(WindowsClock, EachThreadSleepsOnOneTimerOfItsOwn)
{
    CWindowsClock clock(GetParam().timer);
    const uint64_t timersPerThread = clock.HasHighResolutionTimer() ? 1 : 0;
    const auto sleepOnANewThread = [&clock] {
        std::thread([&clock] {
            for (int i = 0; i < 20; ++i)
                clock.Sleep(1);
        }).join();
    };
    const uint64_t before = CWindowsClock::SleepTimersCreated();
    sleepOnANewThread();
    EXPECT_EQ(CWindowsClock::SleepTimersCreated(), before + timersPerThread);
    sleepOnANewThread();
    EXPECT_EQ(CWindowsClock::SleepTimersCreated(), before + 2 * timersPerThread);
}

// With a high-resolution timer, a thread compares it with the system's delay over its first
// sleeps and then keeps one; another thread makes its own choice. Without one, it delays.
TEST_P(WindowsClock, EachThreadSettlesOnOneWayToSleep)
{
    CWindowsClock clock(GetParam().timer);
    std::thread([&clock] {
        if (clock.HasHighResolutionTimer()) {
            EXPECT_FALSE(clock.ThreadSleepMethod().has_value());
        } else {
            EXPECT_EQ(clock.ThreadSleepMethod(), ESleepMethod::Delay);
        }
        for (size_t i = 0; i < 2 * SLEEP_TRIAL_LENGTH; ++i)
            clock.Sleep(1);
        EXPECT_TRUE(clock.ThreadSleepMethod().has_value());
    }).join();
}

INSTANTIATE_TEST_SUITE_P(Timers, WindowsClock,
                         ::testing::Values(timer_case{"BestAvailable", EWindowsTimer::BestAvailable},
                                           timer_case{"SystemTimer", EWindowsTimer::SystemTimer}),
                         [](const ::testing::TestParamInfo<timer_case>& row) { return std::string(row.param.name); });

} // namespace

} // namespace tavisk

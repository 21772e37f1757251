// The Windows clock on both of its timers: the high-resolution waitable timer where the system
// has one, and the system timer raised to 1 ms around an update where it has not. Wine has the
// former, so the fallback is asked for explicitly.
#include "hid/windows/WindowsClock.h"

#include <gtest/gtest.h>

#include <string>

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

INSTANTIATE_TEST_SUITE_P(Timers, WindowsClock,
                         ::testing::Values(timer_case{"BestAvailable", EWindowsTimer::BestAvailable},
                                           timer_case{"SystemTimer", EWindowsTimer::SystemTimer}),
                         [](const ::testing::TestParamInfo<timer_case>& row) { return std::string(row.param.name); });

} // namespace

} // namespace tavisk

// The steady clock's sleeps on Linux: the deadline each sleep waits for, the timer slack of the
// threads that sleep, and that a sleep never ends early. How late it ends is the benchmark's to
// measure.
#include "hid/Clock.h"
#include "hid/SteadySleepLinux.h"

#include <gtest/gtest.h>

#include <sys/prctl.h>

#include <chrono>
#include <thread>

namespace tavisk {

namespace {

struct deadline_case {
    const char* name;
    timespec start;
    uint32_t ms;
    timespec deadline;
};

// A deadline whose nanoseconds reach one second is refused by clock_nanosleep at once, which
// would turn the pause after a chunk into no pause at all.
const deadline_case DEADLINE_CASES[] = {
    {"within the second", {5, 0}, 5, {5, 5000000}},
    {"carries into the next second", {5, 999000000}, 5, {6, 4000000}},
    {"lands exactly on the next second", {5, 995000000}, 5, {6, 0}},
    {"one nanosecond short of the next second", {5, 994999999}, 5, {5, 999999999}},
    {"whole seconds and a carry", {0, 999999999}, 1999, {2, 998999999}},
    {"no wait", {9, 123}, 0, {9, 123}},
    {"the longest wait", {7, 0}, UINT32_MAX, {7 + 4294967, 295000000}},
};

TEST(SteadySleepDeadline, AddsMillisecondsKeepingNanosecondsBelowOneSecond)
{
    for (const deadline_case& c : DEADLINE_CASES) {
        const timespec deadline = DeadlineAfterMs(c.start, c.ms);
        EXPECT_EQ(deadline.tv_sec, c.deadline.tv_sec) << c.name;
        EXPECT_EQ(deadline.tv_nsec, c.deadline.tv_nsec) << c.name;
    }
}

unsigned long TimerSlackOfThisThread()
{
    return static_cast<unsigned long>(prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0));
}

struct slack_seen {
    unsigned long before = 0;
    unsigned long after = 0;
};

// The slack of a new thread before and after it does `work`.
template <typename Work>
slack_seen SlackAround(Work work)
{
    slack_seen seen;
    std::thread([&] {
        seen.before = TimerSlackOfThisThread();
        work();
        seen.after = TimerSlackOfThisThread();
    }).join();
    return seen;
}

TEST(SteadySleepTimerSlack, ThreadThatSleepsOnTheSteadyClockGetsTheLeastSlack)
{
    CSteadyClock clock;
    const slack_seen seen = SlackAround([&] { clock.Sleep(1); });
    EXPECT_NE(seen.before, PRECISE_TIMER_SLACK_NS) << "a new thread starts with the system's slack";
    EXPECT_EQ(seen.after, PRECISE_TIMER_SLACK_NS);
}

TEST(SteadySleepTimerSlack, OtherThreadsKeepTheirSlack)
{
    const unsigned long mine = TimerSlackOfThisThread();
    CSteadyClock clock;
    SlackAround([&] { clock.Sleep(1); });
    EXPECT_EQ(TimerSlackOfThisThread(), mine);
    const slack_seen idle = SlackAround([] {});
    EXPECT_EQ(idle.after, idle.before);
    EXPECT_NE(idle.after, PRECISE_TIMER_SLACK_NS);
}

TEST(SteadySleepTimerSlack, VirtualClockLeavesTheSlackAlone)
{
    CVirtualClock clock;
    const slack_seen seen = SlackAround([&] { clock.Sleep(5); });
    EXPECT_EQ(seen.after, seen.before);
}

// The waits the updater relies on (the pause after each chunk, the flash information and block
// CRC waits, the pause before the end of an update) on the real clock: a sleep may end late on a
// busy machine, never early. Lower bounds only; how late is the benchmark's business.
TEST(SteadyClock, ASleepNeverEndsBeforeItsTime)
{
    CSteadyClock clock;
    for (const uint32_t ms : {5u, 16u, 20u, 2000u}) {
        const auto before = std::chrono::steady_clock::now();
        const uint64_t clockBefore = clock.NowMs();
        clock.Sleep(ms);
        const auto slept = std::chrono::steady_clock::now() - before;
        EXPECT_GE(slept, std::chrono::milliseconds(ms)) << ms << " ms";
        EXPECT_GE(clock.NowMs() - clockBefore, ms) << ms << " ms, as the clock itself tells it";
    }
}

} // namespace

} // namespace tavisk

// What a sleeping thread learns of the system's wake-up latency, how long it spins for it, and
// the sleep to a deadline that every platform's clock makes with it, over a scripted timer.
#include "hid/WakeLatency.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

namespace tavisk {

namespace {

struct latency_case {
    const char* name;
    std::vector<int64_t> lateNs; // how late each sleep woke, in order
    int64_t estimateNs;
    int64_t spinNs;
};

std::vector<int64_t> Repeat(int64_t lateNs, size_t times)
{
    return std::vector<int64_t>(times, lateNs);
}

const latency_case LATENCY_CASES[] = {
    {"before any sleep: the default timer slack", {}, 50000, 100000},
    {"one sleep moves the estimate an eighth of the way", {10000}, 45000, 90000},
    {"a steady latency is learnt", Repeat(30000, 200), 30007, 60014},
    {"a precise system spins almost not at all", Repeat(0, 200), 7, 14},
    // A thread preempted for 4 ms must not start spinning for milliseconds.
    {"a preemption counts only up to the longest spin", {4000000}, 68750, 137500},
    {"however many preemptions, the spin stays bounded", Repeat(4000000, 200), 199993, MAX_SPIN_NS},
    {"a wake-up before the asked time counts as on time", {-20000}, 43750, 87500},
};

TEST(WakeLatency, LearnsFromEachSleepAndBoundsTheSpin)
{
    for (const latency_case& c : LATENCY_CASES) {
        CWakeLatency latency;
        for (const int64_t late : c.lateNs)
            latency.Note(late);
        EXPECT_EQ(latency.EstimateNs(), c.estimateNs) << c.name;
        EXPECT_EQ(latency.SpinNs(), c.spinNs) << c.name;
    }
}

// A timer that wakes the thread a scripted time after (or before) each asked time, on a clock
// that moves a little at every reading, as a busy wait sees it.
class CScriptedTimer {
public:
    static constexpr int64_t READ_STEP_NS = 1000;

    explicit CScriptedTimer(std::vector<int64_t> wakeOffsetsNs) : m_WakeOffsetsNs(std::move(wakeOffsetsNs)) {}

    int64_t Now()
    {
        m_NowNs += READ_STEP_NS;
        return m_NowNs;
    }
    void SleepUntil(int64_t wakeAtNs)
    {
        m_AskedNs.push_back(wakeAtNs);
        const int64_t offset = m_Sleeps < m_WakeOffsetsNs.size() ? m_WakeOffsetsNs[m_Sleeps] : 0;
        ++m_Sleeps;
        m_NowNs = std::max(m_NowNs, wakeAtNs + offset);
        m_WokeNs = m_NowNs;
    }

    int64_t NowNs() const { return m_NowNs; }
    int64_t WokeNs() const { return m_WokeNs; }
    const std::vector<int64_t>& AskedNs() const { return m_AskedNs; }

private:
    std::vector<int64_t> m_WakeOffsetsNs;
    size_t m_Sleeps = 0;
    int64_t m_NowNs = 0;
    int64_t m_WokeNs = 0;
    std::vector<int64_t> m_AskedNs;
};

struct deadline_case {
    const char* name;
    int64_t waitNs;
    std::vector<int64_t> wakeOffsetsNs; // how late (negative: how early) each wake-up comes
    size_t sleeps;                      // how many times the timer is asked
};

constexpr int64_t PAUSE_NS = 5000000;
// What a new thread spins: twice the initial latency.
constexpr int64_t FIRST_SPIN_NS = 2 * INITIAL_WAKE_LATENCY_NS;

const deadline_case DEADLINE_CASES[] = {
    {"the timer wakes on time: the spin covers the rest", PAUSE_NS, {0}, 1},
    {"the timer wakes late, within the spin", PAUSE_NS, {30000}, 1},
    {"the timer wakes past the deadline: no spin, the sleep ends late", PAUSE_NS, {400000}, 1},
    {"the timer wakes early: asked again rather than spun", PAUSE_NS, {-3000000}, 2},
    {"the timer wakes early again and again", PAUSE_NS, {-4000000, -500000, -2000}, 4},
    {"a wait shorter than the spin is all spin", 60000, {}, 0},
    {"no wait", 0, {}, 0},
};

TEST(SleepToDeadline, EndsAtTheDeadlineOrLaterWithABoundedSpin)
{
    for (const deadline_case& c : DEADLINE_CASES) {
        CScriptedTimer timer(c.wakeOffsetsNs);
        CWakeLatency latency;
        const int64_t deadline = timer.Now() + c.waitNs;
        SleepToDeadline(
            deadline, latency, [&] { return timer.Now(); }, [&](int64_t wakeAt) { timer.SleepUntil(wakeAt); });
        EXPECT_GE(timer.NowNs(), deadline) << c.name;
        ASSERT_EQ(timer.AskedNs().size(), c.sleeps) << c.name;
        for (const int64_t asked : timer.AskedNs())
            EXPECT_EQ(asked, deadline - FIRST_SPIN_NS) << c.name;
        if (c.sleeps > 0) {
            // The busy wait after the last wake-up: no longer than the spin, and only to the deadline.
            EXPECT_LE(timer.NowNs() - timer.WokeNs(), FIRST_SPIN_NS) << c.name;
            EXPECT_LE(timer.NowNs(), std::max(timer.WokeNs(), deadline) + CScriptedTimer::READ_STEP_NS) << c.name;
        } else {
            EXPECT_LE(timer.NowNs(), deadline + CScriptedTimer::READ_STEP_NS) << c.name;
        }
    }
}

TEST(SleepToDeadline, LearnsHowLateTheTimerWokeOnlyFromWakeUps)
{
    const auto learnt = [](int64_t waitNs, std::vector<int64_t> wakeOffsetsNs) {
        CScriptedTimer timer(std::move(wakeOffsetsNs));
        CWakeLatency latency;
        const int64_t deadline = timer.Now() + waitNs;
        SleepToDeadline(
            deadline, latency, [&] { return timer.Now(); }, [&](int64_t wakeAt) { timer.SleepUntil(wakeAt); });
        return latency.EstimateNs();
    };
    // Woken 130 us late (one clock reading after): the estimate moves an eighth of the way.
    EXPECT_EQ(learnt(PAUSE_NS, {130000}), INITIAL_WAKE_LATENCY_NS + (131000 - INITIAL_WAKE_LATENCY_NS) / 8);
    // An early wake-up is asked again; only the last, on time, is learnt.
    EXPECT_EQ(learnt(PAUSE_NS, {-3000000, 0}), INITIAL_WAKE_LATENCY_NS + (1000 - INITIAL_WAKE_LATENCY_NS) / 8);
    // A wait that is all spin woke from nothing.
    EXPECT_EQ(learnt(60000, {}), INITIAL_WAKE_LATENCY_NS);
}

} // namespace

} // namespace tavisk

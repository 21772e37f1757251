// What a sleeping thread learns of the system's wake-up latency, and how long it spins for it.
#include "hid/WakeLatency.h"

#include <gtest/gtest.h>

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

} // namespace

} // namespace tavisk

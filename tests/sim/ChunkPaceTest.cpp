// The pace of an update as the controller sees it: the time between data chunks' arrivals.
#include "sim/ChunkPace.h"

#include <gtest/gtest.h>

namespace tavisk {

namespace {

// 1 to `count`, in order or backwards.
std::vector<double> Count(int count, bool backwards)
{
    std::vector<double> values;
    // Backwards, a count of 20 gives 20, 19 and so on down to 1, so a percentile taken without
    // sorting would miss.
    for (int i = 1; i <= count; ++i)
        values.push_back(backwards ? count + 1 - i : i);
    return values;
}

// The rank is the fraction times the count, rounded up and counted from 1: 0.95 x 20 = 19 picks
// the 19th, 0.95 x 21 = 19.95 the 20th. Fraction 0 still picks the first value, and no values give
// 0.
TEST(NearestRankPercentile, PicksTheValueAtTheRank)
{
    const struct {
        const char* name;
        std::vector<double> values;
        double fraction;
        double expected;
    } cases[] = {
        {"no values", {}, 0.5, 0},
        {"one value", {7}, 0.95, 7},
        {"median of an odd count, unsorted", {9, 1, 5}, 0.5, 5},
        {"median of an even count: the lower middle", {4, 1, 3, 2}, 0.5, 2},
        {"p95 of twenty: the nineteenth", Count(20, true), 0.95, 19},
        {"p95 of twenty-one: the twentieth", Count(21, false), 0.95, 20},
        {"the whole: the largest", {3, 8, 1}, 1.0, 8},
        {"nothing: the smallest", {3, 8, 1}, 0.0, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NearestRankPercentile(c.values, c.fraction), c.expected) << c.name;
}

TEST(ChunkPace, TimesFromOneChunkToTheNext)
{
    CChunkPace pace;
    EXPECT_EQ(pace.MedianMs(), 0);
    pace.Note(1000000000);
    EXPECT_EQ(pace.MedianMs(), 0) << "one chunk has no interval";
    EXPECT_EQ(pace.SpanMs(), 0);
    // Intervals of 5.0, 5.5, 5.1 and 9.0 ms.
    for (const int64_t at : {1005000000, 1010500000, 1015600000, 1024600000})
        pace.Note(at);
    // Times are in nanoseconds, and five chunks make four intervals. Sorted they are 5.0, 5.1, 5.5
    // and 9.0: the median is rank 2, p95 is rank 4 (3.8 rounded up), and the span is 1024.6 - 1000
    // ms.
    EXPECT_EQ(pace.Chunks(), 5u);
    EXPECT_DOUBLE_EQ(pace.MedianMs(), 5.1);
    EXPECT_DOUBLE_EQ(pace.P95Ms(), 9.0);
    EXPECT_DOUBLE_EQ(pace.SpanMs(), 24.6);
    EXPECT_EQ(pace.Describe(5),
              "5 data chunks, from one to the next: median 5.100 ms (1.020 x the 5 ms pause), p95 9.000 ms");
    pace.Clear();
    EXPECT_EQ(pace.Chunks(), 0u);
}

} // namespace

} // namespace tavisk

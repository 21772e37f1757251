/*
 * Turns the arrival times a CChunkPace has noted into intervals in milliseconds, and those into a
 * nearest-rank percentile and a line of text.
 */
#include "sim/ChunkPace.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tavisk {

double NearestRankPercentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0;
    // For 4 values and a fraction of 0.5 the rank is 2, so index 1; the clamp keeps a fraction of
    // 0 from wrapping below index 0.
    const auto rank = static_cast<size_t>(std::ceil(fraction * static_cast<double>(values.size())));
    const size_t index = std::clamp<size_t>(rank, 1, values.size()) - 1;
    // Only the element at index is sure to be in its sorted place, which is all that is read.
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(index), values.end());
    return values[index];
}

std::vector<double> CChunkPace::IntervalsMs() const
{
    std::vector<double> intervals;
    for (size_t i = 1; i < m_ArrivalsNs.size(); ++i)
        intervals.push_back(static_cast<double>(m_ArrivalsNs[i] - m_ArrivalsNs[i - 1]) / 1e6);
    return intervals;
}

std::string CChunkPace::Describe(uint32_t pauseMs) const
{
    const double median = MedianMs();
    char text[160];
    std::snprintf(text, sizeof text,
                  "%zu data chunks, from one to the next: median %.3f ms (%.3f x the %u ms pause), p95 %.3f ms", Chunks(), median, pauseMs > 0 ? median / pauseMs : 0.0, pauseMs, P95Ms());
    return text;
}

} // namespace tavisk

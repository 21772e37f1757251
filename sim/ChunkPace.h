#pragma once
// The pace of an update as the controller sees it: the time from one data chunk's arrival to the
// next one's, which is the pause the updater waits after each chunk plus all it adds to it
// (writing the report, its timer's lateness, reading the answer, its log).
#include <cstdint>
#include <string>
#include <vector>

namespace tavisk {

// The value below which `fraction` of `values` lie (nearest rank: the smallest value with at
// least that share of the values at or below it); 0 for no values.
double NearestRankPercentile(std::vector<double> values, double fraction);

class CChunkPace {
public:
    // The chunks noted at most (2 MiB of times, a 12 MiB image): a server may see millions.
    static constexpr size_t MAX_CHUNKS = size_t{1} << 18;

    // A chunk arrived at `arrivalNs` on a steady clock; beyond MAX_CHUNKS, not noted.
    void Note(int64_t arrivalNs)
    {
        if (m_ArrivalsNs.size() < MAX_CHUNKS)
            m_ArrivalsNs.push_back(arrivalNs);
    }
    void Clear() { m_ArrivalsNs.clear(); }

    size_t Chunks() const { return m_ArrivalsNs.size(); }
    // The time from one chunk to the next, in milliseconds; 0 with fewer than two chunks.
    double MedianMs() const { return NearestRankPercentile(IntervalsMs(), 0.5); }
    double P95Ms() const { return NearestRankPercentile(IntervalsMs(), 0.95); }
    // From the first chunk to the last, in milliseconds: the writing of a whole update, which two
    // programs updating the same image can be compared by; 0 with fewer than two chunks.
    double SpanMs() const
    {
        return m_ArrivalsNs.size() < 2 ? 0.0 : static_cast<double>(m_ArrivalsNs.back() - m_ArrivalsNs.front()) / 1e6;
    }

    // The time from each chunk to the next, in milliseconds, in order.
    std::vector<double> IntervalsMs() const;

    // "713 data chunks, from one to the next: median 5.453 ms (1.091 x the 5 ms pause), p95 6.012 ms"
    std::string Describe(uint32_t pauseMs) const;

private:
    std::vector<int64_t> m_ArrivalsNs;
};

} // namespace tavisk

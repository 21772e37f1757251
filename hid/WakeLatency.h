#pragma once
// How late the system wakes a sleeping thread, learnt from the thread's recent sleeps. A sleep
// that wakes this much before its deadline and spins the rest ends on the deadline instead of
// the system's wake-up latency after it (tens of microseconds on a virtual machine even with
// the least timer slack), at the cost of a short busy wait. The busy wait is bounded, and a
// thread that was preempted for milliseconds moves the estimate only by a bounded step.
// SleepToDeadline is that sleep for any system: each platform's clock gives it the time and a
// way to sleep until a given time.
#include <algorithm>
#include <cstdint>

namespace tavisk {

// The longest busy wait before a deadline: 4 % of the 5 ms pause after each chunk.
constexpr int64_t MAX_SPIN_NS = 200000;
// What a thread assumes before its first sleep: the system's default timer slack.
constexpr int64_t INITIAL_WAKE_LATENCY_NS = 50000;
// Each sleep moves the estimate by 1/WAKE_LATENCY_WEIGHT of its difference.
constexpr int64_t WAKE_LATENCY_WEIGHT = 8;

class CWakeLatency {
public:
    // How long before the deadline the thread should ask to be woken: twice the typical lateness,
    // so that most wake-ups come before the deadline.
    int64_t SpinNs() const { return std::min(2 * m_EstimateNs, MAX_SPIN_NS); }

    // How long after the asked time the thread woke.
    void Note(int64_t lateNs)
    {
        const int64_t sample = std::clamp<int64_t>(lateNs, 0, MAX_SPIN_NS);
        m_EstimateNs += (sample - m_EstimateNs) / WAKE_LATENCY_WEIGHT;
    }

    int64_t EstimateNs() const { return m_EstimateNs; }

private:
    int64_t m_EstimateNs = INITIAL_WAKE_LATENCY_NS;
};

// Sleeps until `deadlineNs` on the clock that `nowNs()` reads: `sleepUntilNs(wakeAtNs)` is asked
// to wake the thread the learnt latency before the deadline, and the rest is a busy wait. A timer
// that wakes the thread before the asked time is asked again, so the busy wait never lasts longer
// than SpinNs() however early the timer fires; one that wakes it late is learnt from. Returns at
// the deadline or after it, never before.
template <typename NowNs, typename SleepUntilNs>
void SleepToDeadline(int64_t deadlineNs, CWakeLatency& latency, NowNs nowNs, SleepUntilNs sleepUntilNs)
{
    int64_t now = nowNs();
    const int64_t wakeAtNs = deadlineNs - std::min(latency.SpinNs(), std::max<int64_t>(deadlineNs - now, 0));
    if (now < wakeAtNs) {
        do {
            sleepUntilNs(wakeAtNs);
            now = nowNs();
        } while (now < wakeAtNs);
        latency.Note(now - wakeAtNs);
    }
    while (now < deadlineNs)
        now = nowNs();
}

} // namespace tavisk

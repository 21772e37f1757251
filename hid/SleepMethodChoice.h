#pragma once
// Which of two ways to sleep a thread uses, chosen by how close to their deadlines its sleeps
// end. Windows has a high-resolution waitable timer, which fires within microseconds of its due
// time, and the system's delay, which counts in 100 ns units but wakes on the system timer's
// tick. Under Wine it is the other way round: its server fires the timer on whole milliseconds,
// while its delay wakes the thread within a tenth of a millisecond. Rather than guess the
// system, each thread measures: it sleeps on the timer first, and only when those sleeps end
// well past their deadlines (the final spin included) does it try the delay, then keeps
// whichever ended closer. A few sleeps can mislead, so the choice is made again after every
// SLEEP_RECHECK_INTERVAL sleeps. Every sleep is still to its deadline or later: only how much
// later differs.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

namespace tavisk {

enum class ESleepMethod { Timer, Delay };

// How many sleeps each method is judged on.
constexpr size_t SLEEP_TRIAL_LENGTH = 8;
// A timer whose sleeps typically end no more than this past their deadline is kept untried
// against the delay: 0.2 % of the 5 ms pause after each chunk. A precise timer ends on the
// deadline, the final spin covering its latency; Wine's timer misses by 0.1 ms on most sleeps,
// but now and then by less.
constexpr int64_t TIMER_OVERSHOOT_TOLERANCE_NS = 10000;
// How many sleeps a choice lasts: the trials then take at most 16 of every 256 sleeps.
constexpr size_t SLEEP_RECHECK_INTERVAL = 256;

class CSleepMethodChoice {
public:
    ESleepMethod Next() const { return m_Stage == EStage::TryingDelay ? ESleepMethod::Delay : m_Method; }

    bool Decided() const { return m_Stage == EStage::Decided; }

    // How far past its deadline a sleep on `method` ended; 0 when on it.
    void Note(ESleepMethod method, int64_t overshootNs)
    {
        if (m_Stage == EStage::Decided) {
            if (++m_SleepsSinceChoice >= SLEEP_RECHECK_INTERVAL) {
                m_SleepsSinceChoice = 0;
                m_Stage = EStage::TryingTimer;
                m_Method = ESleepMethod::Timer;
            }
            return;
        }
        if (method != Next())
            return;
        m_Trial[m_Count++] = std::max<int64_t>(overshootNs, 0);
        if (m_Count < SLEEP_TRIAL_LENGTH)
            return;
        m_Count = 0;
        const int64_t median = TrialMedian();
        if (m_Stage == EStage::TryingTimer) {
            m_TimerMedianNs = median;
            m_Stage = median <= TIMER_OVERSHOOT_TOLERANCE_NS ? EStage::Decided : EStage::TryingDelay;
            return;
        }
        m_Method = median < m_TimerMedianNs ? ESleepMethod::Delay : ESleepMethod::Timer;
        m_Stage = EStage::Decided;
    }

private:
    enum class EStage { TryingTimer, TryingDelay, Decided };

    // The median rather than the mean: one sleep preempted for milliseconds says nothing of
    // the method.
    int64_t TrialMedian()
    {
        std::array<int64_t, SLEEP_TRIAL_LENGTH> sorted = m_Trial;
        std::nth_element(sorted.begin(), sorted.begin() + SLEEP_TRIAL_LENGTH / 2, sorted.end());
        return sorted[SLEEP_TRIAL_LENGTH / 2];
    }

    EStage m_Stage = EStage::TryingTimer;
    ESleepMethod m_Method = ESleepMethod::Timer;
    std::array<int64_t, SLEEP_TRIAL_LENGTH> m_Trial{};
    size_t m_Count = 0;
    int64_t m_TimerMedianNs = 0;
    size_t m_SleepsSinceChoice = 0;
};

} // namespace tavisk

#pragma once
// The clock of the Windows program. A plain Sleep waits for whole system timer ticks, which are
// 15.6 ms by default, so a 5 ms pause between two reads would cost three times as long. Sleeps
// here end on a deadline on the performance counter: the thread waits on a high-resolution
// waitable timer where Windows has one (Windows 10 1803 and later), elsewhere in Sleep with the
// system timer raised to 1 ms while an update runs, and busy-waits the last stretch
// (hid/WakeLatency.h).
#include "hid/Clock.h"
#include "hid/windows/UniqueHandle.h"

#include <mutex>

namespace tavisk {

// Which timer the sleeps use: the best there is, or the system timer even where a
// high-resolution one exists (so that the fallback can be run where every system has the timer).
// Under Wine the high-resolution timer stays the better one, although Wine's Sleep keeps closer
// to the deadline: Wine's server process fires the timer and is then awake for the report reads
// and writes that follow, which after a Sleep must wait for it to wake (windows_clock_bench).
enum class EWindowsTimer { BestAvailable, SystemTimer };

class CWindowsClock : public IClock {
public:
    explicit CWindowsClock(EWindowsTimer timer = EWindowsTimer::BestAvailable);
    ~CWindowsClock() override;
    CWindowsClock(const CWindowsClock&) = delete;
    CWindowsClock& operator=(const CWindowsClock&) = delete;

    // Sleeps at least `ms` on the performance counter: a sleep may end later than asked, never
    // earlier.
    void Sleep(uint32_t ms) override;
    uint64_t NowMs() const override;
    // The performance counter in nanoseconds, the clock every sleep is measured on.
    int64_t NowNs() const;

    // Around a run of short waits (an update): raises the system timer resolution when no
    // high-resolution timer exists, and puts it back at the end. Calls may nest.
    void BeginPreciseWaits();
    void EndPreciseWaits();

    bool HasHighResolutionTimer() const { return m_HighResolutionTimer; }
    bool TimerResolutionRaised() const;

    // How many high-resolution timers sleeps have created in this process: one per thread that
    // slept on one, however many sleeps it made.
    static uint64_t SleepTimersCreated();

private:
    // The system timer's resolution raised to a period: timeEndPeriod puts it back.
    struct raised_period_traits {
        using handle_type = unsigned int;
        static handle_type Invalid() { return 0; }
        static void Close(handle_type periodMs);
    };

    bool m_HighResolutionTimer = false;
    int64_t m_CounterFrequency = 1;
    mutable std::mutex m_Mutex;
    uint32_t m_PreciseDepth = 0;
    CUniqueHandle<raised_period_traits> m_RaisedPeriod;
};

} // namespace tavisk

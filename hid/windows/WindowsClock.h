#pragma once
// The clock of the Windows program. A plain Sleep waits for whole system timer ticks, which are
// 15.6 ms by default, so a 5 ms pause between two reads would cost three times as long. Sleeps
// here end on a deadline on the performance counter: the thread waits on a high-resolution
// waitable timer where Windows has one (Windows 10 1803 and later), elsewhere in the system's
// delay with the system timer raised to 1 ms while an update runs, and busy-waits the last
// stretch (hid/WakeLatency.h). A thread whose timer fires well past its deadlines, as Wine's
// does, moves to the delay if that ends closer (hid/SleepMethodChoice.h).
#include "hid/Clock.h"
#include "hid/SleepMethodChoice.h"
#include "hid/windows/UniqueHandle.h"

#include <mutex>
#include <optional>

namespace tavisk {

// Which timer the sleeps use: the best there is, or the system timer even where a
// high-resolution one exists (so that the fallback can be run where every system has the timer).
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

    // How the calling thread sleeps on this clock: the system's delay where there is no
    // high-resolution timer; with one, what the thread chose, or nothing while it still compares.
    std::optional<ESleepMethod> ThreadSleepMethod() const;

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

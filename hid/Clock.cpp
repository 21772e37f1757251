/*
 * Gives the program real time from the steady clock, and tests a time that moves only on request.
 */
#include "hid/Clock.h"
#include "hid/SteadySleep.h"

#include <chrono>
#include <thread>

namespace tavisk {

void CSteadyClock::Sleep(uint32_t ms)
{
    if (ms == 0)
        std::this_thread::yield();
    else
        SleepAtLeastMs(ms);
}

uint64_t CSteadyClock::NowMs() const
{
    const auto sinceStart = std::chrono::steady_clock::now().time_since_epoch();
    // Rounds down: 1999 microseconds since the start read as 1 ms here and as 1999 in NowUs.
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(sinceStart).count());
}

uint64_t CSteadyClock::NowUs() const
{
    const auto sinceStart = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(sinceStart).count());
}

void CVirtualClock::Sleep(uint32_t ms)
{
    // Sleep(0) is counted although it moves no time.
    ++m_SleepCalls;
    m_NowMs += ms;
}

} // namespace tavisk

#include "hid/windows/WindowsClock.h"

#include <windows.h>
#include <timeapi.h>

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace {

HANDLE CreateHighResolutionTimer()
{
    return CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
}

// Waits `ms` on a fresh high-resolution timer; false when the timer could not be used.
bool SleepOnHighResolutionTimer(uint32_t ms)
{
    HANDLE timer = CreateHighResolutionTimer();
    if (timer == nullptr)
        return false;
    LARGE_INTEGER due;
    due.QuadPart = -static_cast<LONGLONG>(ms) * 10000; // relative, in 100 ns units
    bool slept = false;
    if (SetWaitableTimerEx(timer, &due, 0, nullptr, nullptr, nullptr, 0))
        slept = WaitForSingleObject(timer, INFINITE) == WAIT_OBJECT_0;
    CloseHandle(timer);
    return slept;
}

} // namespace

CWindowsClock::CWindowsClock(EWindowsTimer timer)
{
    HANDLE probe = timer == EWindowsTimer::BestAvailable ? CreateHighResolutionTimer() : nullptr;
    if (probe != nullptr) {
        m_HighResolutionTimer = true;
        CloseHandle(probe);
    }
    LARGE_INTEGER frequency;
    if (QueryPerformanceFrequency(&frequency) && frequency.QuadPart > 0)
        m_CounterFrequency = frequency.QuadPart;
}

CWindowsClock::~CWindowsClock()
{
    std::lock_guard lock(m_Mutex);
    if (m_PeriodRaised)
        timeEndPeriod(1);
}

void CWindowsClock::Sleep(uint32_t ms)
{
    if (ms == 0) {
        ::Sleep(0);
        return;
    }
    // A timer per call: sleeps come from the user-interface thread and the update thread.
    if (m_HighResolutionTimer && SleepOnHighResolutionTimer(ms))
        return;
    ::Sleep(ms);
}

uint64_t CWindowsClock::NowMs() const
{
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    const auto ticks = static_cast<uint64_t>(counter.QuadPart);
    const auto frequency = static_cast<uint64_t>(m_CounterFrequency);
    return ticks / frequency * 1000 + ticks % frequency * 1000 / frequency;
}

void CWindowsClock::BeginPreciseWaits()
{
    std::lock_guard lock(m_Mutex);
    if (m_PreciseDepth++ == 0 && !m_HighResolutionTimer)
        m_PeriodRaised = timeBeginPeriod(1) == TIMERR_NOERROR;
}

void CWindowsClock::EndPreciseWaits()
{
    std::lock_guard lock(m_Mutex);
    if (m_PreciseDepth == 0)
        return;
    if (--m_PreciseDepth == 0 && m_PeriodRaised) {
        timeEndPeriod(1);
        m_PeriodRaised = false;
    }
}

bool CWindowsClock::TimerResolutionRaised() const
{
    std::lock_guard lock(m_Mutex);
    return m_PeriodRaised;
}

#include "hid/windows/WindowsClock.h"

#include <windows.h>
#include <timeapi.h>

namespace tavisk {

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace {

constexpr UINT PRECISE_PERIOD_MS = 1;

HANDLE CreateHighResolutionTimer()
{
    return CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
}

// Waits `ms` on a fresh high-resolution timer; false when the timer could not be used.
bool SleepOnHighResolutionTimer(uint32_t ms)
{
    const CUniqueWaitableHandle timer(CreateHighResolutionTimer());
    if (!timer)
        return false;
    LARGE_INTEGER due;
    due.QuadPart = -static_cast<LONGLONG>(ms) * 10000; // relative, in 100 ns units
    bool slept = false;
    if (SetWaitableTimerEx(timer.Get(), &due, 0, nullptr, nullptr, nullptr, 0))
        slept = WaitForSingleObject(timer.Get(), INFINITE) == WAIT_OBJECT_0;
    return slept;
}

} // namespace

void CWindowsClock::raised_period_traits::Close(handle_type periodMs)
{
    timeEndPeriod(periodMs);
}

CWindowsClock::CWindowsClock(EWindowsTimer timer)
{
    const CUniqueWaitableHandle probe(timer == EWindowsTimer::BestAvailable ? CreateHighResolutionTimer() : nullptr);
    m_HighResolutionTimer = probe.IsValid();
    LARGE_INTEGER frequency;
    if (QueryPerformanceFrequency(&frequency) && frequency.QuadPart > 0)
        m_CounterFrequency = frequency.QuadPart;
}

// A resolution still raised is put back by m_RaisedPeriod.
CWindowsClock::~CWindowsClock() = default;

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
    if (m_PreciseDepth++ == 0 && !m_HighResolutionTimer && timeBeginPeriod(PRECISE_PERIOD_MS) == TIMERR_NOERROR)
        m_RaisedPeriod.Reset(PRECISE_PERIOD_MS);
}

void CWindowsClock::EndPreciseWaits()
{
    std::lock_guard lock(m_Mutex);
    if (m_PreciseDepth == 0)
        return;
    if (--m_PreciseDepth == 0)
        m_RaisedPeriod.Reset();
}

bool CWindowsClock::TimerResolutionRaised() const
{
    std::lock_guard lock(m_Mutex);
    return m_RaisedPeriod.IsValid();
}

} // namespace tavisk

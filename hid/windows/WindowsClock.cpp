#include "hid/windows/WindowsClock.h"

#include "hid/SleepMethodChoice.h"
#include "hid/WakeLatency.h"

#include <windows.h>
#include <timeapi.h>

#include <atomic>

namespace tavisk {

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace {

constexpr UINT PRECISE_PERIOD_MS = 1;
constexpr int64_t NS_PER_MS = 1000000;
constexpr int64_t NS_PER_SECOND = 1000000000;
// Waitable timers count in units of 100 ns.
constexpr int64_t NS_PER_TIMER_UNIT = 100;

std::atomic<uint64_t> sleepTimersCreated{0};

HANDLE CreateHighResolutionTimer()
{
    return CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
}

// What a thread keeps between its sleeps: sleeps come from the user-interface thread and the
// update thread, each on a timer of its own made on its first sleep and closed when it ends.
// The timer and the system's delay wake a thread with latencies of their own, so each is
// learnt apart, and each thread chooses between them by its own sleeps.
struct thread_sleeps {
    bool timerTried = false;
    CUniqueWaitableHandle timer;
    CWakeLatency timerLatency;
    CWakeLatency delayLatency;
    CSleepMethodChoice choice;

    // The thread's high-resolution timer; null when none can be made.
    HANDLE Timer()
    {
        if (!timerTried) {
            timerTried = true;
            timer.Reset(CreateHighResolutionTimer());
            if (timer)
                ++sleepTimersCreated;
        }
        return timer.Get();
    }
};

thread_local thread_sleeps threadSleeps;

// Waitable timers take a relative time or an absolute system time, and the system time can be
// set back or forward while the thread waits; the deadline is kept on the performance counter
// and each wait is what remains of it, rounded up.
bool WaitOnTimer(HANDLE timer, int64_t remainingNs)
{
    LARGE_INTEGER due;
    due.QuadPart = -((remainingNs + NS_PER_TIMER_UNIT - 1) / NS_PER_TIMER_UNIT); // negative: relative
    return SetWaitableTimerEx(timer, &due, 0, nullptr, nullptr, nullptr, 0) &&
           WaitForSingleObject(timer, INFINITE) == WAIT_OBJECT_0;
}

// The system's delay, which Sleep calls with whole milliseconds, takes 100 ns units. On Windows
// it still wakes on the system timer's tick; under Wine it wakes within a tenth of a
// millisecond of the asked time, where a whole-millisecond Sleep would end past the deadline.
using system_delay = LONG(NTAPI*)(BOOLEAN alertable, PLARGE_INTEGER interval);

system_delay SystemDelay()
{
    static const system_delay delay = [] {
        const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        const FARPROC found = ntdll != nullptr ? GetProcAddress(ntdll, "NtDelayExecution") : nullptr;
        // Through void (*)(): the one function type that converts to any other without warning.
        return reinterpret_cast<system_delay>(reinterpret_cast<void (*)()>(found));
    }();
    return delay;
}

// Sleeps on the system timer for what remains, rounded up: in whole milliseconds where the
// delay cannot be had, so that the sleep does not end before the asked time.
void SleepOnSystemTimer(int64_t remainingNs)
{
    if (const system_delay delay = SystemDelay()) {
        LARGE_INTEGER interval;
        interval.QuadPart = -((remainingNs + NS_PER_TIMER_UNIT - 1) / NS_PER_TIMER_UNIT); // negative: relative
        delay(FALSE, &interval);
        return;
    }
    ::Sleep(static_cast<DWORD>((remainingNs + NS_PER_MS - 1) / NS_PER_MS));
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
    const int64_t deadlineNs = NowNs() + int64_t{ms} * NS_PER_MS;
    const auto now = [this] { return NowNs(); };
    HANDLE timer = m_HighResolutionTimer ? threadSleeps.Timer() : nullptr;
    const ESleepMethod method = timer != nullptr ? threadSleeps.choice.Next() : ESleepMethod::Delay;
    const bool onTimer = method == ESleepMethod::Timer;
    CWakeLatency& latency = onTimer ? threadSleeps.timerLatency : threadSleeps.delayLatency;
    SleepToDeadline(deadlineNs, latency, now, [&](int64_t wakeAtNs) {
        const int64_t remainingNs = wakeAtNs - NowNs();
        // A timer that cannot be set leaves the sleep to the system timer.
        if (remainingNs > 0 && !(onTimer && WaitOnTimer(timer, remainingNs)))
            SleepOnSystemTimer(remainingNs);
    });
    if (timer != nullptr)
        threadSleeps.choice.Note(method, NowNs() - deadlineNs);
}

int64_t CWindowsClock::NowNs() const
{
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    const int64_t ticks = counter.QuadPart;
    return ticks / m_CounterFrequency * NS_PER_SECOND + ticks % m_CounterFrequency * NS_PER_SECOND / m_CounterFrequency;
}

uint64_t CWindowsClock::NowMs() const
{
    return static_cast<uint64_t>(NowNs() / NS_PER_MS);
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

std::optional<ESleepMethod> CWindowsClock::ThreadSleepMethod() const
{
    if (!m_HighResolutionTimer)
        return ESleepMethod::Delay;
    if (!threadSleeps.choice.Decided())
        return std::nullopt;
    return threadSleeps.choice.Next();
}

uint64_t CWindowsClock::SleepTimersCreated()
{
    return sleepTimersCreated.load();
}

} // namespace tavisk

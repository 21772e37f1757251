// Linux: sleeps to an absolute deadline on CLOCK_MONOTONIC (the clock of std::chrono::steady_clock)
// with the thread's timer slack reduced, waking a learnt wake-up latency early and spinning the
// rest. An absolute deadline also makes a sleep that a signal interrupts resume to the same end
// instead of starting its whole length again.
#include "hid/SteadySleep.h"
#include "hid/SteadySleepLinux.h"
#include "hid/WakeLatency.h"

#include <sys/prctl.h>

namespace tavisk {

namespace {

constexpr long NS_PER_SECOND = 1000000000L;
constexpr long NS_PER_MS = 1000000L;

int64_t Nanoseconds(const timespec& time)
{
    return static_cast<int64_t>(time.tv_sec) * NS_PER_SECOND + time.tv_nsec;
}

timespec MonotonicNow()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

timespec FromNanoseconds(int64_t ns)
{
    timespec time{};
    time.tv_sec = static_cast<time_t>(ns / NS_PER_SECOND);
    time.tv_nsec = static_cast<long>(ns % NS_PER_SECOND);
    return time;
}

} // namespace

void ReduceTimerSlackOfThisThread()
{
    // Failure only leaves the default slack; the sleep still keeps its minimum.
    thread_local const bool reduced = prctl(PR_SET_TIMERSLACK, PRECISE_TIMER_SLACK_NS, 0, 0, 0) == 0;
    static_cast<void>(reduced);
}

timespec DeadlineAfterMs(const timespec& start, uint32_t ms)
{
    timespec deadline = start;
    deadline.tv_sec += static_cast<time_t>(ms / 1000);
    deadline.tv_nsec += static_cast<long>(ms % 1000) * NS_PER_MS;
    if (deadline.tv_nsec >= NS_PER_SECOND) {
        deadline.tv_nsec -= NS_PER_SECOND;
        ++deadline.tv_sec;
    }
    return deadline;
}

void SleepAtLeastMs(uint32_t ms)
{
    ReduceTimerSlackOfThisThread();
    thread_local CWakeLatency wakeLatency;
    // A signal that interrupts the sleep ends it before the asked time: SleepToDeadline asks again.
    SleepToDeadline(
        Nanoseconds(DeadlineAfterMs(MonotonicNow(), ms)), wakeLatency, [] { return Nanoseconds(MonotonicNow()); },
        [](int64_t wakeAtNs) {
            const timespec wakeAt = FromNanoseconds(wakeAtNs);
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wakeAt, nullptr);
        });
}

} // namespace tavisk

// The Windows clock's pace, on each of its timers: a run of the 5 ms pauses that follow each data
// chunk, timed from the start of one pause to the start of the next as a controller would see
// the chunks arrive if the updater took no time of its own. Prints the median and 95th percentile
// of that time beyond the pause (aim: median at most 0.1 ms, 1.02 x the pause) and the processor
// time the sleeping thread used per second of waiting (aim: a few percent of one core). A last
// row times a timer made for each sleep and waited relatively, with no final spin, for reference.
// Cross-built and run under Wine (or on Windows); the figures depend on the machine's load.
#include "hid/windows/WindowsClock.h"
#include "protocol/ControllerSession.h"
#include "sim/ChunkPace.h"

#include <windows.h>

#include <cstdio>
#include <functional>
#include <string>

using namespace tavisk;

namespace {

constexpr int WARM_UP_PAUSES = 20;
constexpr int PAUSES = 400; // two seconds of waiting

int64_t ThreadProcessorNs()
{
    FILETIME created, exited, kernel, user;
    if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user))
        return 0;
    const auto ns = [](const FILETIME& time) {
        return static_cast<int64_t>((static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime) * 100;
    };
    return ns(kernel) + ns(user);
}

struct pace_figures {
    double medianBeyondMs = 0;
    double p95BeyondMs = 0;
    double medianRatio = 0;
    double processorMsPerSecond = 0;
};

pace_figures TimePauses(const CWindowsClock& counter, const std::function<void()>& pause)
{
    for (int i = 0; i < WARM_UP_PAUSES; ++i)
        pause();
    CChunkPace pace;
    const int64_t processorBefore = ThreadProcessorNs();
    const int64_t start = counter.NowNs();
    for (int i = 0; i < PAUSES; ++i) {
        pace.Note(counter.NowNs());
        pause();
    }
    const int64_t end = counter.NowNs();
    pace.Note(end);
    const int64_t processorNs = ThreadProcessorNs() - processorBefore;
    pace_figures figures;
    figures.medianBeyondMs = pace.MedianMs() - WRITE_READ_PAUSE_MS;
    figures.p95BeyondMs = pace.P95Ms() - WRITE_READ_PAUSE_MS;
    figures.medianRatio = pace.MedianMs() / WRITE_READ_PAUSE_MS;
    figures.processorMsPerSecond = end > start ? static_cast<double>(processorNs) / 1e6 / (static_cast<double>(end - start) / 1e9) : 0;
    return figures;
}

void Print(const char* name, const pace_figures& figures)
{
    std::printf("%-58s median +%.3f ms (%.3f x), p95 +%.3f ms; processor %.1f ms per second of waiting (%.1f %% of a core)\n",
                name, figures.medianBeyondMs, figures.medianRatio, figures.p95BeyondMs, figures.processorMsPerSecond,
                figures.processorMsPerSecond / 10);
}

// The clock as it was: a new high-resolution timer for every sleep, a relative wait, no spin.
void SleepOnANewTimer(uint32_t ms)
{
    HANDLE timer = CreateWaitableTimerExW(nullptr, nullptr, 0x00000002 /* high resolution */, TIMER_ALL_ACCESS);
    if (timer == nullptr) {
        ::Sleep(ms);
        return;
    }
    LARGE_INTEGER due;
    due.QuadPart = -static_cast<LONGLONG>(ms) * 10000;
    if (SetWaitableTimerEx(timer, &due, 0, nullptr, nullptr, nullptr, 0))
        WaitForSingleObject(timer, INFINITE);
    CloseHandle(timer);
}

} // namespace

int main()
{
    std::printf("%d pauses of %u ms on each timer, timed on the performance counter from one pause's start to the "
                "next%s\n",
                PAUSES, WRITE_READ_PAUSE_MS, CWindowsClock::UnderWine() ? " (under Wine)" : "");
    const struct {
        const char* name;
        EWindowsTimer timer;
    } timers[] = {
        {"BestAvailable", EWindowsTimer::BestAvailable},
        {"HighResolutionTimer", EWindowsTimer::HighResolutionTimer},
        {"SystemTimer", EWindowsTimer::SystemTimer},
    };
    for (const auto& row : timers) {
        CWindowsClock clock(row.timer);
        clock.BeginPreciseWaits();
        const pace_figures figures = TimePauses(clock, [&] { clock.Sleep(WRITE_READ_PAUSE_MS); });
        clock.EndPreciseWaits();
        const std::string name = std::string(row.name) + (clock.HasHighResolutionTimer()
                                                              ? " (high-resolution waitable timer):"
                                                              : " (Sleep, the system timer raised to 1 ms):");
        Print(name.c_str(), figures);
    }
    {
        CWindowsClock counter;
        const pace_figures figures = TimePauses(counter, [] { SleepOnANewTimer(WRITE_READ_PAUSE_MS); });
        Print("reference: a new timer per sleep, relative, no spin:", figures);
    }
    return 0;
}

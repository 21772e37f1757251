// The Windows clock's pace, on each of its timers: a run of the 5 ms pauses that follow each data
// chunk, timed from the start of one pause to the start of the next as a controller would see
// the chunks arrive if the updater took no time of its own. Prints the median and 95th percentile
// of that time beyond the pause (aim: median at most 0.1 ms, 1.02 x the pause) and the processor
// time the sleeping thread used per second of waiting (aim: a few percent of one core). A last
// row times a timer made for each sleep and waited relatively, with no final spin, for reference.
// Given an emulator link (windows_clock_bench tcp:127.0.0.1:PORT, a tavisk-emulator listening
// there), it then updates a 32 KiB image through it on each timer, with the update log written as
// the dialog writes it, and splits each chunk's time as the updater sees it into the pause and the
// rest (writing the report, reading the answer, the log); the emulator prints the pace it saw.
// Cross-built and run under Wine (or on Windows); the figures depend on the machine's load.
#include "hid/tcp/EmulatorLink.h"
#include "hid/windows/WindowsClock.h"
#include "protocol/ControllerSession.h"
#include "sim/ChunkPace.h"
#include "update/FirmwareImage.h"
#include "update/ImageFile.h"
#include "update/UpdateLog.h"
#include "update/UpdateProcedure.h"

#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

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
    const double waitedSeconds = static_cast<double>(end - start) / 1e9;
    figures.processorMsPerSecond = waitedSeconds > 0 ? static_cast<double>(processorNs) / 1e6 / waitedSeconds : 0;
    return figures;
}

void Print(const char* name, const pace_figures& figures)
{
    std::printf("%-58s median +%.3f ms (%.3f x), p95 +%.3f ms; processor %.1f ms per second of waiting "
                "(%.1f %% of a core)\n",
                name, figures.medianBeyondMs, figures.medianRatio, figures.p95BeyondMs, figures.processorMsPerSecond,
                figures.processorMsPerSecond / 10);
}

// What the sleeps of this thread settled on.
std::string SleepMethodName(const CWindowsClock& clock)
{
    const std::optional<ESleepMethod> method = clock.ThreadSleepMethod();
    if (!method)
        return "still comparing";
    if (*method == ESleepMethod::Timer)
        return "high-resolution waitable timer";
    return clock.HasHighResolutionTimer() ? "the system's delay, closer than the timer" : "the system's delay at 1 ms";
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

namespace fs = std::filesystem;

// The Windows clock, noting when each pause after a chunk starts and how long it took.
class CPauseTimingClock : public CWindowsClock {
public:
    using CWindowsClock::CWindowsClock;
    void Sleep(uint32_t ms) override
    {
        const int64_t start = NowNs();
        CWindowsClock::Sleep(ms);
        if (ms != WRITE_READ_PAUSE_MS)
            return;
        m_Chunks.Note(start);
        m_PausesMs.push_back(static_cast<double>(NowNs() - start) / 1e6);
    }
    const CChunkPace& Chunks() const { return m_Chunks; }
    const std::vector<double>& PausesMs() const { return m_PausesMs; }

private:
    CChunkPace m_Chunks;
    std::vector<double> m_PausesMs;
};

fs::path MakeImage(const fs::path& dir, uint32_t contentLength)
{
    const fs::path path = dir / "image.dat";
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const auto header = MakeFirmwareHeader(216, 0, contentLength, SUPPORTED_GAMEPAD_TYPE);
    out.write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
    std::vector<char> content(contentLength + FIRMWARE_INNER_HEADER_LENGTH, 0);
    for (uint32_t i = 0; i < contentLength; ++i)
        content[i] = static_cast<char>((i * 2654435761u) >> 24);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    return path;
}

// One whole update through the link on `timer`; prints how the chunks' time was spent.
void UpdateThroughLink(const emulator_address& address, const fs::path& image, const fs::path& logDir,
                       const char* name, EWindowsTimer timer)
{
    CPauseTimingClock clock(timer);
    CUpdateLog log;
    CEmulatorLink link(address);
    if (!log.CreateLog(logDir) || !link.Open()) {
        std::printf("%s: cannot open the link or the log\n", name);
        return;
    }
    CControllerSession session(link, clock, log);
    CImageFile file;
    file.Open(image);
    std::array<uint8_t, FIRMWARE_HEADER_LENGTH> raw{};
    file.Read(raw.data(), FIRMWARE_HEADER_LENGTH);
    IUpdateView view; // shows nothing
    clock.BeginPreciseWaits();
    const update_result result = CUpdateProcedure({session, log, file, view}).Run(*ParseFirmwareHeader(raw), true);
    clock.EndPreciseWaits();
    const CChunkPace& chunks = clock.Chunks();
    const double pauseMs = NearestRankPercentile(clock.PausesMs(), 0.5);
    std::printf("%-20s on %s\n", name, SleepMethodName(clock).c_str());
    std::printf("%-20s %s; as the updater saw it: %s;\n%-20s the pause itself median %.3f ms, p95 %.3f ms; "
                "the rest of a chunk (median chunk less median pause) %.3f ms\n",
                name, result.outcome == EUpdateOutcome::Success ? "updated" : "FAILED",
                chunks.Describe(WRITE_READ_PAUSE_MS).c_str(), "", pauseMs,
                NearestRankPercentile(clock.PausesMs(), 0.95), chunks.MedianMs() - pauseMs);
}

} // namespace

int main(int argc, char** argv)
{
    std::printf("%d pauses of %u ms on each timer, timed on the performance counter from one pause's start to the "
                "next\n",
                PAUSES, WRITE_READ_PAUSE_MS);
    const struct {
        const char* name;
        EWindowsTimer timer;
    } timers[] = {
        {"BestAvailable", EWindowsTimer::BestAvailable},
        {"SystemTimer", EWindowsTimer::SystemTimer},
    };
    for (const auto& row : timers) {
        CWindowsClock clock(row.timer);
        clock.BeginPreciseWaits();
        const pace_figures figures = TimePauses(clock, [&] { clock.Sleep(WRITE_READ_PAUSE_MS); });
        clock.EndPreciseWaits();
        const std::string name = std::string(row.name) + " (" + SleepMethodName(clock) + "):";
        Print(name.c_str(), figures);
    }
    {
        CWindowsClock counter;
        const pace_figures figures = TimePauses(counter, [] { SleepOnANewTimer(WRITE_READ_PAUSE_MS); });
        Print("reference: a new timer per sleep, relative, no spin:", figures);
    }

    if (argc < 2)
        return 0;
    std::string why;
    const std::optional<emulator_address> address = ParseEmulatorAddress(argv[1], &why);
    if (!address) {
        std::fprintf(stderr, "windows_clock_bench: %s: %s\n", argv[1], why.c_str());
        return 2;
    }
    const fs::path dir = fs::temp_directory_path() / "tavisk-windows-clock-bench";
    fs::create_directories(dir);
    const fs::path image = MakeImage(dir, 32 * 1024);
    std::printf("a 32 KiB update through %s on each timer, the update log written as the dialog writes it:\n", argv[1]);
    UpdateThroughLink(*address, image, dir, "BestAvailable:", EWindowsTimer::BestAvailable);
    UpdateThroughLink(*address, image, dir, "SystemTimer:", EWindowsTimer::SystemTimer);
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    return 0;
}

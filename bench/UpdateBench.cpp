// How much the updater adds to the controller's own waits, and how much memory an update takes.
//  - A real-time update of a 64 KiB image against the virtual controller: the time per chunk
//    beyond the 5 ms pause the protocol asks for (aim: under 0.1 ms), and the chunk's time as a
//    multiple of the pause (aim: at most 1.01).
//  - The same update's whole time over the waits the protocol itself asks for (every sleep the
//    session and the procedure ask the clock for: the pauses, the checksum waits, the pause before
//    the end); aim: at most 1.005, so that listening for late answers costs the update nothing.
//  - The updater's peak heap for a 64 KiB and a 16 MiB image (in virtual time): it must not
//    grow with the image. What the virtual controller allocates is not counted.
//  - Eight controllers served on loopback over the emulator link, updated at once from eight
//    threads, against one alone: the time ratio (aim: at most 1.1) and the peak heap per
//    controller (aim: no more than one alone).
// The figures depend on the machine's load: run it on a quiet machine and say how busy it was.
#include "hid/tcp/EmulatorLink.h"
#include "protocol/ControllerSession.h"
#include "sim/EmulatorServer.h"
#include "sim/SimulatedConnection.h"
#include "update/ImageFile.h"
#include "update/UpdateLog.h"
#include "update/UpdateProcedure.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <malloc.h>
#include <memory>
#include <new>
#include <thread>
#include <vector>

using namespace tavisk;

namespace {

std::atomic<int64_t> liveHeapBytes{0};
std::atomic<int64_t> peakHeapBytes{0};
// Set while the virtual controller runs: its memory is not the updater's.
thread_local bool insideController = false;

void NoteAllocation(void* block)
{
    if (block == nullptr || insideController)
        return;
    const int64_t live = liveHeapBytes += static_cast<int64_t>(malloc_usable_size(block));
    int64_t peak = peakHeapBytes.load();
    while (live > peak && !peakHeapBytes.compare_exchange_weak(peak, live)) {
    }
}

} // namespace

void* operator new(size_t size)
{
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr)
        throw std::bad_alloc();
    NoteAllocation(block);
    return block;
}

void operator delete(void* block) noexcept
{
    if (block != nullptr && !insideController)
        liveHeapBytes -= static_cast<int64_t>(malloc_usable_size(block));
    std::free(block);
}

void operator delete(void* block, size_t) noexcept
{
    operator delete(block);
}

namespace {

namespace fs = std::filesystem;

template <typename Call>
auto Uncounted(Call call)
{
    insideController = true;
    auto result = call();
    insideController = false;
    return result;
}

// Real time spent inside the in-process controller's calls. A real controller does that work on
// its own side, so it is not the updater's turnaround.
double controllerWorkMs = 0;

template <typename Call>
auto TimedInController(Call call)
{
    const auto start = std::chrono::steady_clock::now();
    auto result = Uncounted(call);
    controllerWorkMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return result;
}

// Runs the connection's calls with the allocation count paused and their time noted.
class CUncountedPort : public IReportPort {
public:
    explicit CUncountedPort(IReportPort& inner) : m_Inner(inner) {}
    EReportRead ReadReport(std::span<uint8_t> data) override
    {
        return TimedInController([&] { return m_Inner.ReadReport(data); });
    }
    bool WriteReport(std::span<const uint8_t> payload) override
    {
        return TimedInController([&] { return m_Inner.WriteReport(payload); });
    }
    uint32_t DiscardPendingReports(std::vector<report_payload>* dropped = nullptr) override
    {
        return TimedInController([&] { return m_Inner.DiscardPendingReports(dropped); });
    }

private:
    IReportPort& m_Inner;
};

// The real clock, noting how much longer than asked the 5 ms pauses of the write phase took:
// that part of a chunk's time belongs to the operating system's timer, not to the updater. The
// time from one pause to the next is a chunk's time as the controller sees it.
class CMeasuringClock : public CSteadyClock {
public:
    // Room for every pause of the small image's update, taken before the heap is counted.
    explicit CMeasuringClock(size_t pauses)
    {
        m_PauseStartsMs.reserve(pauses);
        m_OvershootsMs.reserve(pauses);
        m_ControllerWorkAtPauseMs.reserve(pauses);
    }
    void Sleep(uint32_t ms) override
    {
        const auto start = std::chrono::steady_clock::now();
        m_AskedMs += ms;
        CSteadyClock::Sleep(ms);
        if (ms != WRITE_READ_PAUSE_MS || m_OvershootsMs.size() == m_OvershootsMs.capacity())
            return;
        const double overshootMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() - ms;
        m_OvershootMs += overshootMs;
        m_OvershootsMs.push_back(overshootMs);
        m_PauseStartsMs.push_back(std::chrono::duration<double, std::milli>(start.time_since_epoch()).count());
        m_ControllerWorkAtPauseMs.push_back(controllerWorkMs);
    }
    double OvershootMs() const { return m_OvershootMs; }
    // Every millisecond asked for, in every sleep.
    uint64_t AskedMs() const { return m_AskedMs; }
    double MedianOvershootMs() const { return Median(m_OvershootsMs); }
    // The median time from the start of one pause to the start of the next.
    double MedianChunkMs() const
    {
        std::vector<double> chunks;
        for (size_t i = 1; i < m_PauseStartsMs.size(); ++i)
            chunks.push_back(m_PauseStartsMs[i] - m_PauseStartsMs[i - 1]);
        return Median(chunks);
    }
    // The in-process controller's mean work from one pause to the next.
    double MeanControllerWorkMs() const
    {
        const size_t pauses = m_ControllerWorkAtPauseMs.size();
        return pauses < 2 ? 0 : (m_ControllerWorkAtPauseMs.back() - m_ControllerWorkAtPauseMs.front()) /
                                    static_cast<double>(pauses - 1);
    }

private:
    static double Median(std::vector<double> values)
    {
        if (values.empty())
            return 0;
        std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2), values.end());
        return values[values.size() / 2];
    }

    double m_OvershootMs = 0;
    uint64_t m_AskedMs = 0;
    std::vector<double> m_PauseStartsMs;
    std::vector<double> m_OvershootsMs;
    std::vector<double> m_ControllerWorkAtPauseMs;
};

// Notes when the write phase starts and ends.
class CWriteTimer : public IUpdateView {
public:
    void OnPhase(EUpdatePhase phase, uint64_t done, uint64_t total) override
    {
        if (phase != EUpdatePhase::Write)
            return;
        const auto now = std::chrono::steady_clock::now();
        if (done == 0 && !m_Started) {
            m_Start = now;
            m_Started = true;
        }
        if (done >= total)
            m_End = now;
    }
    double WriteSeconds() const { return std::chrono::duration<double>(m_End - m_Start).count(); }

private:
    bool m_Started = false;
    std::chrono::steady_clock::time_point m_Start;
    std::chrono::steady_clock::time_point m_End;
};

fs::path MakeImage(const fs::path& dir, uint32_t contentLength)
{
    const fs::path path = dir / ("image-" + std::to_string(contentLength) + ".dat");
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const auto header = MakeFirmwareHeader(216, 0, contentLength, SUPPORTED_GAMEPAD_TYPE);
    out.write(reinterpret_cast<const char*>(header.data()), header.size());
    std::vector<char> content(contentLength);
    for (uint32_t i = 0; i < contentLength; ++i)
        content[i] = static_cast<char>((i * 2654435761u) >> 24);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.write(std::vector<char>(FIRMWARE_INNER_HEADER_LENGTH, 0).data(), FIRMWARE_INNER_HEADER_LENGTH);
    return path;
}

struct run_result {
    bool success = false;
    double writeSeconds = 0;
    double wholeSeconds = 0; // the procedure's whole run
    int64_t peakHeapBytes = 0;
    int64_t heldImageBytes = 0; // the image as read before the first erase, held to the end
};

// One whole update through `port`, the connection already open; `heldImageBytes`, when given,
// receives the bytes of the image the update held in memory.
bool UpdateThrough(IReportPort& port, const fs::path& image, IClock& clock, ILogSink& log, IUpdateView& view,
                   int64_t* heldImageBytes = nullptr)
{
    CControllerSession session(port, clock, log);
    CImageFile file;
    file.Open(image);
    std::array<uint8_t, FIRMWARE_HEADER_LENGTH> raw{};
    file.Read(raw.data(), FIRMWARE_HEADER_LENGTH);
    const kv_firmware_header header = *ParseFirmwareHeader(raw);
    CUpdateProcedure procedure({session, log, file, view});
    const update_result result = procedure.Run(header, true);
    if (heldImageBytes != nullptr)
        *heldImageBytes = static_cast<int64_t>(procedure.HeldImageBytes());
    return result.outcome == EUpdateOutcome::Success;
}

run_result RunUpdate(const fs::path& image, IClock& clock, ILogSink& log)
{
    controller_config config;
    config.recordReports = false; // the controller's own record is not the updater's memory
    CVirtualController controller(config);
    CSimulatedConnection connection(controller, clock);
    connection.Open();
    CUncountedPort port(connection);
    CWriteTimer view;

    const int64_t before = liveHeapBytes.load();
    peakHeapBytes = before;
    run_result run;
    const auto start = std::chrono::steady_clock::now();
    run.success = UpdateThrough(port, image, clock, log, view, &run.heldImageBytes);
    run.wholeSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.writeSeconds = view.WriteSeconds();
    run.peakHeapBytes = peakHeapBytes.load() - before;
    return run;
}

// A virtual controller served on 127.0.0.1 by a thread of its own, as tavisk-emulator serves
// it. The controller and the server live and die on that thread, so none of their memory counts.
class CLoopbackController {
public:
    CLoopbackController()
    {
        std::promise<uint16_t> listening;
        std::future<uint16_t> port = listening.get_future();
        m_Thread = std::thread([this, &listening] { Serve(listening); });
        m_Port = port.get();
    }
    ~CLoopbackController()
    {
        m_Stop = true;
        m_Thread.join();
    }
    CLoopbackController(const CLoopbackController&) = delete;
    CLoopbackController& operator=(const CLoopbackController&) = delete;

    // 0 when the server could not listen.
    uint16_t Port() const { return m_Port; }

private:
    void Serve(std::promise<uint16_t>& listening)
    {
        insideController = true;
        controller_config config;
        config.recordReports = false;
        CVirtualController controller(config);
        CEmulatorServer server(controller, "");
        if (!server.Listen({"127.0.0.1", 0})) {
            listening.set_value(0);
            return;
        }
        listening.set_value(server.Port());
        server.Run(m_Stop);
    }

    std::atomic<bool> m_Stop{false};
    std::thread m_Thread;
    uint16_t m_Port = 0;
};

struct fleet_result {
    uint32_t updated = 0;
    double seconds = 0;
    int64_t peakHeapBytesPerController = 0;
};

// Updates `count` loopback controllers at once, one thread each with its own link, clock and log.
fleet_result UpdateFleet(const fs::path& image, const fs::path& logRoot, uint32_t count)
{
    std::vector<std::unique_ptr<CLoopbackController>> controllers;
    for (uint32_t i = 0; i < count; ++i)
        controllers.push_back(std::make_unique<CLoopbackController>());

    std::atomic<uint32_t> updated{0};
    const int64_t before = liveHeapBytes.load();
    peakHeapBytes = before;
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> workers;
    for (uint32_t i = 0; i < count; ++i) {
        const uint16_t port = controllers[i]->Port();
        const fs::path logDir = logRoot / ("controller-" + std::to_string(i + 1));
        workers.emplace_back([port, logDir, &image, &updated] {
            if (port == 0)
                return;
            CSteadyClock clock;
            CUpdateLog log;
            log.CreateLog(logDir);
            CEmulatorLink link({"127.0.0.1", port});
            IUpdateView view; // shows nothing
            if (link.Open() && UpdateThrough(link, image, clock, log, view))
                ++updated;
        });
    }
    for (std::thread& worker : workers)
        worker.join();
    fleet_result fleet;
    fleet.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    fleet.updated = updated.load();
    fleet.peakHeapBytesPerController = (peakHeapBytes.load() - before) / count;
    return fleet;
}

} // namespace

int main()
{
    const fs::path dir = fs::temp_directory_path() / "tavisk-update-bench";
    fs::create_directories(dir);
    constexpr uint32_t SMALL = 64 * 1024;
    constexpr uint32_t LARGE = 16 * 1024 * 1024;
    const fs::path small = MakeImage(dir, SMALL);
    const fs::path large = MakeImage(dir, LARGE);

    // Real time, the real update log, the small image.
    const uint32_t chunks = (SMALL + MAX_FRAME_DATA - 1) / MAX_FRAME_DATA;
    CMeasuringClock steady(2 * chunks);
    CUpdateLog fileLog;
    fileLog.CreateLog(dir);
    const run_result timed = RunUpdate(small, steady, fileLog);
    const double perChunkMs = timed.writeSeconds * 1000.0 / chunks;
    const double beyondWaitMs = perChunkMs - WRITE_READ_PAUSE_MS;
    const double overshootMs = steady.OvershootMs() / chunks;

    // Virtual time for the memory runs: a 16 MiB image would take half an hour in real time.
    CVirtualClock virtualClock;
    CNullLog nullLog;
    const uint64_t virtualStart = virtualClock.NowMs();
    const run_result smallMemory = RunUpdate(small, virtualClock, nullLog);
    // In virtual time the run takes exactly what it waits: the protocol's own waits, and any read
    // time-out the updater adds.
    const uint64_t virtualRunMs = virtualClock.NowMs() - virtualStart;
    const uint32_t blocks = SMALL / FLASH_BLOCK_SIZE;
    const uint64_t protocolWaitsMs = uint64_t{FLASH_INFO_WAIT_MS} + uint64_t{chunks} * WRITE_READ_PAUSE_MS +
                                     uint64_t{blocks - 2} * BLOCK_CRC_WAIT_MS + END_UPDATE_DELAY_MS;
    const run_result largeMemory = RunUpdate(large, virtualClock, nullLog);

    std::printf("real-time update of a 64 KiB image: %s, %u chunks, write phase %.3f s\n",
                timed.success ? "verified" : "FAILED", chunks, timed.writeSeconds);
    const double medianChunkMs = steady.MedianChunkMs();
    std::printf("time per chunk: median %.3f ms, %.4f x the %u ms wait (aim: at most 1.01); mean %.3f ms, %.4f x\n",
                medianChunkMs, medianChunkMs / WRITE_READ_PAUSE_MS, WRITE_READ_PAUSE_MS, perChunkMs,
                perChunkMs / WRITE_READ_PAUSE_MS);
    const double askedSeconds = static_cast<double>(steady.AskedMs()) / 1000.0;
    std::printf("whole update: %.3f s over the protocol's own waits of %.3f s: %.4f x (aim: at most 1.005)\n",
                timed.wholeSeconds, askedSeconds, askedSeconds > 0 ? timed.wholeSeconds / askedSeconds : 0.0);
    std::printf("in virtual time: %llu ms over the protocol's own waits of %llu ms: %.4f x (%lld ms added)\n",
                static_cast<unsigned long long>(virtualRunMs), static_cast<unsigned long long>(protocolWaitsMs),
                static_cast<double>(virtualRunMs) / static_cast<double>(protocolWaitsMs),
                static_cast<long long>(virtualRunMs) - static_cast<long long>(protocolWaitsMs));
    const double controllerMs = steady.MeanControllerWorkMs();
    std::printf("beyond the wait: median %.3f ms, mean %.3f ms; the system's sleep overshoot: median %.3f ms, mean "
                "%.3f ms;\n  the virtual controller's own work (in this process, on the updater's thread): mean "
                "%.3f ms;\n  the updater's own turnaround (mean beyond the wait less the mean overshoot and the "
                "controller's work): %.3f ms (aim: under 0.1 ms)\n",
                medianChunkMs - WRITE_READ_PAUSE_MS, beyondWaitMs, steady.MedianOvershootMs(), overshootMs,
                controllerMs, beyondWaitMs - overshootMs - controllerMs);
    // The image is read once before anything is erased and held to the end, so that a file that
    // changes during the update cannot mix two images: that part grows with the region.
    const int64_t smallRest = smallMemory.peakHeapBytes - smallMemory.heldImageBytes;
    const int64_t largeRest = largeMemory.peakHeapBytes - largeMemory.heldImageBytes;
    std::printf("updater peak heap, 64 KiB image: %lld bytes, of them %lld the image held in memory; 16 MiB image: "
                "%lld bytes, of them %lld the image held in memory\n",
                static_cast<long long>(smallMemory.peakHeapBytes), static_cast<long long>(smallMemory.heldImageBytes),
                static_cast<long long>(largeMemory.peakHeapBytes), static_cast<long long>(largeMemory.heldImageBytes));
    std::printf("  beyond the held image: %lld and %lld bytes, ratio %.2f (aim: 1, no growth); the held image is the "
                "region and at most %u bytes behind it\n",
                static_cast<long long>(smallRest), static_cast<long long>(largeRest),
                smallRest > 0 ? static_cast<double>(largeRest) / static_cast<double>(smallRest) : 0.0,
                2 * MAX_FRAME_DATA);

    // Real time over loopback: one controller alone, then eight at once.
    constexpr uint32_t FLEET = 8;
    const fleet_result alone = UpdateFleet(small, dir / "alone", 1);
    const fleet_result together = UpdateFleet(small, dir / "together", FLEET);
    std::printf("over the emulator link, 64 KiB image: one controller %.3f s (%s); %u at once %.3f s (%u of %u "
                "verified); ratio %.3f (aim: at most 1.1)\n",
                alone.seconds, alone.updated == 1 ? "verified" : "FAILED", FLEET, together.seconds, together.updated,
                FLEET, alone.seconds > 0 ? together.seconds / alone.seconds : 0.0);
    std::printf("updater peak heap per controller over the link: one alone %lld bytes; %u at once %lld bytes "
                "(aim: no more than alone)\n",
                static_cast<long long>(alone.peakHeapBytesPerController), FLEET,
                static_cast<long long>(together.peakHeapBytesPerController));
    fs::remove_all(dir);
    const bool fleetsUpdated = alone.updated == 1 && together.updated == FLEET;
    return timed.success && smallMemory.success && largeMemory.success && fleetsUpdated ? 0 : 1;
}

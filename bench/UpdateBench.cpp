// How much the updater adds to the controller's own waits, and how much memory an update takes.
//  - A real-time update of a 64 KiB image against the virtual controller: the time per chunk
//    beyond the 5 ms pause the protocol asks for (aim: under 0.1 ms).
//  - The updater's peak heap for a 64 KiB and a 16 MiB image (in virtual time): it must not
//    grow with the image. What the virtual controller allocates is not counted.
#include "protocol/ControllerSession.h"
#include "sim/SimulatedConnection.h"
#include "update/ImageFile.h"
#include "update/UpdateLog.h"
#include "update/UpdateProcedure.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <new>
#include <vector>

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

// Runs the connection's calls with the allocation count paused.
class CUncountedPort : public IReportPort {
public:
    explicit CUncountedPort(IReportPort& inner) : m_Inner(inner) {}
    EReportRead ReadReport(std::span<uint8_t> data) override
    {
        return Uncounted([&] { return m_Inner.ReadReport(data); });
    }
    bool WriteReport(std::span<const uint8_t> payload) override
    {
        return Uncounted([&] { return m_Inner.WriteReport(payload); });
    }
    void DiscardPendingReports() override
    {
        Uncounted([&] {
            m_Inner.DiscardPendingReports();
            return 0;
        });
    }

private:
    IReportPort& m_Inner;
};

// The real clock, noting how much longer than asked the 5 ms pauses of the write phase took:
// that part of a chunk's time belongs to the operating system's timer, not to the updater.
class CMeasuringClock : public CSteadyClock {
public:
    void Sleep(uint32_t ms) override
    {
        const auto start = std::chrono::steady_clock::now();
        CSteadyClock::Sleep(ms);
        if (ms == WRITE_READ_PAUSE_MS)
            m_OvershootMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() - ms;
    }
    double OvershootMs() const { return m_OvershootMs; }

private:
    double m_OvershootMs = 0;
};

class CNullView : public IUpdateView {
public:
    void EnableUpdateButton(bool) override {}
    void SetProgress(uint32_t) override {}
    void ShowSuccessLabel() override {}
    void ShowSuccessMessage() override {}
};

// Notes when the write phase starts and ends.
class CWriteTimer : public CNullView {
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
    int64_t peakHeapBytes = 0;
};

run_result RunUpdate(const fs::path& image, IClock& clock, ILogSink& log)
{
    controller_config config;
    config.recordReports = false; // the controller's own record is not the updater's memory
    CVirtualController controller(config);
    CSimulatedConnection connection(controller, clock);
    connection.Open();
    CUncountedPort port(connection);
    CControllerSession session(port, clock, log);
    CImageFile file;
    file.Open(image);
    std::array<uint8_t, FIRMWARE_HEADER_LENGTH> raw{};
    file.Read(raw.data(), FIRMWARE_HEADER_LENGTH);
    const kv_firmware_header header = *ParseFirmwareHeader(raw);
    CWriteTimer view;

    const int64_t before = liveHeapBytes.load();
    peakHeapBytes = before;
    const update_result result = CUpdateProcedure({session, log, file, view}).Run(header, true);
    run_result run;
    run.success = result.outcome == EUpdateOutcome::Success;
    run.writeSeconds = view.WriteSeconds();
    run.peakHeapBytes = peakHeapBytes.load() - before;
    return run;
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
    CMeasuringClock steady;
    CUpdateLog fileLog;
    fileLog.CreateLog(dir);
    const run_result timed = RunUpdate(small, steady, fileLog);
    const uint32_t chunks = (SMALL + MAX_FRAME_DATA - 1) / MAX_FRAME_DATA;
    const double perChunkMs = timed.writeSeconds * 1000.0 / chunks;
    const double beyondWaitMs = perChunkMs - WRITE_READ_PAUSE_MS;
    const double overshootMs = steady.OvershootMs() / chunks;

    // Virtual time for the memory runs: a 16 MiB image would take half an hour in real time.
    CVirtualClock virtualClock;
    CNullLog nullLog;
    const run_result smallMemory = RunUpdate(small, virtualClock, nullLog);
    const run_result largeMemory = RunUpdate(large, virtualClock, nullLog);

    std::printf("real-time update of a 64 KiB image: %s, %u chunks, write phase %.3f s\n",
                timed.success ? "verified" : "FAILED", chunks, timed.writeSeconds);
    std::printf("time per chunk: %.3f ms, beyond the %u ms wait: %.3f ms\n", perChunkMs, WRITE_READ_PAUSE_MS,
                beyondWaitMs);
    std::printf("  of which the system's sleep overshoot: %.3f ms; the updater's own turnaround: %.3f ms "
                "(aim: under 0.1 ms)\n",
                overshootMs, beyondWaitMs - overshootMs);
    std::printf("updater peak heap, 64 KiB image: %lld bytes; 16 MiB image: %lld bytes; ratio %.2f (aim: 1, no growth)\n",
                static_cast<long long>(smallMemory.peakHeapBytes), static_cast<long long>(largeMemory.peakHeapBytes),
                smallMemory.peakHeapBytes > 0
                    ? static_cast<double>(largeMemory.peakHeapBytes) / static_cast<double>(smallMemory.peakHeapBytes)
                    : 0.0);
    fs::remove_all(dir);
    return timed.success && smallMemory.success && largeMemory.success ? 0 : 1;
}

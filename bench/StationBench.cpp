// The station's pace with several controllers at once: eight controllers served on loopback over
// the emulator link, plugged in together at a station, against one alone. Printed: the time from
// the first update's start to the last one's end, and the ratio (aim: at most 1.01). The figures
// depend on the machine's load: run it on a quiet machine and say how busy it was.
#include "cli/commands/StationCommand.h"
#include "cli/station/EmulatorWatcher.h"
#include "hid/tcp/EmulatorLink.h"
#include "ServedController.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

using namespace tavisk;

namespace {

namespace fs = std::filesystem;

struct station_run {
    size_t updated = 0;
    double seconds = 0; // from the first update's start to the last one's end
};

// `count` controllers plugged in at once; the station is stopped once each has had its attempt.
station_run RunStationOver(const fs::path& image, const fs::path& logs, size_t count)
{
    std::vector<std::unique_ptr<CServedController>> controllers;
    std::vector<std::string> addresses;
    for (size_t i = 0; i < count; ++i) {
        controllers.push_back(std::make_unique<CServedController>());
        addresses.push_back(controllers.back()->DeviceText());
    }
    CSteadyClock clock;
    CEmulatorWatcher watcher(addresses, clock, EmulatorAnswers);
    std::atomic<bool> stop{false};
    std::vector<station_record> records;
    CFixedLanguage language{0x0409};
    std::ostringstream out;
    std::ostringstream err;
    station_services services{watcher,
                              [](const controller_place& place) {
                                  station_connection link;
                                  link.connection = std::make_unique<CEmulatorLink>(*ParseEmulatorAddress(place.name));
                                  link.clock = std::make_shared<CSteadyClock>();
                                  return link;
                              },
                              language, out, err};
    services.interrupted = &stop;
    services.record = [&](const station_record& record) {
        records.push_back(record);
        if (records.size() == count)
            stop = true;
    };
    station_request request;
    request.image = image;
    request.logDirectory = logs;
    RunStation(request, services);

    station_run run;
    if (records.empty())
        return run;
    auto first = records.front().started;
    auto last = records.front().ended;
    for (const station_record& record : records) {
        run.updated += record.exitCode == 0;
        first = std::min(first, record.started);
        last = std::max(last, record.ended);
    }
    run.seconds = std::chrono::duration<double>(last - first).count();
    return run;
}

} // namespace

int main()
{
    const fs::path dir = fs::temp_directory_path() / "tavisk-update-station-bench";
    fs::create_directories(dir);
    constexpr uint32_t CONTENT = 64 * 1024;
    const kv_firmware_header header{};
    (void)header;
    // The image: the header, the content, the inner record behind it.
    std::vector<uint8_t> bytes(FIRMWARE_HEADER_LENGTH + CONTENT + FIRMWARE_INNER_HEADER_LENGTH, 0x5A);
    const auto made = MakeFirmwareHeader(216, 0, CONTENT, SUPPORTED_GAMEPAD_TYPE);
    std::copy(made.begin(), made.end(), bytes.begin());
    const fs::path image = dir / "firmware.dat";
    std::ofstream(image, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                  static_cast<std::streamsize>(bytes.size()));

    constexpr size_t FLEET = 8;
    const station_run alone = RunStationOver(image, dir / "alone", 1);
    const station_run together = RunStationOver(image, dir / "together", FLEET);
    std::printf("station over the emulator link, 64 KiB image: one controller %.3f s (%s); %zu at once %.3f s (%zu of "
                "%zu updated); eight at once over one: %.4f (aim: at most 1.01)\n",
                alone.seconds, alone.updated == 1 ? "updated" : "FAILED", FLEET, together.seconds, together.updated,
                FLEET, alone.seconds > 0 ? together.seconds / alone.seconds : 0.0);
    fs::remove_all(dir);
    return alone.updated == 1 && together.updated == FLEET ? 0 : 1;
}

// `tavisk-update station --device ...` against tavisk-emulator processes on loopback: emulators
// started and stopped are controllers plugged in and out.
#include "fixtures/MemoryImage.h"
#include "fixtures/TempDir.h"
#include "sim/EmulatorProcess.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <sys/wait.h>

namespace tavisk {

namespace {

namespace fs = std::filesystem;

// Applies to each line read and to the final wait for the exit, not to the test as a whole.
constexpr int STATION_WAIT_MS = 120000; // safety bound only

// The station's JSON Lines, read as they come, until one that `wanted` accepts.
std::optional<nlohmann::json> ReadUntil(CChildProcess& station, std::vector<nlohmann::json>& seen,
                                        const std::function<bool(const nlohmann::json&)>& wanted)
{
    // Lines that `wanted` turns down are kept in `seen` too, because the end of the test counts
    // results over the whole run. A line that isn't JSON throws from parse and fails the test.
    for (;;) {
        const std::optional<std::string> line = station.ReadLine(STATION_WAIT_MS);
        if (!line)
            return std::nullopt;
        seen.push_back(nlohmann::json::parse(*line));
        if (wanted(seen.back()))
            return seen.back();
    }
}

std::function<bool(const nlohmann::json&)> Event(const std::string& event, const std::string& controller)
{
    // Captured by copy, as the returned function outlives the arguments. A line lacking a key
    // takes the default instead of throwing.
    return [=](const nlohmann::json& line) {
        return line.value("event", "") == event && line.value("controller", "") == controller;
    };
}

TEST(StationEndToEnd, EmulatorsStartedAndStoppedArePluggedInAndOut)
{
    const CTempDir scratch{"station-e2e"};
    const fs::path image = scratch.Path() / "firmware.dat";
    const std::vector<uint8_t> bytes = MakeImageBytes(8192);
    std::ofstream(image, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    started_emulators emulators = StartEmulators(2, [](int) { return std::vector<std::string>{}; });
    ASSERT_EQ(emulators.addresses.size(), 2u);
    const std::string first = emulators.addresses[0];
    const std::string second = emulators.addresses[1];

    // The child takes its environment when it starts, so the variable must be set before that and
    // can go right after. It keeps the station's state inside the scratch directory.
    setenv("XDG_STATE_HOME", (scratch.Path() / "state").c_str(), 1);
    CChildProcess station(TAVISK_UPDATE_PATH, {"station", image.string(), "--device", first, "--device", second, "--json"},
                          STDOUT_FILENO);
    unsetenv("XDG_STATE_HOME");
    std::vector<nlohmann::json> seen;
    // Both plugged in at the start: both updated, each once, in either order.
    std::set<std::string> updated;
    // The predicate also collects names. A set ignores repeats, so reading stops only when two
    // different controllers have a result.
    ASSERT_TRUE(ReadUntil(station, seen, [&](const nlohmann::json& line) {
        if (line.value("event", "") == "result" && line.contains("controller"))
            updated.insert(line.value("controller", ""));
        return updated.size() == 2;
    }));
    // The first unplugged (its emulator stopped) and plugged in again at the same address.
    const std::string port = first.substr(first.rfind(':') + 1);
    emulators.processes[0]->Stop(SIGTERM);
    // Waiting for this event before the restart matters: an emulator back too soon could look as
    // if it had never left.
    ASSERT_TRUE(ReadUntil(station, seen, Event("unplugged", first)));
    // The same port again, because the station watches only the addresses given to it with
    // --device.
    CEmulatorProcess again({"--listen", "127.0.0.1:" + port});
    ASSERT_TRUE(again.ListeningPort());
    ASSERT_TRUE(ReadUntil(station, seen, Event("result", first)));
    // Sent once the third result is in, so no update is under way and the station should exit with
    // 0.
    station.Signal(SIGINT);
    // The summary is the result line that names no controller.
    const std::optional<nlohmann::json> summary = ReadUntil(
        station, seen, [](const nlohmann::json& line) { return line.value("event", "") == "result" && !line.contains("controller"); });
    const std::optional<int> status = station.Wait(STATION_WAIT_MS);

    ASSERT_TRUE(summary);
    // WEXITSTATUS has a meaning only after a normal exit, so that is checked first.
    ASSERT_TRUE(status && WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    // Two updates of the first controller and one of the second.
    EXPECT_EQ((*summary)["updated"], 3) << summary->dump();
    EXPECT_EQ((*summary)["failed"], 0);
    size_t results = 0;
    for (const nlohmann::json& line : seen)
        if (line.value("event", "") == "result" && line.contains("controller")) {
            EXPECT_EQ(line["exitCode"], 0) << line.dump();
            EXPECT_TRUE(fs::exists(line.value("log", ""))) << line.dump();
            ++results;
        }
    EXPECT_EQ(results, 3u) << "the second, plugged in all along, was updated once";
}

} // namespace

} // namespace tavisk

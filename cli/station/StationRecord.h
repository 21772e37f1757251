#pragma once
// The facts of one station attempt, handed through one seam to whatever keeps the record of
// attempts (the ledger), after the attempt has ended and off its path.
#include "cli/messages/ExitCodes.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace tavisk {

struct station_record {
    std::chrono::system_clock::time_point started;
    std::chrono::system_clock::time_point ended;
    std::string controllerSerial;   // empty when it has none
    std::string controllerLocation; // its USB device, when the system tells
    std::string controllerAddress;  // the --device address, for an emulator
    std::string devicePath;         // the name the station gave it (USB path or address)
    std::optional<uint16_t> controllerType;
    std::string command = "station";
    std::string outcome; // as --json names it: "success", "connection-lost"...
    int exitCode = 0;
    std::string failedPhase; // as --json names it ("erase", "verify"...), empty when none
    std::optional<uint32_t> failedBlock;
    uint64_t durationMs = 0;
    std::filesystem::path log;
};

// Receives each attempt once it has ended; it must not throw, and nothing it does changes the
// attempt's outcome.
using station_recorder = std::function<void(const station_record&)>;

} // namespace tavisk

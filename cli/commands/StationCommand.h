#pragma once
// `tavisk-update station IMAGE`: the image read and checked once, then every controller updated
// as it is plugged in, several at once (one thread, connection, clock and log each), once per
// plug-in, until Ctrl-C; then a summary and one exit code for the whole afternoon.
#include "cli/commands/FlashCommand.h"
#include "cli/station/StationRecord.h"
#include "cli/station/ControllerWatcher.h"

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

namespace tavisk {

struct station_request {
    std::filesystem::path image;
    // Each controller's logs go to a folder named after it in here (as with flash --all).
    std::filesystem::path logDirectory;
    bool ownLogDirectory = false;
    // Bar: the live board on a terminal; Lines: plain lines prefixed by the controller.
    EProgressStyle progress = EProgressStyle::Lines;
    bool json = false;
    // What the station watches, for its opening line ("USB", "tcp:127.0.0.1:5555").
    std::string watching;
    // The image read once by the caller (which records the attempts with the same bytes); the
    // station reads `image` itself when none is given.
    std::shared_ptr<const image_snapshot> imageSnapshot;
};

// One controller's connection, made when it is plugged in.
struct station_connection {
    std::shared_ptr<void> keepAlive; // what the connection talks to, when the station owns it
    std::unique_ptr<IControllerConnection> connection;
    std::shared_ptr<IClock> clock; // this controller's own
    std::function<std::string()> absenceReason{};
    std::function<std::string()> openFailureHint{};
};

struct station_services {
    IControllerWatcher& watcher;
    // The connection to a controller that was plugged in; none when it cannot be reached at all.
    std::function<station_connection(const controller_place& place)> connect;
    const ILanguageSource& language;
    std::ostream& out;
    std::ostream& err;
    // Set by Ctrl-C (or SIGTERM, SIGHUP): the station ends; updates before their head commit
    // stop after the exchange in flight, those past it finish.
    const std::atomic<bool>* interrupted = nullptr;
    // The terminal's width at each redraw of the board; the clock that paces the redraws (the
    // steady clock when none).
    std::function<int()> columns{};
    const IClock* boardClock = nullptr;
    // The local time that names an attempt's log, and the time its record gives (UTC).
    std::function<std::tm()> localTime{};
    std::function<std::chrono::system_clock::time_point()> wallClock{};
    // Receives every attempt once it has ended (the ledger); none: recorded nowhere but its log.
    station_recorder record{};
};

// How long the station sleeps at most between two looks at Ctrl-C: an idle station ends
// within a second.
constexpr uint32_t STATION_WAKE_MS = 250;

EExitCode RunStation(const station_request& request, station_services& services);

} // namespace tavisk

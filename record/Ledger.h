#pragma once
// The ledger: one row per attempt to update or check a controller, kept after the program ends
// so that a desk can tell which controller got which firmware, when, and how it went.
//
// One small interface with one backend per store: an SQLite file (the default, one per user) or
// a PostgreSQL server that many desks share. The ledger never decides an update: it is written
// after the attempt has ended, and a ledger that cannot be written costs one warning, nothing
// more (the attempt's log still has everything).
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavisk {

using ledger_time = std::chrono::system_clock::time_point;

// One attempt as the ledger keeps it. Text fields are UTF-8; empty when unknown.
struct attempt_record {
    ledger_time started{};
    ledger_time ended{};
    std::string host;                // the computer the updater ran on
    std::string controllerSerial;    // the USB serial number, when the controller has one
    std::string controllerLocation;  // its USB path or --device address ("tcp:127.0.0.1:5555")
    std::string controllerType;      // the type it reported ("0x2015")
    std::string imageName;           // the image's file name, without its folder
    uint64_t imageSize = 0;          // bytes
    std::string imageSha256;         // 64 lower-case hexadecimal digits
    std::string imageVersion;        // the header's version ("1.2"; beta images "1.2 beta 3")
    std::string command;             // "flash", "flash --dry-run", "verify", "station", "desktop"
    std::string outcome;             // as --json names it: "success", "verify-failed"...
    int exitCode = 0;
    std::string failedAt;            // the phase or block that failed ("verify: block 3 of 16")
    std::string logPath;             // the attempt's update log
    // Read back only: the ledger's own number of the row.
    int64_t id = 0;

    std::chrono::milliseconds Duration() const
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(ended - started);
    }
};

// Which attempts to read back; every field that is set must hold. Newest first.
struct attempt_filter {
    std::optional<ledger_time> since;       // started at or after
    std::string controller;                 // its serial number or its location, exactly
    std::string outcome;                    // exactly, as --json names it
    std::optional<size_t> limit;            // at most this many, the newest
};

class ILedger {
public:
    virtual ~ILedger() = default;
    // Adds one attempt. False with `why` (one sentence part, no secret in it) when it cannot.
    virtual bool Record(const attempt_record& attempt, std::string& why) = 0;
    // The attempts the filter keeps, newest first; nothing with `why` when they cannot be read.
    virtual std::optional<std::vector<attempt_record>> Read(const attempt_filter& filter, std::string& why) = 0;
};

// Where the ledger is when nothing names it: $XDG_DATA_HOME/tavisk-update/ledger.sqlite3, else
// ~/.local/share/tavisk-update/ledger.sqlite3; empty when neither variable is set.
std::string DefaultLedgerLocation();

// The ledger the user chose: `option` (--ledger) when given, else the environment variable
// TAVISK_LEDGER when set and not empty, else DefaultLedgerLocation().
std::string ChosenLedgerLocation(const std::string& option);

// `location` fit to show: a PostgreSQL URL without its password ("postgresql://desk:***@host/db");
// a file path as it is.
std::string RedactedLedgerLocation(const std::string& location);

// Opens (and on first use creates) the ledger at `location`: "postgresql://..." or
// "postgres://..." for a server, anything else is an SQLite file (its folder is made). Nothing,
// with `why`, when it cannot be opened.
std::unique_ptr<ILedger> OpenLedger(const std::string& location, std::string& why);

// The one call an attempt's front end makes once the attempt has ended: records `attempt` in the
// ledger at `location` (as ChosenLedgerLocation gives it). Never throws, never blocks the
// attempt's result. Returns empty when recorded, otherwise why not, as the end of a sentence
// that already names the ledger's redacted location: the caller prints one warning such as
// "warning: the attempt was not recorded in the ledger <RedactedLedgerLocation>: <why>".
std::string RecordAttempt(const attempt_record& attempt, const std::string& location);

// The same for the attempts of one run (several controllers at once): the ledger opened once,
// every attempt tried. Empty when all were recorded, otherwise why the first that was not.
std::string RecordAttempts(const std::vector<attempt_record>& attempts, const std::string& location);

} // namespace tavisk

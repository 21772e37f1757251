#pragma once
// A connection to one controller: finding it, opening it, and its report operations.
#include "hid/ReportPort.h"

#include <string>

namespace tavisk {

// Read time-out of a connection before and after Open.
constexpr uint32_t CONNECTION_INITIAL_TIMEOUT_MS = 10;
constexpr uint32_t CONNECTION_OPEN_TIMEOUT_MS = 200;

class IControllerConnection : public IReportPort {
public:
    // True when the controller is there. Leaves nothing open: the connection's own handles are
    // not touched.
    virtual bool CheckPresent() = 0;

    // Opens (or re-opens) the controller found by the last successful CheckPresent and sets the
    // read time-out to CONNECTION_OPEN_TIMEOUT_MS.
    virtual bool Open() = 0;

    virtual void SetTimeout(uint32_t ms) = 0;

    // Where the last successful search found the controller; kept after it is gone.
    virtual std::string DevicePath() const = 0;

    // Another updater holds the controller: the last CheckPresent, Open or exchange was refused
    // for that reason alone (one controller takes one updater at a time). Nothing was sent to it.
    virtual bool ControllerBusy() const { return false; }
};

} // namespace tavisk

#pragma once
// Why the controller could not be opened, sorted so that the command line can say what to do.
#include "hid/hidapi/NodeLock.h"

#include <string>
#include <string_view>

namespace tavisk {

enum class EHidOpenFailure {
    None,         // nothing failed
    NotFound,     // no controller interface, or it went away
    NoPermission, // the interface is there but this user may not open it (see UdevRule.h)
    Busy,         // another updater (or another program) has the controller open
    Other,        // anything else; the library's own words are in `message`
};

struct hid_open_failure {
    EHidOpenFailure reason = EHidOpenFailure::None;
    std::string path;    // the interface that could not be opened; empty when none was found
    std::string message; // the library's description, when it gave one
    node_holder holder;  // Busy: who has it, when the system can say
};

// Sorts the errno of a failed open.
EHidOpenFailure ClassifyOpenError(int errorNumber);

// The library's words for an open refused because another program holds the device exclusively
// (macOS: IOKit's kIOReturnExclusiveAccess, 0xE00002C5), which comes with no errno.
bool IsExclusiveAccessRefusal(std::string_view message);

} // namespace tavisk

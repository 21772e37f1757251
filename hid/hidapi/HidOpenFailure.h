#pragma once
// Why the controller could not be opened, sorted so that the command line can say what to do.
#include "hid/hidapi/NodeLock.h"

#include <string>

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

} // namespace tavisk

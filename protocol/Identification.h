#pragma once
// Asking a freshly opened controller which type it is.
#include "protocol/ControllerSession.h"

#include <optional>

namespace tavisk {

constexpr uint32_t IDENTIFY_ATTEMPTS = 10;

// The controller types whose update button is enabled.
bool IsAcceptedControllerType(uint16_t type);

struct identify_result {
    bool accepted = false;            // some exchange reported an accepted type
    std::optional<uint16_t> lastType; // the last type reported, accepted or not
    bool linkLost = false;            // the last exchange found the connection closed or failed
};

// Makes all ten exchanges, without pauses, even after an early acceptance; `onAccepted` runs
// after every exchange that reports an accepted type (the dialog enables its button there).
template <typename OnAccepted>
identify_result RunIdentification(CControllerSession& session, OnAccepted&& onAccepted)
{
    identify_result result;
    for (uint32_t attempt = 0; attempt < IDENTIFY_ATTEMPTS; ++attempt) {
        uint16_t type = 0;
        const bool answered = session.QueryControllerType(type);
        result.linkLost = session.LinkLost();
        if (!answered)
            continue;
        result.lastType = type;
        if (IsAcceptedControllerType(type)) {
            result.accepted = true;
            onAccepted(type);
        }
    }
    return result;
}

} // namespace tavisk

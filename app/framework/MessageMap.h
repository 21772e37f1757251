#pragma once
// A dialog's message map: a table from messages (or a command from one control) to handlers.
#include "app/framework/WindowTypes.h"

#include <span>

template <typename Dialog>
struct message_map_entry {
    uint32_t firstMessage;
    uint32_t lastMessage; // the same as firstMessage for a single message
    // For MSG_COMMAND: the control id and notification code the entry answers; ignored otherwise.
    int controlId;
    uint16_t notifyCode;
    // True when handled; `result` is then the message's answer.
    bool (*handler)(Dialog& dialog, uint32_t message, uintptr_t wParam, intptr_t lParam, intptr_t& result);
};

// The first entry that answers the message handles it.
template <typename Dialog>
bool RouteThroughMessageMap(std::span<const message_map_entry<Dialog>> map, Dialog& dialog, uint32_t message,
                            uintptr_t wParam, intptr_t lParam, intptr_t& result)
{
    for (const message_map_entry<Dialog>& entry : map) {
        if (message < entry.firstMessage || message > entry.lastMessage)
            continue;
        if (message == MSG_COMMAND &&
            (LowWord(wParam) != static_cast<uint16_t>(entry.controlId) || HighWord(wParam) != entry.notifyCode))
            continue;
        return entry.handler(dialog, message, wParam, lParam, result);
    }
    return false;
}

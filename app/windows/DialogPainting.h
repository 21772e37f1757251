#pragma once
// The two drawing decisions of the main dialog, apart from the Win32 calls that carry them
// out: where the minimized window draws its icon, and which control gets its own colours.
#include <cstdint>
#include <optional>

namespace tavisk {

struct icon_position {
    int x;
    int y;
};

// Centred in the client area, rounding as the window's own painting always has (signed
// division, truncating toward zero).
constexpr icon_position MinimizedIconPosition(int clientWidth, int clientHeight, int iconWidth, int iconHeight)
{
    return icon_position{(clientWidth - iconWidth + 1) / 2, (clientHeight - iconHeight + 1) / 2};
}

struct control_colours {
    uint32_t text;       // COLORREF: 0x00BBGGRR
    uint32_t background;
};

// The kinds of colour request, counted from the message box's (WM_CTLCOLORMSGBOX + kind).
constexpr uint32_t COLOUR_REQUEST_BUTTON = 3;
constexpr uint32_t COLOUR_REQUEST_STATIC = 6;

// Blue on white for a static-colour request from the update button; the window system's own
// colours for every other request. A push button asks for button colours, so in practice it
// is drawn in the system's colours.
std::optional<control_colours> ControlColours(uint32_t requestKind, int controlId);

} // namespace tavisk

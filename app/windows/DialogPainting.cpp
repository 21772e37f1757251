/*
 * Colours apply only when request kind and control id both match; otherwise the empty optional
 * means no override.
 */
#include "app/windows/DialogPainting.h"

#include "res/resource.h"

namespace tavisk {

std::optional<control_colours> ControlColours(uint32_t requestKind, int controlId)
{
    if (requestKind == COLOUR_REQUEST_STATIC && controlId == IDC_USB_UPDATE)
        return control_colours{0x00FF0000, 0x00FFFFFF};
    return std::nullopt;
}

} // namespace tavisk

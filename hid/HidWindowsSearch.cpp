#include "hid/HidWindowsSearch.h"

#include <limits>

hid_search_result SearchHidInterfaces(IHidInterfaceList& interfaces, uint16_t vendorId, uint16_t productId,
                                      uint32_t detailFixedSize)
{
    constexpr uint32_t NONE = std::numeric_limits<uint32_t>::max();
    uint32_t recordSize = 0; // 0: no detail record yet
    uint32_t sizedFor = NONE;

    for (uint32_t index = 0; interfaces.Enumerate(index);) {
        if (recordSize == 0) {
            const uint32_t required = interfaces.RequiredDetailSize();
            if (required < detailFixedSize) {
                ++index;
                continue;
            }
            recordSize = required;
            sizedFor = index;
        }
        const std::optional<std::u16string> path = interfaces.Detail(recordSize);
        if (!path) {
            // Sized for an earlier interface: size it anew for this one. Sized for this one and
            // still failing: asking again would fail for ever, so go on with the next.
            recordSize = 0;
            if (sizedFor == index)
                ++index;
            continue;
        }
        if (!interfaces.OpenProbe(*path)) {
            ++index;
            continue;
        }
        const hid_interface_attributes attributes = interfaces.ProbeAttributes();
        if (attributes.vendorId != vendorId || attributes.productId != productId) {
            interfaces.CloseProbe();
            ++index;
            continue;
        }
        return hid_search_result{true, *path};
    }
    return {};
}

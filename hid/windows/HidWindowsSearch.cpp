#include "hid/windows/HidWindowsSearch.h"

#include <limits>

namespace tavisk {

namespace {

// The controller's own collection: its identifiers, and reports of its length both ways.
bool IsControllerCollection(IHidInterfaceList& interfaces, uint16_t vendorId, uint16_t productId,
                            uint16_t reportLength)
{
    const hid_interface_attributes attributes = interfaces.ProbeAttributes();
    if (attributes.vendorId != vendorId || attributes.productId != productId)
        return false;
    const hid_interface_capabilities capabilities = interfaces.ProbeCapabilities();
    return capabilities.inputReportLength == reportLength && capabilities.outputReportLength == reportLength;
}

} // namespace

hid_search_result SearchHidInterfaces(IHidInterfaceList& interfaces, uint16_t vendorId, uint16_t productId,
                                      uint16_t reportLength, uint32_t detailFixedSize)
{
    constexpr uint32_t NONE = std::numeric_limits<uint32_t>::max();
    uint32_t recordSize = 0; // 0: no detail record yet
    uint32_t sizedFor = NONE;
    hid_search_result result;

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
        ++index;
        if (!interfaces.OpenProbe(*path))
            continue;
        if (!IsControllerCollection(interfaces, vendorId, productId, reportLength)) {
            interfaces.CloseProbe();
            continue;
        }
        const uint32_t openError = interfaces.TryOpenReadWrite(*path);
        if (openError != 0) {
            // Held by another program: another controller may still be free, else say why.
            if (result.busyPath.empty()) {
                result.busyPath = *path;
                result.busyError = openError;
            }
            interfaces.CloseProbe();
            continue;
        }
        result.found = true;
        result.path = *path;
        result.busyPath.clear();
        result.busyError = 0;
        return result;
    }
    return result;
}

} // namespace tavisk

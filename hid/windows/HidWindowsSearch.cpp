#include "hid/windows/HidWindowsSearch.h"

#include <limits>
#include <vector>

namespace tavisk {

namespace {

// An interface with the controller's identifiers, as the walk met it.
struct candidate {
    uint32_t index = 0;
    std::u16string path;
};

} // namespace

hid_search_result SearchHidInterfaces(IHidInterfaceList& interfaces, uint16_t vendorId, uint16_t productId,
                                      uint32_t detailFixedSize)
{
    constexpr uint32_t NONE = std::numeric_limits<uint32_t>::max();
    uint32_t recordSize = 0; // 0: no detail record yet
    uint32_t sizedFor = NONE;
    hid_search_result result;

    // First every collection of the controller's identifiers, so that the rule can choose among them.
    std::vector<candidate> candidates;
    std::vector<hid_collection> collections;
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
        const uint32_t at = index++;
        if (!interfaces.OpenProbe(*path))
            continue;
        const hid_interface_attributes attributes = interfaces.ProbeAttributes();
        if (attributes.vendorId == vendorId && attributes.productId == productId) {
            const hid_interface_capabilities capabilities = interfaces.ProbeCapabilities();
            candidates.push_back({at, *path});
            collections.push_back(
                {capabilities.usagePage, capabilities.inputReportLength, capabilities.outputReportLength});
        }
        interfaces.CloseProbe();
    }

    // Then, in the rule's order, the first that opens for reading and writing.
    for (const size_t chosen : ControllerCollectionOrder(collections)) {
        const candidate& found = candidates[chosen];
        if (!interfaces.Enumerate(found.index))
            continue;
        const uint32_t openError = interfaces.TryOpenReadWrite(found.path);
        if (openError != 0) {
            // Held by another program: another controller may still be free, else say why.
            if (result.busyPath.empty()) {
                result.busyPath = found.path;
                result.busyError = openError;
            }
            continue;
        }
        if (!interfaces.OpenProbe(found.path))
            continue;
        result.found = true;
        result.path = found.path;
        result.busyPath.clear();
        result.busyError = 0;
        return result;
    }
    return result;
}

} // namespace tavisk

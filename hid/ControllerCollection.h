#pragma once
// One rule picks the controller's HID collection on every platform: among the collections that
// carry the controller's identifiers, one whose input and output reports are 64 bytes (65 with
// the report ID byte, which Windows always counts), and among several such the vendor-defined one.
// A gamepad or consumer-control collection beside it has other reports, or sits on another page.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tavisk {

// Usage pages from here up are vendor-defined.
constexpr uint16_t VENDOR_USAGE_PAGE_FIRST = 0xFF00;

// Input and output report length of the controller's collection, report ID byte included.
constexpr uint16_t CONTROLLER_REPORT_BYTES = 65;

// A top-level collection as the platform describes it.
struct hid_collection {
    uint16_t usagePage = 0; // 0 where the platform does not tell
    // Longest report each way in bytes, report ID byte included (Windows' HIDP_CAPS lengths);
    // 0 for none. Both 0: the platform does not tell (see IsControllerCollectionShape).
    uint16_t inputReportLength = 0;
    uint16_t outputReportLength = 0;
};

constexpr bool IsVendorUsagePage(uint16_t usagePage)
{
    return usagePage >= VENDOR_USAGE_PAGE_FIRST;
}

// The collection can be the controller's: 65-byte reports both ways. Where the platform tells no
// report lengths at all, only a vendor-defined page, or none told, can be.
bool IsControllerCollectionShape(const hid_collection& collection);

// The order in which the collections (in the platform's order) are tried as the controller's:
// the indices of those that can be, vendor-defined pages first (and among them reports known to
// fit before reports not told), each group in the platform's order.
std::vector<size_t> ControllerCollectionOrder(std::span<const hid_collection> collections);

} // namespace tavisk

/*
 * Decides which HID collections can be the controller's and in what order to try them; the shape
 * test filters, the rank sorts what is left.
 */
#include "hid/ControllerCollection.h"

namespace tavisk {

bool IsControllerCollectionShape(const hid_collection& collection)
{
    // One non-zero length is enough to count as told, so 65 bytes in and 0 out is refused whatever
    // the page.
    const bool lengthsTold = collection.inputReportLength != 0 || collection.outputReportLength != 0;
    if (!lengthsTold)
        return collection.usagePage == 0 || IsVendorUsagePage(collection.usagePage);
    return collection.inputReportLength == CONTROLLER_REPORT_BYTES &&
           collection.outputReportLength == CONTROLLER_REPORT_BYTES;
}

std::vector<size_t> ControllerCollectionOrder(std::span<const hid_collection> collections)
{
    // Vendor-defined pages first; within them, reports known to fit before reports not told.
    const auto rank = [](const hid_collection& collection) {
        const bool told = collection.inputReportLength != 0 || collection.outputReportLength != 0;
        // Vendor page gives 0 with lengths told and 1 without; other pages give 2 and 3.
        return (IsVendorUsagePage(collection.usagePage) ? 0 : 2) + (told ? 0 : 1);
    };
    std::vector<size_t> order;
    // One pass per rank keeps the platform's order within a rank.
    for (int tier = 0; tier < 4; ++tier)
        for (size_t i = 0; i < collections.size(); ++i)
            if (IsControllerCollectionShape(collections[i]) && rank(collections[i]) == tier)
                order.push_back(i);
    return order;
}

} // namespace tavisk

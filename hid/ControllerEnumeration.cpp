/*
 * Picks the controller's interfaces out of the library's list and tests whether one path can be
 * opened. Both functions enumerate afresh with each call, so their answers hold only for that
 * moment.
 */
#include "hid/ControllerEnumeration.h"

#include <algorithm>

bool IsControllerInterface(const hid_interface_info& info)
{
    return info.vendorId == CONTROLLER_VENDOR && info.productId == CONTROLLER_PRODUCT;
}

std::vector<hid_interface_info> EnumerateControllers(IHidapi& hidapi)
{
    std::vector<hid_interface_info> controllers;
    for (hid_interface_info& info : hidapi.Enumerate()) {
        if (!IsControllerInterface(info))
            continue;
        // Compares paths alone: of several entries with one path the first is kept, with its other
        // fields.
        const bool listed = std::any_of(controllers.begin(), controllers.end(),
                                        [&](const hid_interface_info& seen) { return seen.path == info.path; });
        // Moving empties the entry, so the path comparison has to come first.
        if (!listed)
            controllers.push_back(std::move(info));
    }
    return controllers;
}

hid_open_failure ProbeOpen(IHidapi& hidapi, const std::string& path)
{
    // Returned unchanged when the open succeeds, which is how the caller sees reason None.
    hid_open_failure failure;
    const std::vector<hid_interface_info> interfaces = hidapi.Enumerate();
    const bool listed = std::any_of(interfaces.begin(), interfaces.end(),
                                    [&](const hid_interface_info& info) { return info.path == path; });
    if (!listed)
        return {EHidOpenFailure::NotFound, path, {}};
    int errorNumber = 0;
    // The handle is a temporary: it is closed again before the comparison's result is used.
    if (hidapi.OpenPath(path, errorNumber) != nullptr)
        return failure;
    failure.reason = ClassifyOpenError(errorNumber);
    failure.path = path;
    // Read straight after the failed open, before another library call can replace the error text.
    failure.message = hidapi.Error();
    return failure;
}

/*
 * Picks the controller's collections out of the library's HID list, groups them by physical device
 * and opens one of them under the locks of the whole device. ControllerDeviceKey decides which
 * entries belong together, both for choosing collections in EnumerateControllers and for the
 * grouping in EnumerateControllerDevices. Opening goes from DeviceNodes, which gathers the paths
 * to lock, to OpenDevice, which turns a refusal into a reason, a message and perhaps a holder. No
 * state is kept between calls; each enumeration asks the library again.
 */
#include "hid/hidapi/ControllerEnumeration.h"

#include <algorithm>

namespace tavisk {

bool IsControllerInterface(const hid_interface_info& info)
{
    return info.vendorId == CONTROLLER_VENDOR && info.productId == CONTROLLER_PRODUCT;
}

hid_collection CollectionOf(const hid_interface_info& info)
{
    return {info.usagePage, info.inputReportLength, info.outputReportLength};
}

bool IsControllerCollection(const hid_interface_info& info)
{
    return IsControllerInterface(info) && IsControllerCollectionShape(CollectionOf(info));
}

std::vector<hid_interface_info> EnumerateControllers(IHidapi& hidapi)
{
    // The rule chooses among the collections of one device; devices keep the library's order.
    std::vector<std::string> keys;
    // Runs parallel to `keys`: the group at an index belongs to the key at that index, so both
    // must grow together.
    std::vector<std::vector<hid_interface_info>> devices;
    for (hid_interface_info& info : hidapi.Enumerate()) {
        if (!IsControllerInterface(info))
            continue;
        const std::string key = ControllerDeviceKey(info);
        // A key not seen before gives keys.size(), which is exactly the index of the group
        // appended next.
        const auto device = static_cast<size_t>(std::find(keys.begin(), keys.end(), key) - keys.begin());
        if (device == keys.size()) {
            keys.push_back(key);
            devices.emplace_back();
        }
        devices[device].push_back(std::move(info));
    }
    std::vector<hid_interface_info> controllers;
    for (std::vector<hid_interface_info>& device : devices) {
        std::vector<hid_collection> collections;
        for (const hid_interface_info& info : device)
            collections.push_back(CollectionOf(info));
        // The indices refer to `collections`, which was filled in the order of `device`, so they
        // select the matching interface there.
        for (const size_t index : ControllerCollectionOrder(collections)) {
            hid_interface_info& info = device[index];
            // Compared with the results of all devices, not just this one. The first entry of a
            // path in the rule's order wins, and later ones with the same path are dropped.
            const bool listed = std::any_of(controllers.begin(), controllers.end(),
                                            [&](const hid_interface_info& seen) { return seen.path == info.path; });
            if (!listed)
                controllers.push_back(std::move(info));
        }
    }
    return controllers;
}

std::string ControllerDeviceKey(const hid_interface_info& info)
{
    // The prefixes keep the three kinds of key apart, so a serial number that happens to read like
    // a path cannot merge two devices.
    if (!info.devicePath.empty())
        return "usb:" + info.devicePath;
    if (!info.serialNumber.empty())
        return "serial:" + info.serialNumber;
    return "interface:" + info.path;
}

std::vector<controller_device> EnumerateControllerDevices(IHidapi& hidapi)
{
    std::vector<controller_device> devices;
    for (hid_interface_info& info : EnumerateControllers(hidapi)) {
        // The key and `certain` are both taken from `info` before it is moved into the group.
        std::string key = ControllerDeviceKey(info);
        const auto device = std::find_if(devices.begin(), devices.end(),
                                         [&](const controller_device& seen) { return seen.key == key; });
        if (device != devices.end()) {
            device->interfaces.push_back(std::move(info));
            continue;
        }
        // Only a key built from the USB device counts as certain; the serial number and interface
        // fallbacks do not.
        const bool certain = !info.devicePath.empty();
        devices.push_back(controller_device{std::move(key), {}, certain});
        devices.back().interfaces.push_back(std::move(info));
    }
    return devices;
}

std::vector<std::string> DeviceNodes(const std::vector<hid_interface_info>& interfaces, const std::string& path)
{
    // `path` comes first and is present even if `interfaces` does not list it, so the caller has
    // at least one node to lock.
    std::vector<std::string> nodes{path};
    const auto named = std::find_if(interfaces.begin(), interfaces.end(),
                                    [&](const hid_interface_info& info) { return info.path == path; });
    // Without this check, interfaces with an empty devicePath would all match each other and
    // unrelated devices would be locked together.
    if (named == interfaces.end() || named->devicePath.empty())
        return nodes;
    // The library lists a node once per top-level collection: each is locked once.
    for (const hid_interface_info& info : interfaces)
        if (info.devicePath == named->devicePath && std::find(nodes.begin(), nodes.end(), info.path) == nodes.end())
            nodes.push_back(info.path);
    return nodes;
}

std::unique_ptr<IHidapiDevice> OpenDevice(IHidapi& hidapi, const std::vector<hid_interface_info>& interfaces,
                                          const std::string& path, hid_open_failure& failure)
{
    // Clears what an earlier attempt left, so after a successful open the reason reads None.
    failure = {};
    const std::vector<std::string> nodes = DeviceNodes(interfaces, path);
    int errorNumber = 0;
    std::unique_ptr<IHidapiDevice> device = hidapi.OpenLocked(path, nodes, errorNumber);
    if (device != nullptr)
        return device;
    failure.reason = ClassifyOpenError(errorNumber);
    failure.path = path;
    failure.message = hidapi.Error();
    // The holder of whichever node's lock stopped us.
    for (size_t i = 0; failure.reason == EHidOpenFailure::Busy && i < nodes.size() && failure.holder.process == 0; ++i)
        failure.holder = hidapi.LockHolder(nodes[i]);
    return nullptr;
}

hid_open_failure ProbeOpen(IHidapi& hidapi, const std::string& path)
{
    hid_open_failure failure;
    // The full list, not just the controller collections, so that OpenDevice also locks the
    // device's other HID nodes.
    const std::vector<hid_interface_info> interfaces = hidapi.Enumerate();
    const bool listed = std::any_of(interfaces.begin(), interfaces.end(),
                                    [&](const hid_interface_info& info) { return info.path == path; });
    if (!listed)
        return {EHidOpenFailure::NotFound, path, {}, {}};
    // The handle is a temporary: it is closed again before the comparison's result is used.
    OpenDevice(hidapi, interfaces, path, failure);
    return failure;
}

} // namespace tavisk

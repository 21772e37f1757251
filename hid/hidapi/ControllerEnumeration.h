#pragma once
// Finding the controller's interfaces among the HID interfaces present, and telling controllers
// apart: one controller can show several interfaces or collections under its identifiers.
#include "hid/ControllerCollection.h"
#include "hid/hidapi/HidOpenFailure.h"
#include "hid/hidapi/HidapiApi.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tavisk {

constexpr uint16_t CONTROLLER_VENDOR = static_cast<uint16_t>(CONTROLLER_VENDOR_ID);
constexpr uint16_t CONTROLLER_PRODUCT = static_cast<uint16_t>(CONTROLLER_PRODUCT_ID);

// The interface carries the controller's vendor and product identifiers.
bool IsControllerInterface(const hid_interface_info& info);

// The interface's collection as the rule every platform follows sees it (ControllerCollection.h).
hid_collection CollectionOf(const hid_interface_info& info);

// The controller's identifiers, and a collection that can be the controller's: a gamepad or
// consumer-control collection beside it has other reports.
bool IsControllerCollection(const hid_interface_info& info);

// Every controller collection of an attached controller, in the order the rule tries them
// (vendor-defined pages first, each group in enumeration order), each path once (the library
// lists an interface once per top-level collection).
std::vector<hid_interface_info> EnumerateControllers(IHidapi& hidapi);

// One attached controller and its controller collections, in enumeration order.
struct controller_device {
    std::string key; // see ControllerDeviceKey
    std::vector<hid_interface_info> interfaces;
    // The platform told the USB device of its interfaces. Otherwise the grouping rests on serial
    // numbers, which update-mode firmware often leaves empty or the same for every controller:
    // two controllers may count as one, or one controller with two interfaces as two.
    bool certain = false;
};

// What tells one controller from another: its USB device where the platform tells it
// (UsbLocation.h), else its serial number, else (nothing better known) the interface itself.
std::string ControllerDeviceKey(const hid_interface_info& info);

// The attached controllers, each once however many interfaces it shows, in enumeration order.
// Check `certain` before counting on the grouping.
std::vector<controller_device> EnumerateControllerDevices(IHidapi& hidapi);

// Every HID node of the USB device that `path` belongs to, `path` among them, each once; only
// `path` when the platform does not tell the device. An updater locks them all (HidapiApi.h).
std::vector<std::string> DeviceNodes(const std::vector<hid_interface_info>& interfaces, const std::string& path);

// Opens `path` with the locks of all of `interfaces`' nodes of its device, as an update holds
// them; a refusal is sorted into `failure` (with the holder of a busy lock, when known).
std::unique_ptr<IHidapiDevice> OpenDevice(IHidapi& hidapi, const std::vector<hid_interface_info>& interfaces,
                                          const std::string& path, hid_open_failure& failure);

// Opens `path` and closes it at once: reason None when it could be opened. Only a path the library
// lists as a HID interface is opened (hidapi 0.13 on Linux crashes on a file that is not hidraw);
// any other is NotFound.
hid_open_failure ProbeOpen(IHidapi& hidapi, const std::string& path);

} // namespace tavisk

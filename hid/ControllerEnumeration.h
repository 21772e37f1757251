#pragma once
// Finding the controller's interfaces among the HID interfaces present.
#include "hid/HidOpenFailure.h"
#include "hid/HidapiApi.h"

#include <cstdint>
#include <string>
#include <vector>

constexpr uint16_t CONTROLLER_VENDOR = static_cast<uint16_t>(CONTROLLER_VENDOR_ID);
constexpr uint16_t CONTROLLER_PRODUCT = static_cast<uint16_t>(CONTROLLER_PRODUCT_ID);

// The interface carries the controller's vendor and product identifiers.
bool IsControllerInterface(const hid_interface_info& info);

// Every interface of an attached controller, in enumeration order, each path once (the library
// lists an interface once per top-level collection).
std::vector<hid_interface_info> EnumerateControllers(IHidapi& hidapi);

// Opens `path` and closes it at once: reason None when it could be opened. Only a path the library
// lists as a HID interface is opened (hidapi 0.13 on Linux crashes on a file that is not hidraw);
// any other is NotFound.
hid_open_failure ProbeOpen(IHidapi& hidapi, const std::string& path);

#pragma once
// What a recording says of the controller it was made with: for a USB controller what the
// system tells of the interface; for an emulator or the built-in virtual controller its name only.
#include "cli/devices/DeviceChoice.h"
#include "record/UsbControllerDescription.h"

#include <functional>
#include <string>

namespace tavisk {

// Describes the controller a connection chosen by `options` opened at a path. `hidapi` must
// outlive the function.
std::function<recorded_device(const std::string& path)> DeviceDescriber(const device_options& options,
                                                                       IHidapi& hidapi = SystemHidapi());

} // namespace tavisk

#pragma once
// What a recording says of a USB controller: what the system tells of the interface
// (identifiers, serial number, USB device, report descriptor).
#include "hid/hidapi/HidapiApi.h"
#include "hid/recording/RecordingFormat.h"

#include <string>

namespace tavisk {

// Describes the controller found through `hidapi` at `path`; its path only where the system
// tells nothing.
recorded_device DescribeUsbController(IHidapi& hidapi, const std::string& path);

} // namespace tavisk

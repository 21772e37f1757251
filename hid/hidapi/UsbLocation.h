#pragma once
// What tells one controller from another: the USB device an interface belongs to, the same for all
// of a device's interfaces and different for two devices, whatever their serial numbers say.
#include <string>

namespace tavisk {

// The USB device behind the interface at `path` as the platform names it: on Linux the USB
// device's folder in sysfs, on macOS "location:" and the device's USB location ID. Empty where
// the platform does not tell (another bus, a virtual device).
std::string UsbDeviceOf(const std::string& path);

} // namespace tavisk

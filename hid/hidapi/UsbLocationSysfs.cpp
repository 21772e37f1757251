#include "hid/hidapi/UsbLocation.h"

#include <filesystem>
#include <system_error>

namespace tavisk {

// /sys/class/hidraw/hidrawN/device is the HID device, below the USB interface, below the USB
// device. Empty anywhere else (other systems, other buses, uhid).
std::string UsbDeviceOf(const std::string& path)
{
    const std::filesystem::path node(path);
    if (node.parent_path() != "/dev" || node.filename().string().rfind("hidraw", 0) != 0)
        return {};
    std::error_code error;
    const std::filesystem::path hidDevice =
        std::filesystem::canonical(std::filesystem::path("/sys/class/hidraw") / node.filename() / "device", error);
    if (error)
        return {};
    const std::filesystem::path usbDevice = hidDevice.parent_path().parent_path();
    if (!std::filesystem::exists(usbDevice / "busnum", error) || !std::filesystem::exists(usbDevice / "devnum", error))
        return {};
    return usbDevice.string();
}

} // namespace tavisk

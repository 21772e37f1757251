/*
 * Picks how a recording describes its controller: by path alone for a simulated or emulated one,
 * by asking the HID library for USB.
 */
#include "cli/devices/DeviceDescription.h"

namespace tavisk {

std::function<recorded_device(const std::string& path)> DeviceDescriber(const device_options& options, IHidapi& hidapi)
{
    if (options.simulate || !options.device.empty())
        return [](const std::string& path) {
            recorded_device device;
            device.path = path;
            return device;
        };
    return [&hidapi](const std::string& path) { return DescribeUsbController(hidapi, path); };
}

} // namespace tavisk

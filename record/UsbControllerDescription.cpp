/*
 * Builds a recording's description of one controller from the first enumerated interface with the
 * same path; without a match, the path is filled in, plus the report descriptor if that can be
 * read.
 */
#include "record/UsbControllerDescription.h"

#include "hid/hidapi/ReportDescriptor.h"

namespace tavisk {

recorded_device DescribeUsbController(IHidapi& hidapi, const std::string& path)
{
    recorded_device device;
    device.path = path;
    for (const hid_interface_info& info : hidapi.Enumerate()) {
        if (info.path != path)
            continue;
        device.vendorId = info.vendorId;
        device.productId = info.productId;
        device.serial = info.serialNumber;
        device.product = info.productName;
        device.usbLocation = info.devicePath;
        break;
    }
    if (const auto descriptor = HidrawReportDescriptor(path))
        device.reportDescriptor = *descriptor;
    return device;
}

} // namespace tavisk

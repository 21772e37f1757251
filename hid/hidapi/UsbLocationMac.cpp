// macOS: not built or tested here (see README). hidapi names an interface "DevSrvsID:" and the
// registry entry ID of its IOHIDDevice; the device's kIOHIDLocationIDKey is the USB location ID,
// shared by every interface of one USB device.
#include "hid/hidapi/UsbLocation.h"

#include <CoreFoundation/CoreFoundation.h>
#include <IOKit/IOKitLib.h>
#include <IOKit/hid/IOHIDKeys.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace tavisk {

std::string UsbDeviceOf(const std::string& path)
{
    static constexpr char PREFIX[] = "DevSrvsID:";
    if (path.rfind(PREFIX, 0) != 0)
        return {};
    const uint64_t entryId = std::strtoull(path.c_str() + sizeof PREFIX - 1, nullptr, 10);
    // MACH_PORT_NULL: the default main port, on every macOS version.
    const io_service_t service = IOServiceGetMatchingService(MACH_PORT_NULL, IORegistryEntryIDMatching(entryId));
    if (service == IO_OBJECT_NULL)
        return {};
    const CFTypeRef property =
        IORegistryEntryCreateCFProperty(service, CFSTR(kIOHIDLocationIDKey), kCFAllocatorDefault, 0);
    IOObjectRelease(service);
    if (property == nullptr)
        return {};
    int32_t location = 0;
    const bool read = CFGetTypeID(property) == CFNumberGetTypeID() &&
                      CFNumberGetValue(static_cast<CFNumberRef>(property), kCFNumberSInt32Type, &location);
    CFRelease(property);
    // Location 0 is what a virtual or Bluetooth device may give: no USB location.
    if (!read || location == 0)
        return {};
    char text[32];
    std::snprintf(text, sizeof text, "location:0x%08x", static_cast<unsigned>(location));
    return text;
}

} // namespace tavisk

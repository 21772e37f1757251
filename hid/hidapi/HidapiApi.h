#pragma once
// The few hidapi calls the connection uses, behind an interface so that tests can put a scripted
// library in its place. Only HidapiApi.cpp includes hidapi itself.
#include "hid/hidapi/NodeLock.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tavisk {

// One HID interface as the library enumerates it; texts are UTF-8.
struct hid_interface_info {
    std::string path;
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    std::string serialNumber;
    std::string productName;
    // The USB interface number, or -1 where the platform does not tell.
    int interfaceNumber = -1;
    // The usage page of the interface's top-level collection, 0 where the platform does not tell.
    uint16_t usagePage = 0;
    uint16_t usage = 0;
    // That collection's longest input and output report in bytes, report ID byte included (see
    // hid/ControllerCollection.h); both 0 where the platform does not tell. Linux reads them from
    // the interface's report descriptor in sysfs; on macOS IOKit's kIOHIDMaxInputReportSizeKey and
    // kIOHIDMaxOutputReportSizeKey would tell them, which hidapi does not pass on, so there the
    // usage page decides.
    uint16_t inputReportLength = 0;
    uint16_t outputReportLength = 0;
    // The USB device the interface belongs to, the same for all its interfaces (UsbLocation.h);
    // empty where the platform does not tell.
    std::string devicePath;
};

// An open device (hid_device). Destroying it closes it (hid_close).
class IHidapiDevice {
public:
    virtual ~IHidapiDevice() = default;

    // hid_write: `length` bytes, the report ID first. Bytes written, or -1.
    virtual int Write(const uint8_t* data, size_t length) = 0;

    // hid_read_timeout: bytes read, 0 when nothing came within `milliseconds`, -1 on failure.
    virtual int ReadTimeout(uint8_t* data, size_t length, int milliseconds) = 0;

    // errno as the last failing call left it (0 when it gave none).
    virtual int LastErrorNumber() const = 0;

    // hid_error(device): the library's description of the last failure, UTF-8.
    virtual std::string Error() const = 0;
};

class IHidapi {
public:
    virtual ~IHidapi() = default;

    // hid_enumerate(0, 0) and hid_free_enumeration: every HID interface, in the library's order.
    virtual std::vector<hid_interface_info> Enumerate() = 0;

    // hid_open_path, holding the lock of every node in `lockPaths` (NodeLock.h) while the device
    // is open: the caller names every HID node of the USB device, so that one updater holds the
    // whole controller. On failure returns nullptr and sets `errorNumber` to the errno of the
    // failed open (0 when the platform gave none); EBUSY when another open holds one of the locks
    // or the platform refused the open as exclusively held (macOS).
    virtual std::unique_ptr<IHidapiDevice> OpenLocked(const std::string& path, const std::vector<std::string>& lockPaths,
                                                      int& errorNumber) = 0;

    // OpenLocked with the lock of `path` alone.
    std::unique_ptr<IHidapiDevice> OpenPath(const std::string& path, int& errorNumber)
    {
        return OpenLocked(path, {path}, errorNumber);
    }

    // Who holds the lock of `path` after an open failed with EBUSY, when the system can say.
    virtual node_holder LockHolder(const std::string& path) = 0;

    // hid_error(NULL): the library's description of the last failed open, UTF-8.
    virtual std::string Error() = 0;
};

// The process's hidapi library: initialised on first use (hid_init), released at exit (hid_exit).
IHidapi& SystemHidapi();

} // namespace tavisk

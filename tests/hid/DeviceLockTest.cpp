// One controller, one updater, at the level of the USB device: an open locks every HID node of
// the controller's device, so a second connection cannot reach the controller through another
// node, and the locks go with the connection.
#include "hid/hidapi/ControllerEnumeration.h"
#include "hid/hidapi/HidapiConnection.h"
#include "tests/hid/FakeHidapi.h"

#include <gtest/gtest.h>

namespace tavisk {

namespace {

const std::string USB_A = "/sys/devices/pci0000:00/usb1/1-2";
const std::string USB_B = "/sys/devices/pci0000:00/usb1/1-3";

// A node of the controller's identifiers on USB device `device` (empty: the system does not tell).
hid_interface_info Node(std::string path, std::string device, uint16_t vendor = CONTROLLER_VENDOR)
{
    hid_interface_info info = Interface(std::move(path), vendor, vendor == CONTROLLER_VENDOR ? CONTROLLER_PRODUCT : 1);
    info.devicePath = std::move(device);
    return info;
}

TEST(DeviceLock, ASecondConnectionFindsTheControllerBusyThroughAnyNodeOfItsDevice)
{
    const struct {
        const char* name;
        std::vector<hid_interface_info> interfaces;
        std::string held;   // the node the first connection opened
        std::string second; // the node the second connection asks for
        bool busy;
    } cases[] = {
        {"the same node", {Node("/dev/hidraw3", USB_A), Node("/dev/hidraw4", USB_A)}, "/dev/hidraw3", "/dev/hidraw3",
         true},
        {"another node of the device", {Node("/dev/hidraw3", USB_A), Node("/dev/hidraw4", USB_A)}, "/dev/hidraw3",
         "/dev/hidraw4", true},
        {"a node of the device that is no controller collection",
         {Node("/dev/hidraw2", USB_A, 0x046d), Node("/dev/hidraw3", USB_A), Node("/dev/hidraw4", USB_A)},
         "/dev/hidraw4", "/dev/hidraw3", true},
        {"a node of another controller", {Node("/dev/hidraw3", USB_A), Node("/dev/hidraw7", USB_B)}, "/dev/hidraw3",
         "/dev/hidraw7", false},
        {"devices the system does not tell apart", {Node("/dev/hidraw3", ""), Node("/dev/hidraw4", "")},
         "/dev/hidraw3", "/dev/hidraw4", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CFakeHidapi hidapi;
        hidapi.interfaces = c.interfaces;
        CHidapiConnection first(hidapi);
        first.RequirePath(c.held);
        ASSERT_TRUE(first.CheckPresent());
        ASSERT_TRUE(first.Open());

        CHidapiConnection second(hidapi);
        second.RequirePath(c.second);
        const bool present = second.CheckPresent();
        const bool opened = present && second.Open();
        EXPECT_EQ(opened, !c.busy);
        EXPECT_EQ(second.ControllerBusy(), c.busy);
        if (c.busy) {
            EXPECT_EQ(second.LastOpenFailure().reason, EHidOpenFailure::Busy);
            EXPECT_EQ(hidapi.openHandles, 1) << "the second connection holds a handle";
        }
        EXPECT_FALSE(first.ControllerBusy());
    }
}

TEST(DeviceLock, TheNodesOfADeviceAreEachLockedOnce)
{
    // The library lists a node once per top-level collection.
    const std::vector<hid_interface_info> interfaces = {Node("/dev/hidraw2", USB_A), Node("/dev/hidraw3", USB_A),
                                                        Node("/dev/hidraw3", USB_A), Node("/dev/hidraw7", USB_B)};
    EXPECT_EQ(DeviceNodes(interfaces, "/dev/hidraw3"), (std::vector<std::string>{"/dev/hidraw3", "/dev/hidraw2"}));
    EXPECT_EQ(DeviceNodes(interfaces, "/dev/hidraw7"), (std::vector<std::string>{"/dev/hidraw7"}));
    EXPECT_EQ(DeviceNodes(interfaces, "/dev/hidraw9"), (std::vector<std::string>{"/dev/hidraw9"}));
}

TEST(DeviceLock, AMacOpenRefusedForExclusiveAccessIsBusy)
{
    const struct {
        const char* message;
        bool busy;
    } cases[] = {
        {"hid_open_path: failed to open IOHIDDevice from mach entry: (0xE00002C5) (iokit/common) exclusive access and "
         "device already open",
         true},
        {"hid_open_path: failed to open IOHIDDevice from mach entry: (0xe00002c5)", true},
        {"hid_open_path: failed to open IOHIDDevice from mach entry: (0xE00002E2) (iokit/common) not permitted", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsExclusiveAccessRefusal(c.message), c.busy) << c.message;
}

} // namespace

} // namespace tavisk

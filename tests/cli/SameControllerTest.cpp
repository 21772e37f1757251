// One controller named twice on a command line is found before anything is opened.
#include "cli/devices/SameController.h"
#include "fixtures/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace tavisk {

namespace {

using same = std::optional<std::pair<size_t, size_t>>;

// FindSameController answers with the positions of two entries that name one controller, lower
// position first, or nullopt when no two meet. This test passes false as the second argument with
// TCP addresses; the path tests pass true with real files in a temporary directory, and one adds a
// lookup from node to USB device. The last test checks ListedNodePath, which turns a given path
// into the spelling the system lists.
TEST(SameController, EmulatorAddressesThatMeetAreOneController)
{
    const struct {
        const char* name;
        std::vector<std::string> addresses;
        same found;
    } cases[] = {
        {"one address twice", {"tcp:127.0.0.1:5555", "tcp:127.0.0.1:5555"}, std::pair{0u, 1u}},
        {"a name and its address", {"tcp:127.0.0.1:5555", "tcp:localhost:5555"}, std::pair{0u, 1u}},
        {"case of a host name", {"tcp:LOCALHOST:5555", "tcp:localhost:5555"}, std::pair{0u, 1u}},
        {"other ports", {"tcp:127.0.0.1:5555", "tcp:localhost:5556", "tcp:[::1]:5557"}, std::nullopt},
        {"the third is the first", {"tcp:127.0.0.1:5555", "tcp:127.0.0.1:5556", "tcp:127.0.0.1:5555"},
         std::pair{0u, 2u}},
        {"other loopback addresses", {"tcp:127.0.0.1:5555", "tcp:127.0.0.2:5555"}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FindSameController(c.addresses, false), c.found) << c.name;
}

TEST(SameController, PathsToOneFileAreOneController)
{
    const CTempDir dir("same-controller");
    const std::filesystem::path device = dir.Path() / "hidraw3";
    // The temporary stream closes at the end of the statement, so the file exists before the link
    // is made and the paths are resolved.
    std::ofstream(device).put('x');
    std::filesystem::create_symlink(device, dir.Path() / "link");
    const std::string path = device.string();
    // hidraw4 is never created here, so the last case also shows that a path to nothing matches no
    // other.
    const struct {
        const char* name;
        std::vector<std::string> paths;
        same found;
    } cases[] = {
        {"one path twice", {path, path}, std::pair{0u, 1u}},
        {"a roundabout path", {path, (dir.Path() / "." / "hidraw3").string()}, std::pair{0u, 1u}},
        {"a link to it", {(dir.Path() / "link").string(), path}, std::pair{0u, 1u}},
        {"other paths", {path, (dir.Path() / "hidraw4").string()}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FindSameController(c.paths, true), c.found) << c.name;
}

// A controller shows one HID node per interface: two of them are still one controller, and one
// node named two ways is one node.
TEST(SameController, NodesOfOneUsbDeviceAreOneController)
{
    const CTempDir dir("same-device");
    for (const char* node : {"hidraw3", "hidraw4", "hidraw7"})
        std::ofstream(dir.Path() / node).put('x');
    const std::string hidraw3 = (dir.Path() / "hidraw3").string();
    const std::string hidraw4 = (dir.Path() / "hidraw4").string();
    const std::string hidraw7 = (dir.Path() / "hidraw7").string();
    // hidraw3 and hidraw4 belong to the USB device 1-2, hidraw7 to 1-3.
    const usb_device_lookup deviceOf = [&](const std::string& path) -> std::string {
        if (path == hidraw3 || path == hidraw4)
            return "/sys/devices/pci0000:00/usb1/1-2";
        return path == hidraw7 ? "/sys/devices/pci0000:00/usb1/1-3" : "";
    };
    // In the last case the devices are 1-2, 1-3 and 1-2, which gives {0, 2}.
    const struct {
        const char* name;
        std::vector<std::string> paths;
        same found;
    } cases[] = {
        {"two nodes of one device", {hidraw3, hidraw4}, std::pair{0u, 1u}},
        {"a roundabout spelling of the other node", {hidraw4, (dir.Path() / "." / "hidraw3").string()},
         std::pair{0u, 1u}},
        {"nodes of two devices", {hidraw3, hidraw7}, std::nullopt},
        {"the third shares the first's device", {hidraw4, hidraw7, hidraw3}, std::pair{0u, 2u}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FindSameController(c.paths, true, deviceOf), c.found) << c.name;
}

TEST(SameController, ANodeIsNamedAsTheSystemListsIt)
{
    const CTempDir dir("listed-node");
    const std::filesystem::path node = dir.Path() / "hidraw3";
    std::ofstream(node).put('x');
    std::filesystem::create_symlink(node, dir.Path() / "controller");
    // The temporary directory may itself be reached through a link, so the expected path is the
    // canonical one and not simply `node`.
    const std::string listed = std::filesystem::canonical(node).string();
    // The first three resolve to the one real file. The last two name no existing file and must
    // come back unchanged.
    const struct {
        std::string given;
        std::string listed;
    } cases[] = {
        {(dir.Path() / "controller").string(), listed},
        {(dir.Path() / ".." / dir.Path().filename() / "hidraw3").string(), listed},
        {listed, listed},
        {"IOService:/AppleACPIPlatformExpert/XHC1", "IOService:/AppleACPIPlatformExpert/XHC1"},
        {(dir.Path() / "gone").string(), (dir.Path() / "gone").string()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ListedNodePath(c.given), c.listed) << c.given;
}

} // namespace

} // namespace tavisk

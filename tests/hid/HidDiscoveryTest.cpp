// Finding and opening the controller over a scripted hidapi.
#include "hid/hidapi/ControllerEnumeration.h"
#include "hid/hidapi/HidapiConnection.h"
#include "tests/hid/CollectionTable.h"
#include "tests/hid/FakeHidapi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>

namespace tavisk {

namespace {

// Each constant differs from the controller in one half of the identifier pair, so a row can match
// the vendor or the product alone and still has to be passed over. Adding 1 keeps the other
// product different whatever the controller's is.
constexpr uint16_t OTHER_VENDOR = 0x046d;
constexpr uint16_t OTHER_PRODUCT = CONTROLLER_PRODUCT + 1;

// Sets only the path and the identifiers; usage page, report lengths, device and serial keep the
// defaults of hid_interface_info.
hid_interface_info Controller(std::string path)
{
    return Interface(std::move(path), CONTROLLER_VENDOR, CONTROLLER_PRODUCT);
}

// One row: what the scripted library lists and refuses, then what the connection must report. A
// refusal matters only when nothing opens: as soon as a later controller opens, the reason is None
// and the failure path is empty.
struct discovery_case {
    const char* name;
    std::vector<hid_interface_info> interfaces;
    std::map<std::string, int> openErrors;
    bool found;
    std::string path;         // m_DevicePath afterwards (the search starts from an empty path)
    EHidOpenFailure reason;   // LastOpenFailure().reason
    std::string failurePath;  // LastOpenFailure().path
};

// Test names and failures show the case by name, not as bytes.
void PrintTo(const discovery_case& c, std::ostream* os)
{
    *os << c.name;
}


class CDiscoveryTest : public testing::TestWithParam<discovery_case> {};

// Runs one presence check and reads its traces from both sides: the connection's path and failure,
// and the fake's handle count and list of opens. Found or not, the check may leave no handle
// behind.
TEST_P(CDiscoveryTest, FindsTheFirstControllerThatOpensAndLeavesNothingOpen)
{
    const discovery_case& c = GetParam();
    CFakeHidapi hidapi;
    hidapi.interfaces = c.interfaces;
    hidapi.openErrors = c.openErrors;
    CHidapiConnection hid(hidapi);

    EXPECT_EQ(hid.CheckPresent(), c.found);
    EXPECT_EQ(hid.DevicePath(), c.path);
    EXPECT_EQ(hid.LastOpenFailure().reason, c.reason);
    EXPECT_EQ(hid.LastOpenFailure().path, c.failurePath);
    EXPECT_EQ(hidapi.openHandles, 0) << "the presence check left a handle open";
    EXPECT_FALSE(hid.IsOpen());
    // The fake records a path in `opened` only after it has granted the open, so this loop sees
    // successful probes, not refused ones.
    for (const std::string& path : hidapi.opened) {
        const bool controller = std::any_of(c.interfaces.begin(), c.interfaces.end(), [&](const hid_interface_info& i) {
            return i.path == path && IsControllerInterface(i);
        });
        EXPECT_TRUE(controller) << "probed a foreign interface " << path;
    }
}

// 14 characters and 300 more make a path of 314, far longer than the one listed before it; the row
// at the end of the table turns the lengths round. Neither path may be cut or padded to the
// other's length.
const std::string LONG_PATH = "/dev/hidraw12-" + std::string(300, 'x');

// With two refusals the first one is kept: EPERM on hidraw1 and then EIO on hidraw2 give
// NoPermission for hidraw1, not Other. With EACCES on hidraw1 and hidraw2 free, hidraw2 is found
// and no failure remains. The names become gtest test names, so they may hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Hid, CDiscoveryTest,
    testing::Values(
        discovery_case{"NoInterfaces", {}, {}, false, "", EHidOpenFailure::NotFound, ""},
        discovery_case{"OtherVendorsOnly",
                       {Interface("kbd0", OTHER_VENDOR, CONTROLLER_PRODUCT), Interface("kbd1", OTHER_VENDOR, 0xc31c)},
                       {}, false, "", EHidOpenFailure::NotFound, ""},
        discovery_case{"OurVendorOtherProduct", {Interface("mouse0", CONTROLLER_VENDOR, OTHER_PRODUCT)}, {}, false, "",
                       EHidOpenFailure::NotFound, ""},
        discovery_case{"ControllerBehindOtherDevices",
                       {Interface("kbd0", OTHER_VENDOR, 0xc31c), Interface("mouse0", CONTROLLER_VENDOR, OTHER_PRODUCT),
                        Controller("/dev/hidraw2")},
                       {}, true, "/dev/hidraw2", EHidOpenFailure::None, ""},
        discovery_case{"TwoControllersFirstWins", {Controller("/dev/hidraw5"), Controller("/dev/hidraw1")}, {}, true,
                       "/dev/hidraw5", EHidOpenFailure::None, ""},
        discovery_case{"FirstControllerRefusedSecondOpens",
                       {Controller("/dev/hidraw1"), Controller("/dev/hidraw2")},
                       {{"/dev/hidraw1", EACCES}}, true, "/dev/hidraw2", EHidOpenFailure::None, ""},
        discovery_case{"OnlyControllerNoPermission", {Controller("/dev/hidraw3")}, {{"/dev/hidraw3", EACCES}}, false,
                       "", EHidOpenFailure::NoPermission, "/dev/hidraw3"},
        discovery_case{"OnlyControllerOtherFailure", {Controller("/dev/hidraw3")}, {{"/dev/hidraw3", EIO}}, false, "",
                       EHidOpenFailure::Other, "/dev/hidraw3"},
        discovery_case{"TwoRefusedFirstReasonKept",
                       {Controller("/dev/hidraw1"), Controller("/dev/hidraw2")},
                       {{"/dev/hidraw1", EPERM}, {"/dev/hidraw2", EIO}}, false, "", EHidOpenFailure::NoPermission,
                       "/dev/hidraw1"},
        discovery_case{"LongerPathThanFirstInterface", {Interface("kbd", OTHER_VENDOR, 1), Controller(LONG_PATH)}, {},
                       true, LONG_PATH, EHidOpenFailure::None, ""},
        discovery_case{"ShorterPathThanFirstInterface",
                       {Interface("/dev/" + std::string(200, 'k'), OTHER_VENDOR, 1), Controller("/dev/hidraw0")}, {},
                       true, "/dev/hidraw0", EHidOpenFailure::None, ""}),
    [](const testing::TestParamInfo<discovery_case>& row) { return std::string(row.param.name); });

// An interface of the controller's identifiers: `usagePage` of its collection (0: not told),
// `device` the USB device it belongs to (empty: not told).
hid_interface_info Collection(std::string path, uint16_t usagePage, std::string device, std::string serial = "")
{
    // Starting from Controller() gives each collection matching identifiers, so the usage page,
    // the device and the serial are what tell the rows apart.
    hid_interface_info info = Controller(std::move(path));
    info.usagePage = usagePage;
    info.devicePath = std::move(device);
    info.serialNumber = std::move(serial);
    return info;
}

// Usage pages as the HID standard numbers them; the pages from 0xFF00 up are left to vendors.
constexpr uint16_t GENERIC_DESKTOP = 0x01;
constexpr uint16_t CONSUMER = 0x0C;
constexpr uint16_t VENDOR_PAGE = 0xFF00;
const std::string USB_A = "/sys/devices/pci0000:00/usb1/1-2";
const std::string USB_B = "/sys/devices/pci0000:00/usb1/1-3";

// `devices` has one inner list per controller, and both levels are compared in the order of
// enumeration. In these rows `chosen` is the first path of the first device, or empty when there
// is no device.
struct device_case {
    const char* name;
    std::vector<hid_interface_info> interfaces;
    std::vector<std::vector<std::string>> devices; // the controller paths of each device found
    std::string chosen;                            // what the presence check finds; empty: nothing
};

// gtest finds this overload by the namespace of its argument, so it has to stay in the same
// namespace as device_case.
void PrintTo(const device_case& c, std::ostream* os)
{
    *os << c.name;
}

class CControllerDevicesTest : public testing::TestWithParam<device_case> {};

// Checks the grouping first and then the connection over the same listing, so what enumeration
// counts and what the presence check picks cannot drift apart.
TEST_P(CControllerDevicesTest, OnlyTheControllersCollectionCountsAndControllersAreCountedByDevice)
{
    const device_case& c = GetParam();
    CFakeHidapi hidapi;
    hidapi.interfaces = c.interfaces;

    // Reduces the devices to their paths, which can be compared with the row in one step and print
    // readably on a mismatch.
    std::vector<std::vector<std::string>> devices;
    for (const controller_device& device : EnumerateControllerDevices(hidapi)) {
        devices.emplace_back();
        for (const hid_interface_info& info : device.interfaces)
            devices.back().push_back(info.path);
    }
    EXPECT_EQ(devices, c.devices);

    CHidapiConnection hid(hidapi);
    // The row has no separate flag for found: an empty `chosen` means the check must fail and
    // leave the path empty.
    EXPECT_EQ(hid.CheckPresent(), !c.chosen.empty());
    EXPECT_EQ(hid.DevicePath(), c.chosen);
    for (const std::string& path : hidapi.opened)
        EXPECT_EQ(path, c.chosen) << "opened another collection";
}

// In the second row one node is listed for its consumer page and again for its vendor page; the
// vendor entry makes it a controller, and the path appears once. A page of 0 does not rule an
// interface out. Where no USB device is told, equal serials join interfaces: path-a and path-b
// share SN1 and form one controller, path-c with SN2 another. Without serials each interface
// counts alone.
INSTANTIATE_TEST_SUITE_P(
    Hid, CControllerDevicesTest,
    testing::Values(
        device_case{"GamepadCollectionListedFirstIsPassedOver",
                    {Collection("/dev/hidraw0", GENERIC_DESKTOP, USB_A), Collection("/dev/hidraw1", VENDOR_PAGE, USB_A)},
                    {{"/dev/hidraw1"}},
                    "/dev/hidraw1"},
        device_case{"OneNodeListedOncePerCollection",
                    {Collection("/dev/hidraw2", CONSUMER, USB_A), Collection("/dev/hidraw2", VENDOR_PAGE, USB_A)},
                    {{"/dev/hidraw2"}},
                    "/dev/hidraw2"},
        device_case{"ConsumerAndGamepadCollectionsAloneAreNoController",
                    {Collection("/dev/hidraw0", CONSUMER, USB_A), Collection("/dev/hidraw1", GENERIC_DESKTOP, USB_A)},
                    {},
                    ""},
        device_case{"TwoInterfacesOfOneDeviceAndAnotherDevice",
                    {Collection("/dev/hidraw1", 0, USB_A), Collection("/dev/hidraw2", 0, USB_A),
                     Collection("/dev/hidraw3", VENDOR_PAGE, USB_B)},
                    {{"/dev/hidraw1", "/dev/hidraw2"}, {"/dev/hidraw3"}},
                    "/dev/hidraw1"},
        device_case{"NoUsbDeviceToldSameSerialIsOneController",
                    {Collection("path-a", 0, "", "SN1"), Collection("path-b", 0, "", "SN1"),
                     Collection("path-c", 0, "", "SN2")},
                    {{"path-a", "path-b"}, {"path-c"}},
                    "path-a"},
        device_case{"NothingTellsInterfacesApartSoEachCounts",
                    {Collection("path-a", 0, ""), Collection("path-b", 0, "")},
                    {{"path-a"}, {"path-b"}},
                    "path-a"}),
    [](const testing::TestParamInfo<device_case>& row) { return std::string(row.param.name); });

// Two interfaces of one controller, and two controllers, with and without serial numbers: the USB
// device (sysfs on Linux, the location ID on macOS) groups them whatever the serials say; without
// it the grouping is a guess, and says so.
TEST(ControllerEnumeration, InterfacesAreGroupedByTheirUsbDeviceWhateverTheSerials)
{
    // Two location strings in the macOS form. Grouping needs only to see whether they are equal,
    // just as with the sysfs paths.
    const std::string LOCATION_1 = "location:0x14100000";
    const std::string LOCATION_2 = "location:0x14200000";
    const struct {
        const char* name;
        std::vector<hid_interface_info> interfaces;
        std::vector<std::vector<std::string>> devices;
        // True where the listing names the USB device, false where the grouping had to rest on
        // serials or on nothing. Two devices sharing the serial SN stay apart and certain, because
        // their locations differ.
        bool certain;
    } cases[] = {
        {"one device, two interfaces, no serial",
         {Collection("DevSrvsID:10", 0, LOCATION_1), Collection("DevSrvsID:11", 0, LOCATION_1)},
         {{"DevSrvsID:10", "DevSrvsID:11"}},
         true},
        {"one device, two interfaces, one serial",
         {Collection("DevSrvsID:10", 0, LOCATION_1, "SN"), Collection("DevSrvsID:11", 0, LOCATION_1, "SN")},
         {{"DevSrvsID:10", "DevSrvsID:11"}},
         true},
        {"two devices sharing a serial",
         {Collection("DevSrvsID:10", 0, LOCATION_1, "SN"), Collection("DevSrvsID:20", 0, LOCATION_2, "SN")},
         {{"DevSrvsID:10"}, {"DevSrvsID:20"}},
         true},
        {"two devices without serials", {Collection("/dev/hidraw1", 0, USB_A), Collection("/dev/hidraw2", 0, USB_B)},
         {{"/dev/hidraw1"}, {"/dev/hidraw2"}},
         true},
        {"no device told, one serial: a guess", {Collection("a", 0, "", "SN"), Collection("b", 0, "", "SN")},
         {{"a", "b"}},
         false},
        {"no device told, no serial: a guess", {Collection("a", 0, ""), Collection("b", 0, "")}, {{"a"}, {"b"}}, false},
    };
    for (const auto& c : cases) {
        CFakeHidapi hidapi;
        hidapi.interfaces = c.interfaces;
        std::vector<std::vector<std::string>> devices;
        for (const controller_device& device : EnumerateControllerDevices(hidapi)) {
            devices.emplace_back();
            for (const hid_interface_info& info : device.interfaces)
                devices.back().push_back(info.path);
            // Runs once per device found, so an empty enumeration would skip it; the comparison of
            // `devices` after the loop catches that case.
            EXPECT_EQ(device.certain, c.certain) << c.name;
        }
        EXPECT_EQ(devices, c.devices) << c.name;
    }
}

// The rule every platform follows: the same table runs against the Windows search. One device's
// collections, each on an interface of its own or all on one node, as the library lists them.
TEST(ControllerEnumeration, ChoosesTheCollectionTheTableNames)
{
    for (const collection_table_case& c : CollectionTable()) {
        // Each table row runs twice: with a path per collection, and with the same path for all of
        // them, as when one node carries several collections.
        for (const bool oneNode : {false, true}) {
            CFakeHidapi hidapi;
            for (size_t i = 0; i < c.collections.size(); ++i) {
                // Interfaces are added in table order, one per collection, so the table's `chosen`
                // index is also an index into hidapi.interfaces.
                hid_interface_info info =
                    Collection(oneNode ? "/dev/hidraw7" : "/dev/hidraw" + std::to_string(i), c.collections[i].usagePage, USB_A);
                info.inputReportLength = c.collections[i].inputReportLength;
                info.outputReportLength = c.collections[i].outputReportLength;
                hidapi.interfaces.push_back(info);
            }
            // The sign is tested before the cast, since -1 turned into size_t would index far past
            // the end. For a row with `chosen` 1 the path is /dev/hidraw1, or /dev/hidraw7 when
            // all share one node.
            const std::string expected =
                c.chosen < 0 ? "" : hidapi.interfaces[static_cast<size_t>(c.chosen)].path;
            CHidapiConnection hid(hidapi);
            EXPECT_EQ(hid.CheckPresent(), c.chosen >= 0) << c.name << (oneNode ? " (one node)" : "");
            EXPECT_EQ(hid.DevicePath(), expected) << c.name << (oneNode ? " (one node)" : "");
            const std::vector<hid_interface_info> controllers = EnumerateControllers(hidapi);
            // A fatal check, because front() on an empty list is undefined; when it holds, a row
            // with a chosen collection has at least one controller to look at.
            ASSERT_EQ(controllers.empty(), c.chosen < 0) << c.name;
            if (c.chosen >= 0) {
                // With one node all paths are equal, so the path cannot show which collection won;
                // the usage page can. For a gamepad listed before the vendor collection it must be
                // 0xFF00, not 0x01.
                EXPECT_EQ(controllers.front().usagePage, c.collections[static_cast<size_t>(c.chosen)].usagePage)
                    << c.name << (oneNode ? " (one node)" : "") << ": the chosen collection describes the node";
            }
        }
    }
}

// The check has a side effect on an open connection: when the controller is no longer listed, the
// handle is released too, and later reads and writes fail without reaching a device.
TEST(Hid, APresenceCheckThatFindsNoControllerClosesTheConnection)
{
    CFakeHidapi hidapi;
    hidapi.interfaces = {Controller("/dev/hidraw4")};
    CHidapiConnection hid(hidapi);
    ASSERT_TRUE(hid.CheckPresent());
    ASSERT_TRUE(hid.Open());

    hidapi.interfaces.clear(); // unplugged, or left update mode
    EXPECT_FALSE(hid.CheckPresent());
    EXPECT_FALSE(hid.IsOpen());
    EXPECT_EQ(hidapi.openHandles, 0);
    uint8_t data[64] = {};
    // No reads are scripted, so a handle still open would get a time-out from the fake; LinkFailed
    // shows that the connection itself refused.
    EXPECT_EQ(hid.ReadReport({data, 64}), EReportRead::LinkFailed);
    EXPECT_FALSE(hid.WriteReport({data, 64}));
    // The fake records a report before it decides the result, so an empty list proves that the
    // write never got to it.
    EXPECT_TRUE(hidapi.writes.empty());
}

// A failed search does not clear the path, so the caller can still name the controller it had; the
// next successful search replaces it.
TEST(Hid, FailedSearchKeepsThePathOfTheLastController)
{
    CFakeHidapi hidapi;
    hidapi.interfaces = {Controller("/dev/hidraw4")};
    CHidapiConnection hid(hidapi);
    ASSERT_TRUE(hid.CheckPresent());

    hidapi.interfaces.clear();
    EXPECT_FALSE(hid.CheckPresent());
    EXPECT_EQ(hid.DevicePath(), "/dev/hidraw4");

    hidapi.interfaces = {Controller("/dev/hidraw7")};
    EXPECT_TRUE(hid.CheckPresent());
    EXPECT_EQ(hid.DevicePath(), "/dev/hidraw7");
}

// hidraw2 is listed first and would win an open search, as in the row TwoControllersFirstWins.
// Requiring a path turns that order off, and a required path that is not listed gives NotFound
// instead of falling back to another controller.
TEST(Hid, AChosenPathIsTheOnlyControllerThatCounts)
{
    CFakeHidapi hidapi;
    hidapi.interfaces = {Controller("/dev/hidraw2"), Controller("/dev/hidraw5")};
    CHidapiConnection hid(hidapi);
    hid.RequirePath("/dev/hidraw5");
    ASSERT_TRUE(hid.CheckPresent());
    EXPECT_EQ(hid.DevicePath(), "/dev/hidraw5");

    hid.RequirePath("/dev/hidraw9"); // not a controller interface: never opened
    EXPECT_FALSE(hid.CheckPresent());
    EXPECT_EQ(hid.LastOpenFailure().reason, EHidOpenFailure::NotFound);
}

// Open() works on the path that a presence check found, so SetUp runs one first. That check leaves
// its own entry in hidapi.opened, and tests that count opens must allow for it.
class COpenTest : public testing::Test {
protected:
    void SetUp() override
    {
        hidapi.interfaces = {Interface("/dev/hidraw0", OTHER_VENDOR, 1), Controller("/dev/hidraw1")};
        ASSERT_TRUE(hid.CheckPresent());
    }

    // The order matters: `hid` keeps using the fake, so it is built after it and destroyed before
    // it. A handle closed by the destructor still writes to the fake's counters.
    CFakeHidapi hidapi;
    CHidapiConnection hid{hidapi};
};

// What counts is the number of handles held at once, not the number of opens: a second Open() may
// close and reopen, but must end with one handle.
TEST_F(COpenTest, OpenTwiceLeavesOneHandleAndSetsTheOpenTimeout)
{
    // SetUp has already run a presence check, so this also shows that probing leaves the time-out
    // at 10. It becomes 200 once Open() succeeds.
    EXPECT_EQ(hid.Timeout(), 10u) << "the time-out before the connection is opened";
    ASSERT_TRUE(hid.Open());
    ASSERT_TRUE(hid.Open());
    EXPECT_EQ(hidapi.openHandles, 1);
    EXPECT_EQ(hidapi.opened.back(), "/dev/hidraw1");
    EXPECT_TRUE(hid.IsOpen());
    EXPECT_EQ(hid.Timeout(), 200u) << "the read time-out once open";
    EXPECT_EQ(hid.LastOpenFailure().reason, EHidOpenFailure::None);
}

TEST_F(COpenTest, PresenceCheckWhileOpenNeedsNoSecondHandle)
{
    // From here the fake answers any open with EBUSY while a handle exists, so a check that probed
    // with a second handle would report the controller missing.
    hidapi.exclusive = true;
    ASSERT_TRUE(hid.Open());

    EXPECT_TRUE(hid.CheckPresent());
    EXPECT_EQ(hidapi.openHandles, 1);
    EXPECT_TRUE(hid.IsOpen());

    // Presence is decided by the listing; the open handle alone is no proof.
    hidapi.interfaces.clear();
    EXPECT_FALSE(hid.CheckPresent()) << "an open handle does not make a removed controller present";
}

TEST_F(COpenTest, OpenAfterTheControllerVanishedFailsAndKeepsThePath)
{
    ASSERT_TRUE(hid.Open());
    hidapi.interfaces.clear();

    // Open() looks at the listing again even when a handle is already held, and gives that handle
    // up when the path is gone.
    EXPECT_FALSE(hid.Open());
    EXPECT_EQ(hid.DevicePath(), "/dev/hidraw1");
    EXPECT_EQ(hidapi.openHandles, 0) << "the earlier opening must be closed";
    EXPECT_FALSE(hid.IsOpen());
    EXPECT_EQ(hid.LastOpenFailure().reason, EHidOpenFailure::NotFound);
    // Unlike a search that finds nothing, which leaves the failure path empty, a failed Open()
    // names the path it was asked to open.
    EXPECT_EQ(hid.LastOpenFailure().path, "/dev/hidraw1");
}

// The fake would grant this open, because the path is listed; only the connection's own look at
// the identifiers can stop it.
TEST_F(COpenTest, OpenRefusesAPathNowNamingAnotherDevice)
{
    // Unplugged, and a keyboard got the controller's hidraw node.
    hidapi.interfaces = {Interface("/dev/hidraw1", OTHER_VENDOR, 0xc31c)};
    // Taken after SetUp, whose presence check opened the controller once; comparing with zero
    // would fail.
    const size_t opensBefore = hidapi.opened.size();

    EXPECT_FALSE(hid.Open());
    EXPECT_EQ(hidapi.opened.size(), opensBefore) << "opened a foreign device";
    EXPECT_EQ(hid.LastOpenFailure().reason, EHidOpenFailure::NotFound);
}

TEST_F(COpenTest, OpenWithoutPermissionSaysSo)
{
    // Set after SetUp, so the presence check succeeded and the refusal meets Open() itself, as
    // when access is lost between the two calls.
    hidapi.openErrors["/dev/hidraw1"] = EACCES;

    EXPECT_FALSE(hid.Open());
    EXPECT_FALSE(hid.IsOpen());
    EXPECT_EQ(hid.LastOpenFailure().reason, EHidOpenFailure::NoPermission);
    EXPECT_EQ(hid.LastOpenFailure().path, "/dev/hidraw1");
    // The text is the fake's errorText, passed through for the user to read.
    EXPECT_EQ(hid.LastOpenFailure().message, "Permission denied");
    EXPECT_EQ(hid.Timeout(), 10u) << "the time-out before the connection is opened";
}

// The controller is listed, but no search has stored a path; Open() does not start a search of its
// own.
TEST(Hid, OpenBeforeAnySearchOpensNothing)
{
    CFakeHidapi hidapi;
    hidapi.interfaces = {Controller("/dev/hidraw1")};
    CHidapiConnection hid(hidapi);

    EXPECT_FALSE(hid.Open());
    EXPECT_TRUE(hidapi.opened.empty());
    EXPECT_EQ(hid.LastOpenFailure().reason, EHidOpenFailure::NotFound);
}

TEST(Hid, DestructorClosesTheConnection)
{
    CFakeHidapi hidapi;
    hidapi.interfaces = {Controller("/dev/hidraw1")};
    {
        // The inner scope ends the connection while the fake lives on, so the handle count can be
        // read afterwards.
        CHidapiConnection hid(hidapi);
        ASSERT_TRUE(hid.CheckPresent());
        ASSERT_TRUE(hid.Open());
        ASSERT_EQ(hidapi.openHandles, 1);
    }
    EXPECT_EQ(hidapi.openHandles, 0);
}

// Several errno values lead to one reason: EACCES and EPERM both mean no permission, and ENOENT,
// ENODEV and ENXIO all mean that the device is not there. A failure without an errno, given as 0,
// falls under Other and is not taken for success.
TEST(Hid, OpenErrorsAreSortedForTheUser)
{
    const std::pair<int, EHidOpenFailure> cases[] = {
        {EACCES, EHidOpenFailure::NoPermission}, {EPERM, EHidOpenFailure::NoPermission},
        {ENOENT, EHidOpenFailure::NotFound},     {ENODEV, EHidOpenFailure::NotFound},
        {ENXIO, EHidOpenFailure::NotFound},      {EIO, EHidOpenFailure::Other},
        {EBUSY, EHidOpenFailure::Busy},          {0, EHidOpenFailure::Other},
    };
    for (const auto& [errorNumber, reason] : cases)
        EXPECT_EQ(ClassifyOpenError(errorNumber), reason) << "errno " << errorNumber;
}

// Five entries give two controllers: the repeated hidraw3 counts once, and the two entries with
// only one matching identifier drop out.
TEST(ControllerEnumeration, ListsEveryControllerInterfaceOnceInOrder)
{
    CFakeHidapi hidapi;
    hid_interface_info second = Controller("/dev/hidraw6");
    // A serial and an interface number on one entry show that the listing carries these fields
    // along and does not return bare paths.
    second.serialNumber = "B-2";
    second.interfaceNumber = 0;
    hidapi.interfaces = {Controller("/dev/hidraw3"), Interface("/dev/hidraw4", OTHER_VENDOR, CONTROLLER_PRODUCT),
                         Controller("/dev/hidraw3"), second,
                         Interface("/dev/hidraw7", CONTROLLER_VENDOR, OTHER_PRODUCT)};

    const std::vector<hid_interface_info> controllers = EnumerateControllers(hidapi);

    // Fatal, since the lines after it index both elements.
    ASSERT_EQ(controllers.size(), 2u);
    EXPECT_EQ(controllers[0].path, "/dev/hidraw3");
    EXPECT_EQ(controllers[1].path, "/dev/hidraw6");
    EXPECT_EQ(controllers[1].serialNumber, "B-2");
    EXPECT_EQ(controllers[1].interfaceNumber, 0);
    EXPECT_TRUE(hidapi.opened.empty()) << "listing opens nothing";
}

// The probe does open the device, as the count of one shows, but holds no handle when it returns.
// Its result uses the same reasons as the connection: None, NoPermission with path and message, or
// NotFound for a path that is not listed.
TEST(ControllerEnumeration, ProbeOpenClosesAtOnceAndNamesTheFailure)
{
    CFakeHidapi hidapi;
    hidapi.interfaces = {Controller("/dev/hidraw1"), Controller("/dev/hidraw2")};
    hidapi.openErrors["/dev/hidraw2"] = EACCES;

    EXPECT_EQ(ProbeOpen(hidapi, "/dev/hidraw1").reason, EHidOpenFailure::None);
    EXPECT_EQ(hidapi.opened.size(), 1u);
    EXPECT_EQ(hidapi.openHandles, 0);

    const hid_open_failure refused = ProbeOpen(hidapi, "/dev/hidraw2");
    EXPECT_EQ(refused.reason, EHidOpenFailure::NoPermission);
    EXPECT_EQ(refused.path, "/dev/hidraw2");
    EXPECT_EQ(refused.message, "Permission denied");
    EXPECT_EQ(ProbeOpen(hidapi, "/dev/hidraw9").reason, EHidOpenFailure::NotFound);
}

} // namespace

} // namespace tavisk

// `tavisk-update list` and the choice of controller over a scripted hidapi: controllers are
// counted by device, however many interfaces each shows.
#include "cli/devices/DeviceChoice.h"
#include "cli/commands/ListCommand.h"
#include "hid/hidapi/ControllerEnumeration.h"
#include "tests/hid/FakeHidapi.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <sstream>

namespace tavisk {

namespace {

hid_interface_info ControllerInterface(std::string path, std::string device, uint16_t usagePage = 0)
{
    hid_interface_info info = Interface(std::move(path), CONTROLLER_VENDOR, CONTROLLER_PRODUCT);
    info.devicePath = std::move(device);
    info.usagePage = usagePage;
    return info;
}

hid_interface_info WithSerial(hid_interface_info info, std::string serial)
{
    info.serialNumber = std::move(serial);
    return info;
}

const std::string USB_A = "/sys/devices/usb1/1-2";
const std::string USB_B = "/sys/devices/usb1/1-3";

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

struct attached_case {
    const char* name;
    std::vector<hid_interface_info> interfaces;
    std::vector<std::string> listedPaths; // one per controller, in order
    bool refusedAsSeveral;                // a flash without --path is refused
};

class CAttachedControllers : public testing::TestWithParam<attached_case> {};

TEST_P(CAttachedControllers, AreListedAndCountedOncePerDevice)
{
    const attached_case& c = GetParam();
    CFakeHidapi hidapi;
    hidapi.interfaces = c.interfaces;
    CVirtualClock clock;
    std::ostringstream out;
    std::ostringstream err;

    RunList(device_options{}, clock, out, err, hidapi);

    std::vector<std::string> listed;
    for (const std::string& line : Lines(out.str()))
        listed.push_back(line.substr(0, line.find("  ")));
    if (c.listedPaths.empty())
        EXPECT_EQ(listed.size(), 1u) << "the no-controller advice";
    else
        EXPECT_EQ(listed, c.listedPaths);

    std::string error;
    std::optional<device_choice> choice = ChooseDevice(device_options{}, clock, error, hidapi);
    ASSERT_TRUE(choice);
    std::string message;
    const std::optional<EExitCode> refused = choice->confirmController(message);
    EXPECT_EQ(refused.has_value(), c.refusedAsSeveral) << message;
    if (c.refusedAsSeveral) {
        EXPECT_EQ(*refused, EExitCode::SeveralControllers);
        EXPECT_EQ(message.rfind(std::to_string(c.listedPaths.size()) + " controllers are attached", 0), 0u) << message;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cli, CAttachedControllers,
    testing::Values(
        attached_case{"None", {}, {}, false},
        attached_case{"OneControllerWithTwoInterfaces",
                      {ControllerInterface("/dev/hidraw1", USB_A), ControllerInterface("/dev/hidraw2", USB_A)},
                      {"/dev/hidraw1"},
                      false},
        attached_case{"OneControllerWithAGamepadCollectionFirst",
                      {ControllerInterface("/dev/hidraw1", USB_A, 0x01), ControllerInterface("/dev/hidraw2", USB_A, 0xFF00)},
                      {"/dev/hidraw2"},
                      false},
        attached_case{"TwoInterfacesOfOneControllerAndAnotherController",
                      {ControllerInterface("/dev/hidraw1", USB_A), ControllerInterface("/dev/hidraw2", USB_A),
                       Interface("/dev/hidraw3", 0x046d, 0xc31c), ControllerInterface("/dev/hidraw4", USB_B)},
                      {"/dev/hidraw1", "/dev/hidraw4"},
                      true}),
    [](const testing::TestParamInfo<attached_case>& row) { return std::string(row.param.name); });

// A controller that is there but cannot be opened: the message names the path and the way
// out, once (the rule's commands follow the sentence that asks for them, without repeating it).
TEST(OpenFailureHint, SaysWhyTheControllerCouldNotBeOpenedAndWhatToDo)
{
    const struct {
        int openError;
        node_holder holder; // who holds the controller's lock, as the system tells it
        std::vector<std::string> says;
        std::vector<std::string> never;
    } cases[] = {
        {EACCES,
         {},
         {"/dev/hidraw1, but this user may not open it", "sudo install -m 644", "sudo udevadm trigger"},
         {"reconnect the controller", "Close other programs"}},
        {EIO, {}, {"The controller at /dev/hidraw1 could not be opened", "Close other programs"}, {"sudo"}},
        {EBUSY,
         {4242, "tavisk-update"},
         {"The controller at /dev/hidraw1 is in use by another tavisk-update (process 4242).", "one updater at a time"},
         {"sudo", "could not be opened"}},
        {EBUSY, {77, "hidtool"}, {"is in use by hidtool (process 77).", "let that one finish"}, {"sudo"}},
        {EBUSY, {}, {"is in use by another program.", "let that one finish"}, {"sudo", "process"}},
    };
    for (const auto& c : cases) {
        CFakeHidapi hidapi;
        hidapi.interfaces = {ControllerInterface("/dev/hidraw1", USB_A)};
        hidapi.openErrors["/dev/hidraw1"] = c.openError;
        hidapi.holders["/dev/hidraw1"] = c.holder;
        hidapi.errorText = std::strerror(c.openError);
        CVirtualClock clock;
        std::string error;
        std::optional<device_choice> choice = ChooseDevice(device_options{}, clock, error, hidapi);
        ASSERT_TRUE(choice) << error;
        EXPECT_FALSE(choice->connection->CheckPresent());
        const std::string hint = choice->openFailureHint();
        for (const std::string& words : c.says)
            EXPECT_NE(hint.find(words), std::string::npos) << c.openError << ": " << hint;
        for (const std::string& words : c.never)
            EXPECT_EQ(hint.find(words), std::string::npos) << c.openError << ": " << hint;
    }
}

// Several USB controllers: each listed with its path and the serial number the library gives,
// none when it gives none, as text and as one JSON event each.
TEST(ListCommand, ShowsEachControllersPathAndSerial)
{
    CFakeHidapi hidapi;
    hidapi.interfaces = {ControllerInterface("/dev/hidraw1", USB_A), ControllerInterface("/dev/hidraw4", USB_B),
                         ControllerInterface("/dev/hidraw7", "/sys/devices/usb1/1-4")};
    hidapi.interfaces[0].serialNumber = "TV-0001";
    hidapi.interfaces[2].serialNumber = "TV-0003";
    hidapi.openErrors["/dev/hidraw7"] = EACCES;
    CVirtualClock clock;

    std::ostringstream text;
    std::ostringstream err;
    RunList(device_options{}, clock, text, err, hidapi);
    const std::vector<std::string> lines = Lines(text.str());
    ASSERT_EQ(lines.size(), 3u) << text.str();
    EXPECT_EQ(lines[0].rfind("/dev/hidraw1  ", 0), 0u);
    EXPECT_NE(lines[0].find("  serial TV-0001"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1].find("serial"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("no permission"), std::string::npos) << lines[2];
    EXPECT_NE(lines[2].find("  serial TV-0003"), std::string::npos) << lines[2];

    std::ostringstream json;
    const EExitCode code = RunList(device_options{}, clock, json, err, hidapi, true);
    std::vector<nlohmann::json> events;
    for (const std::string& line : Lines(json.str()))
        events.push_back(nlohmann::json::parse(line));
    ASSERT_EQ(events.size(), 4u) << json.str();
    const struct {
        const char* path;
        const char* serial; // nullptr: none given
        const char* status;
    } expected[] = {{"/dev/hidraw1", "TV-0001", "not-supported"},
                    {"/dev/hidraw4", nullptr, "not-supported"},
                    {"/dev/hidraw7", "TV-0003", "cannot-open"}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(events[i]["event"], "controller");
        EXPECT_EQ(events[i]["path"], expected[i].path);
        EXPECT_EQ(events[i]["status"], expected[i].status) << events[i].dump();
        if (expected[i].serial != nullptr)
            EXPECT_EQ(events[i]["serial"], expected[i].serial);
        else
            EXPECT_FALSE(events[i].contains("serial"));
    }
    EXPECT_EQ(events[3]["event"], "result");
    EXPECT_EQ(events[3]["exitCode"], ToInt(code));
    EXPECT_EQ(code, EExitCode::NotIdentified);
}

// --all updates every controller at once: it must know which interfaces are one controller.
TEST(AllControllers, RefusesWhereTheSystemDoesNotTellControllersApart)
{
    const struct {
        const char* name;
        std::vector<hid_interface_info> interfaces;
        std::optional<std::vector<std::string>> paths;
    } cases[] = {
        {"two interfaces of one USB device", {ControllerInterface("/dev/hidraw1", USB_A), ControllerInterface("/dev/hidraw2", USB_A)},
         std::vector<std::string>{"/dev/hidraw1"}},
        {"two USB devices", {ControllerInterface("/dev/hidraw1", USB_A), ControllerInterface("/dev/hidraw2", USB_B)},
         std::vector<std::string>{"/dev/hidraw1", "/dev/hidraw2"}},
        {"one interface, no USB device told", {ControllerInterface("DevSrvsID:10", "")},
         std::vector<std::string>{"DevSrvsID:10"}},
        {"two interfaces, no USB device told", {ControllerInterface("DevSrvsID:10", ""), ControllerInterface("DevSrvsID:11", "")},
         std::nullopt},
        {"two interfaces, one serial, no USB device told",
         {WithSerial(ControllerInterface("DevSrvsID:10", ""), "TV-0001"),
          WithSerial(ControllerInterface("DevSrvsID:11", ""), "TV-0001")},
         std::nullopt},
        {"none", {}, std::vector<std::string>{}},
    };
    for (const auto& c : cases) {
        CFakeHidapi hidapi;
        hidapi.interfaces = c.interfaces;
        std::string why;
        const std::optional<std::vector<std::string>> paths = AllControllerPaths(hidapi, why);
        EXPECT_EQ(paths, c.paths) << c.name;
        if (!c.paths) {
            EXPECT_NE(why.find("2 controller interfaces are attached"), std::string::npos) << c.name << ": " << why;
            EXPECT_NE(why.find("--path"), std::string::npos) << c.name << ": " << why;
        }
    }
}

// A second updater, `list` included, never opens a controller another one holds: it says who.
TEST(ListCommand, AControllerInUseIsListedWithWhoHasIt)
{
    CFakeHidapi hidapi;
    hidapi.interfaces = {ControllerInterface("/dev/hidraw1", USB_A)};
    hidapi.openErrors["/dev/hidraw1"] = EBUSY;
    hidapi.holders["/dev/hidraw1"] = {4242, "tavisk-update"};
    CVirtualClock clock;
    std::ostringstream text;
    std::ostringstream err;
    EXPECT_EQ(RunList(device_options{}, clock, text, err, hidapi), EExitCode::NoController);
    EXPECT_EQ(text.str().rfind("/dev/hidraw1  in use by tavisk-update (process 4242)\n", 0), 0u) << text.str();
    EXPECT_TRUE(hidapi.opened.empty());

    std::ostringstream json;
    RunList(device_options{}, clock, json, err, hidapi, true);
    const nlohmann::json event = nlohmann::json::parse(Lines(json.str()).front());
    EXPECT_EQ(event["status"], "cannot-open");
    EXPECT_EQ(event["description"], "in use by tavisk-update (process 4242)");
}

TEST(ListCommand, NoControllerIsAResultEventToo)
{
    CFakeHidapi hidapi;
    CVirtualClock clock;
    std::ostringstream json;
    std::ostringstream err;
    EXPECT_EQ(RunList(device_options{}, clock, json, err, hidapi, true), EExitCode::NoController);
    const nlohmann::json result = nlohmann::json::parse(json.str());
    EXPECT_EQ(result["event"], "result");
    EXPECT_EQ(result["exitCode"], 4);
    EXPECT_EQ(result["outcome"], "no-controller");
    EXPECT_NE(result["message"].get<std::string>().find("hold LB + RB"), std::string::npos);
}

} // namespace

} // namespace tavisk

// One controller, one updater: a second `tavisk-update flash` at a controller that another
// updater holds is told the controller is busy, at once and with its own exit code, and sends it
// nothing, whichever way it reaches the controller (another HID node of the same USB device, the
// emulator link).
#include "cli/commands/FlashCommand.h"
#include "cli/devices/DeviceChoice.h"
#include "fixtures/MemoryImage.h"
#include "fixtures/TempDir.h"
#include "hid/hidapi/ControllerEnumeration.h"
#include "hid/hidapi/HidapiConnection.h"
#include "hid/tcp/EmulatorLink.h"
#include "protocol/ControllerSession.h"
#include "protocol/FrameLayout.h"
#include "fixtures/ServingEmulator.h"
#include "sim/VirtualController.h"
#include "tests/hid/FakeHidapi.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

namespace tavisk {

namespace {

// The USB device both nodes belong to, as sysfs names it.
const std::string USB_DEVICE = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2";
// Two HID interfaces of one controller, each with the controller's identifiers.
constexpr const char* FIRST_NODE = "/dev/hidraw3";
constexpr const char* SECOND_NODE = "/dev/hidraw4";

hid_interface_info Node(const char* path)
{
    hid_interface_info info = Interface(path, CONTROLLER_VENDOR, CONTROLLER_PRODUCT);
    info.devicePath = USB_DEVICE;
    return info;
}

struct flash_rig {
    flash_rig()
    {
        request.image = dir.Path() / "firmware.dat";
        const std::vector<uint8_t> image = MakeImageBytes(8192);
        std::ofstream(request.image, std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
        request.logFile = dir.Path() / "1.txt";
        request.progress = EProgressStyle::Quiet;
    }

    EExitCode Run(const device_options& options, IHidapi& hidapi)
    {
        std::string error;
        std::optional<device_choice> choice = ChooseDevice(options, clock, error, hidapi);
        if (!choice) {
            ADD_FAILURE() << error;
            return EExitCode::Usage;
        }
        flash_services services{*choice->connection, clock, language, out, err};
        services.openFailureHint = choice->openFailureHint;
        services.confirmController = choice->confirmController;
        services.absenceReason = choice->absenceReason;
        return RunFlash(request, services);
    }

    CTempDir dir{"one-updater"};
    CVirtualClock clock;
    CFixedLanguage language{0x0409};
    flash_request request;
    std::ostringstream out;
    std::ostringstream err;
};

// The first updater holds one node of the controller; the second comes by whichever node, with
// or without --wait, with or without JSON.
TEST(OneUpdater, ASecondUpdaterAtAnotherNodeOfTheSameControllerIsToldItIsBusy)
{
    const struct {
        const char* name;
        const char* path; // --path of the second updater; empty: the one attached
        bool wait;
        bool json;
    } cases[] = {
        {"the other node by --path", SECOND_NODE, false, false},
        {"whichever node opens", "", false, false},
        {"the other node, waiting", SECOND_NODE, true, false},
        {"the held node itself, waiting", FIRST_NODE, true, false},
        {"the other node, in JSON", SECOND_NODE, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CFakeHidapi hidapi;
        hidapi.interfaces = {Node(FIRST_NODE), Node(SECOND_NODE)};
        CHidapiConnection first(hidapi);
        first.RequirePath(FIRST_NODE);
        ASSERT_TRUE(first.CheckPresent());
        ASSERT_TRUE(first.Open());

        const size_t opensBefore = hidapi.opened.size();
        flash_rig rig;
        rig.request.wait = c.wait;
        rig.request.json = c.json;
        device_options options;
        options.path = c.path;
        EXPECT_EQ(rig.Run(options, hidapi), EExitCode::ControllerBusy);
        EXPECT_TRUE(hidapi.writes.empty()) << "the second updater sent the controller a report";
        EXPECT_EQ(hidapi.opened.size(), opensBefore) << "the second updater opened a node of the held controller";
        EXPECT_LT(rig.clock.NowMs(), 1000u) << "told at once, not after a wait";
        const std::string err = rig.err.str();
        EXPECT_NE(err.find("is busy: another updater holds it."), std::string::npos) << err;
        EXPECT_NE(err.find("Nothing was sent to the controller."), std::string::npos) << err;
        if (c.json) {
            const std::string out = rig.out.str();
            EXPECT_NE(out.find("\"outcome\":\"controller-busy\""), std::string::npos) << out;
            EXPECT_NE(out.find("\"exitCode\":16"), std::string::npos) << out;
        }
    }
}

// Once the first updater has let go, the same second updater goes ahead.
TEST(OneUpdater, TheControllerIsFreeAgainOnceTheFirstUpdaterLetsGo)
{
    CFakeHidapi hidapi;
    hidapi.interfaces = {Node(FIRST_NODE), Node(SECOND_NODE)};
    {
        CHidapiConnection first(hidapi);
        first.RequirePath(FIRST_NODE);
        ASSERT_TRUE(first.CheckPresent());
        ASSERT_TRUE(first.Open());
    }
    CHidapiConnection second(hidapi);
    second.RequirePath(SECOND_NODE);
    ASSERT_TRUE(second.CheckPresent());
    EXPECT_TRUE(second.Open());
    EXPECT_FALSE(second.ControllerBusy());
    ASSERT_FALSE(hidapi.lockRequests.empty());
    EXPECT_EQ(hidapi.lockRequests.back(), (std::vector<std::string>{SECOND_NODE, FIRST_NODE}))
        << "an open locks every node of the device";
}

// A virtual clock that several threads may read: the server's only looks at it.
class CStillClock : public IClock {
public:
    void Sleep(uint32_t) override {}
    uint64_t NowMs() const override { return 0; }
};

// tavisk-emulator's server in this process: the first updater's session is alive (its idle
// clock stands still), and a second tavisk-update at the same address is refused.
TEST(OneUpdater, ASecondUpdaterAtOneEmulatorIsToldItIsBusy)
{
    for (const bool json : {false, true}) {
        SCOPED_TRACE(json ? "JSON" : "text");
        CVirtualController controller;
        CStillClock idleClock;
        CServingEmulator server(controller, &idleClock);
        ASSERT_TRUE(server.Start());

        CEmulatorLink first({"127.0.0.1", server.Port()});
        CVirtualClock firstClock;
        CMemoryLog firstLog;
        CControllerSession firstSession(first, firstClock, firstLog);
        ASSERT_TRUE(first.Open());
        first.SetTimeout(5000); // a bound only: the answer comes when the server gets to it
        uint16_t type = 0;
        ASSERT_TRUE(firstSession.QueryControllerType(type));

        flash_rig rig;
        rig.request.json = json;
        device_options options;
        options.device = "tcp:127.0.0.1:" + std::to_string(server.Port());
        CFakeHidapi unused;
        EXPECT_EQ(rig.Run(options, unused), EExitCode::ControllerBusy);
        const std::string err = rig.err.str();
        EXPECT_NE(err.find("the controller at " + options.device + " is busy: another updater holds it."),
                  std::string::npos)
            << err;
        if (json) {
            EXPECT_NE(rig.out.str().find("\"outcome\":\"controller-busy\""), std::string::npos) << rig.out.str();
        }

        EXPECT_TRUE(firstSession.QueryControllerType(type)) << "the first session goes on";
        server.Stop();
        EXPECT_EQ(controller.TotalRequests(), 2u) << "the second updater reached the controller";
        EXPECT_EQ(server.Server().Sessions(), 1u);
    }
}

} // namespace

} // namespace tavisk

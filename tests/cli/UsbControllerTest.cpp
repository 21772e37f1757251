// `tavisk-update flash` against a controller behind the scripted hidapi library, as the command
// line chooses and opens a USB controller: what a real system does to the reads and opens
// (a signal cutting a read short, udev's access coming late or never) and what the user is told.
#include "cli/devices/DeviceChoice.h"
#include "cli/commands/FlashCommand.h"
#include "cli/commands/SeveralControllers.h"
#include "fixtures/MemoryImage.h"
#include "fixtures/TempDir.h"
#include "hid/hidapi/ControllerEnumeration.h"
#include "protocol/FrameLayout.h"
#include "sim/VirtualController.h"
#include "tests/hid/FakeHidapi.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace tavisk {

namespace {

namespace fs = std::filesystem;

constexpr const char* CONTROLLER_PATH = "/dev/hidraw3";

// Counts the occurrences of `part` in `text`.
size_t Count(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

// A virtual controller behind the scripted library: every report written reaches it, and its
// answers wait as the library's next reads (report ID 0 stripped, as hidapi hands them over).
struct CUsbRig {
    CUsbRig()
    {
        hidapi.clock = &clock;
        hidapi.interfaces = {Interface(CONTROLLER_PATH, CONTROLLER_VENDOR, CONTROLLER_PRODUCT)};
        hidapi.onWrite = [this](const std::vector<uint8_t>& report) {
            const std::vector<input_report> answers = controller.HandleOutputReport(report);
            // Ctrl-C while the library waits for this request's answer.
            if (signalCommand != 0 && !signalled && controller.CommandCount(signalCommand) == signalOccurrence) {
                signalled = true;
                interrupted = true;
                hidapi.reads.push_back({-1, {}, EINTR, 30});
            }
            for (const input_report& answer : answers) {
                if (answer[0] == 0)
                    hidapi.reads.push_back({64, {answer.begin() + 1, answer.end()}, 0, 1});
                else
                    hidapi.reads.push_back({65, {answer.begin(), answer.end()}, 0, 1});
            }
        };
        request.image = dir.Path() / "firmware.dat";
        const std::vector<uint8_t> image = MakeImageBytes(16384);
        std::ofstream(request.image, std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
        request.logFile = dir.Path() / "1.txt";
        request.progress = EProgressStyle::Quiet;
    }

    // As tavisk-update does it: the USB connection ChooseDevice makes, with its hints.
    EExitCode Run()
    {
        std::string error;
        std::optional<device_choice> choice = ChooseDevice({}, clock, error, hidapi);
        if (!choice) {
            ADD_FAILURE() << error;
            return EExitCode::Usage;
        }
        flash_services services{*choice->connection, clock, language, out, err};
        services.interrupted = &interrupted;
        services.openFailureHint = choice->openFailureHint;
        services.confirmController = choice->confirmController;
        return RunFlash(request, services);
    }

    CTempDir dir{"usb"};
    CVirtualClock clock;
    CFixedLanguage language{0x0409};
    CFakeHidapi hidapi;
    CVirtualController controller;
    flash_request request;
    std::ostringstream out;
    std::ostringstream err;
    std::atomic<bool> interrupted{false};
    uint16_t signalCommand = 0;
    uint32_t signalOccurrence = 0;
    bool signalled = false;
};

// With one controller the update runs on the main thread, where Ctrl-C interrupts the wait inside
// the library's read. The exchange in flight still gets its answer; the update then stops as
// Ctrl-C asks, and is not reported as a controller that failed to answer. Once the head is
// committed, the update finishes instead (its end is sent) and says that the stop came too late.
TEST(UsbController, CtrlCDuringAReadThatWaitsOnceStopsTheUpdateAsInterrupted)
{
    const struct {
        const char* name;
        uint16_t command;
        uint32_t occurrence;
        uint32_t beforeCommit; // save-head requests that reach the controller
        EExitCode exitCode;
        uint32_t ends; // end-of-update requests
        const char* says;
    } cases[] = {
        {"reading the flash layout", CMD_FLASH_INFO, 1, 0, EExitCode::Interrupted, 0, "interrupted"},
        {"reading back a block's checksum", CMD_BLOCK_CRC, 1, 0, EExitCode::Interrupted, 0, "interrupted"},
        {"committing the head", CMD_SAVE_HEAD, 1, 1, EExitCode::Success, 1,
         "after the new firmware was committed and checked: the update was finished"},
    };
    for (const auto& c : cases) {
        CUsbRig rig;
        rig.signalCommand = c.command;
        rig.signalOccurrence = c.occurrence;
        EXPECT_EQ(rig.Run(), c.exitCode) << c.name << ": " << rig.err.str();
        EXPECT_TRUE(rig.signalled) << c.name;
        EXPECT_EQ(rig.controller.CommandCount(c.command), c.occurrence) << c.name << ": asked once";
        EXPECT_EQ(rig.controller.CommandCount(CMD_SAVE_HEAD), c.beforeCommit) << c.name;
        EXPECT_EQ(rig.controller.CommandCount(CMD_END_UPDATE), c.ends) << c.name;
        EXPECT_NE(rig.err.str().find(c.says), std::string::npos) << c.name << ": " << rig.err.str();
        EXPECT_EQ(rig.err.str().find("Unplug"), std::string::npos) << c.name << ": no replug advice";
    }
}

TEST(UsbController, WithoutCtrlCTheSameUpdateSucceeds)
{
    CUsbRig rig;
    EXPECT_EQ(rig.Run(), EExitCode::Success) << rig.err.str();
    EXPECT_TRUE(rig.controller.UpdateEnded());
}

// udev gives the user access a moment after the node appears; a missing rule never does.
TEST(UsbController, WaitingTellsOfARefusalThatLastsAndGoesOnWaiting)
{
    CUsbRig rig;
    rig.hidapi.openErrors[CONTROLLER_PATH] = EACCES;
    rig.request.wait = true;
    // Ctrl-C ends the wait once it has gone on well past the grace.
    rig.hidapi.onOpen = [&rig](const std::string&) {
        if (rig.clock.NowMs() >= 4 * OPEN_REFUSAL_GRACE_MS)
            rig.interrupted = true;
    };
    EXPECT_EQ(rig.Run(), EExitCode::Interrupted);
    const std::string err = rig.err.str();
    EXPECT_EQ(Count(err, "this user may not open it"), 1u) << "told once, not at every look: " << err;
    EXPECT_NE(err.find("70-tavisk-controller.rules"), std::string::npos) << err;
    EXPECT_NE(err.find("Still waiting"), std::string::npos) << err;
    EXPECT_NE(err.find("stopped while waiting"), std::string::npos) << err;
    EXPECT_EQ(rig.controller.TotalRequests(), 0u);
}

TEST(UsbController, ARefusalThatClearsAfterALookIsNeverReported)
{
    CUsbRig rig;
    rig.hidapi.openErrors[CONTROLLER_PATH] = EACCES;
    rig.request.wait = true;
    rig.request.waitLimitMs = 30000;
    int opens = 0;
    rig.hidapi.onOpen = [&](const std::string&) {
        if (++opens == 3) // udev's access arrives between two looks
            rig.hidapi.openErrors.clear();
    };
    EXPECT_EQ(rig.Run(), EExitCode::Success) << rig.err.str();
    EXPECT_EQ(rig.err.str(), "");
    EXPECT_TRUE(rig.controller.UpdateEnded());
}

TEST(UsbController, TheTimeOutOfAWaitNamesARefusalAndTheRule)
{
    const struct {
        const char* name;
        uint64_t limitMs;
        size_t told; // how often the refusal is described
    } cases[] = {
        {"a limit within the grace", 1000, 1},
        {"a limit past the grace", 10000, 2},
    };
    for (const auto& c : cases) {
        CUsbRig rig;
        rig.hidapi.openErrors[CONTROLLER_PATH] = EACCES;
        rig.request.wait = true;
        rig.request.waitLimitMs = c.limitMs;
        EXPECT_EQ(rig.Run(), EExitCode::NoController) << c.name;
        const std::string err = rig.err.str();
        EXPECT_NE(err.find("attached but could not be opened within"), std::string::npos) << c.name << ": " << err;
        EXPECT_EQ(err.find("no controller in update mode appeared"), std::string::npos) << c.name << ": " << err;
        EXPECT_EQ(Count(err, "this user may not open it"), c.told) << c.name << ": " << err;
        EXPECT_NE(err.find("sudo udevadm control --reload-rules"), std::string::npos) << c.name << ": " << err;
    }
}

// Without --wait a refusal is told at once, and never as "no controller"; a controller that
// another updater holds is busy, with its own exit code.
TEST(UsbController, AControllerThatCannotBeOpenedIsNotCalledAbsent)
{
    const struct {
        int openError;
        node_holder holder;
        EExitCode exitCode;
        std::string headline;
        std::string says;
    } cases[] = {
        {EACCES, {}, EExitCode::NoController, "the controller is attached but could not be opened.",
         "this user may not open it"},
        {EBUSY, {4242, "tavisk-update"}, EExitCode::ControllerBusy,
         "the controller is busy: another updater holds it.",
         "The controller at /dev/hidraw3 is in use by another tavisk-update (process 4242)."},
    };
    for (const auto& c : cases) {
        CUsbRig rig;
        rig.hidapi.openErrors[CONTROLLER_PATH] = c.openError;
        rig.hidapi.holders[CONTROLLER_PATH] = c.holder;
        EXPECT_EQ(rig.Run(), c.exitCode) << c.says;
        const std::string err = rig.err.str();
        EXPECT_NE(err.find(c.headline), std::string::npos) << err;
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
        EXPECT_EQ(err.find("no controller in update mode was found"), std::string::npos) << err;
        EXPECT_EQ(rig.controller.TotalRequests(), 0u);
    }
}

TEST(UsbController, SeveralControllersNameTheOneThatCannotBeOpened)
{
    CUsbRig rig;
    rig.hidapi.interfaces.push_back(Interface("/dev/hidraw4", CONTROLLER_VENDOR, CONTROLLER_PRODUCT));
    rig.hidapi.interfaces[1].serialNumber = "second";
    rig.hidapi.openErrors["/dev/hidraw4"] = EACCES;
    std::vector<flash_target> targets;
    for (const char* path : {CONTROLLER_PATH, "/dev/hidraw4"}) {
        auto clock = std::make_shared<CVirtualClock>();
        device_options one;
        one.path = path;
        std::string error;
        std::optional<device_choice> choice = ChooseDevice(one, *clock, error, rig.hidapi);
        ASSERT_TRUE(choice) << error;
        targets.push_back({path, choice->keepAlive, std::move(choice->connection), clock, choice->absenceReason,
                           choice->openFailureHint});
    }
    rig.request.logFile.clear();
    rig.request.logDirectory = rig.dir.Path() / "logs";
    several_services services{rig.language, rig.out, rig.err};
    std::vector<target_outcome> outcomes;
    EXPECT_EQ(RunFlashSeveral(rig.request, targets, services, &outcomes), EExitCode::SomeFailed);
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_EQ(outcomes[0].code, EExitCode::Success) << rig.err.str();
    EXPECT_EQ(outcomes[1].code, EExitCode::NoController);
    const std::string err = rig.err.str();
    EXPECT_NE(err.find("/dev/hidraw4: The controller is attached at /dev/hidraw4, but this user may not open it"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("70-tavisk-controller.rules"), std::string::npos) << err;
}

} // namespace

} // namespace tavisk

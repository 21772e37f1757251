#include "cli/ListCommand.h"

#include "hid/ControllerEnumeration.h"
#include "hid/Hid.h"
#include "protocol/Identification.h"

#include <cstdio>

namespace {

// Opens the connection and asks the controller its type: "type 0x2015 (supported)".
std::string DescribeController(IControllerConnection& connection, IClock& clock)
{
    if (!connection.Open())
        return "cannot be opened";
    CNullLog log;
    CControllerSession session(connection, clock, log);
    const identify_result identity = RunIdentification(session, [](uint16_t) {});
    if (!identity.lastType)
        return "does not answer the identification request";
    char text[64];
    std::snprintf(text, sizeof text, "type 0x%04x (%s)", *identity.lastType,
                  identity.accepted ? "supported" : "not supported");
    return text;
}

constexpr const char* NONE_ATTACHED =
    "No controller in update mode is attached. While the controller is off, hold LB + RB and plug it in by "
    "USB: its power light blinks.";

} // namespace

EExitCode RunList(const device_options& options, IClock& clock, std::ostream& out, std::ostream& err,
                  IHidapi& hidapi)
{
    if (options.simulate || !options.device.empty()) {
        std::string error;
        std::optional<device_choice> choice = ChooseDevice(options, clock, error, hidapi);
        if (!choice) {
            err << "tavisk-update: " << error << "\n";
            return EExitCode::Usage;
        }
        if (!choice->connection->CheckPresent()) {
            out << NONE_ATTACHED << "\n";
            return EExitCode::NoController;
        }
        out << choice->connection->DevicePath() << "  " << DescribeController(*choice->connection, clock) << "\n";
        return EExitCode::Success;
    }

    // One line per controller, however many interfaces it shows; its first controller collection
    // is the path to choose it by.
    const std::vector<controller_device> controllers = EnumerateControllerDevices(hidapi);
    if (controllers.empty()) {
        out << NONE_ATTACHED << "\n";
        return EExitCode::NoController;
    }
    for (const controller_device& device : controllers) {
        const hid_interface_info& info = device.interfaces.front();
        CHid hid(hidapi);
        hid.RequirePath(info.path);
        std::string description;
        if (!hid.CheckPresent()) {
            description = hid.LastOpenFailure().reason == EHidOpenFailure::NoPermission
                              ? "no permission to open it (install the udev rule: see `tavisk-update flash`)"
                              : "cannot be opened";
        } else {
            description = DescribeController(hid, clock);
        }
        out << info.path << "  " << description << "\n";
    }
    return EExitCode::Success;
}

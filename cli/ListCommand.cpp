/*
 * Lists controllers in update mode with the type each one reports, and turns the best finding into
 * the exit code. With a simulated or named device, RunList asks that one alone; otherwise it
 * enumerates the attached controllers and asks them one after another. DescribeController does the
 * asking in both cases and returns both a rank, EListed, and the words to print.
 */
#include "cli/ListCommand.h"

#include "cli/Messages.h"
#include "hid/hidapi/ControllerEnumeration.h"
#include "hid/hidapi/Hid.h"
#include "protocol/Identification.h"

#include <algorithm>
#include <cstdio>

namespace {

// What a listed device turned out to be; the exit code follows the best of them.
enum class EListed { CannotOpen, NotSupported, Supported };

struct listed_device {
    // Starts at the lowest rank, so a device that fails before it can be asked needs just a
    // description.
    EListed kind = EListed::CannotOpen;
    std::string description; // "type 0x2015 (supported)"
};

// Opens the connection and asks the controller its type.
listed_device DescribeController(IControllerConnection& connection, IClock& clock)
{
    // The session talks over this connection, so the connection has to be open before the
    // identification runs.
    if (!connection.Open())
        return {EListed::CannotOpen, Tr("cannot be opened")};
    CNullLog log;
    CControllerSession session(connection, clock, log);
    const identify_result identity = RunIdentification(session, [](uint16_t) {});
    // No type at all means the device stayed silent; that ranks as NotSupported, above a device
    // that could not be opened.
    if (!identity.lastType)
        return {EListed::NotSupported, Tr("does not answer the identification request")};
    char type[16];
    std::snprintf(type, sizeof type, "0x%04x", *identity.lastType);
    return {identity.accepted ? EListed::Supported : EListed::NotSupported,
            identity.accepted ? TrFormat("type {} (supported)", type) : TrFormat("type {} (not supported)", type)};
}

std::string NoneAttached()
{
    return Tr("No controller in update mode is attached. While the controller is off, hold LB + RB and plug it "
              "in by USB: its power light blinks.");
}

// 0 with a supported controller, 5 when only other devices answered, 4 when none could be asked.
EExitCode ListExitCode(EListed best)
{
    switch (best) {
    case EListed::Supported: return EExitCode::Success;
    case EListed::NotSupported: return EExitCode::NotIdentified;
    case EListed::CannotOpen: break;
    }
    return EExitCode::NoController;
}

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
            // The reason is optional twice over: the function may not be set, and it may return an
            // empty text. Either way the general plug-in advice is printed.
            const std::string reason = choice->absenceReason ? choice->absenceReason() : std::string();
            out << (reason.empty() ? NoneAttached() : TrFormat("No controller: {}.", reason)) << "\n";
            return EExitCode::NoController;
        }
        const listed_device device = DescribeController(*choice->connection, clock);
        out << choice->connection->DevicePath() << "  " << device.description << "\n";
        return ListExitCode(device.kind);
    }

    // One line per controller, however many interfaces it shows; its first controller collection
    // is the path to choose it by.
    const std::vector<controller_device> controllers = EnumerateControllerDevices(hidapi);
    if (controllers.empty()) {
        out << NoneAttached() << "\n";
        return EExitCode::NoController;
    }
    EListed best = EListed::CannotOpen;
    for (const controller_device& device : controllers) {
        const hid_interface_info& info = device.interfaces.front();
        CHid hid(hidapi);
        // Ties this connection to the one path being listed, so that the description printed next
        // to info.path belongs to it.
        hid.RequirePath(info.path);
        listed_device listed;
        if (!hid.CheckPresent()) {
            // The failure reason is read after CheckPresent has returned false; a missing
            // permission gets its own advice, other reasons share one text.
            listed.description = hid.LastOpenFailure().reason == EHidOpenFailure::NoPermission
                                     ? Tr("no permission to open it (install the udev rule: see `tavisk-update flash`)")
                                     : Tr("cannot be opened");
        } else {
            listed = DescribeController(hid, clock);
        }
        // One supported controller is enough for success: CannotOpen followed by Supported gives
        // Supported, and a later NotSupported does not lower it.
        best = std::max(best, listed.kind);
        out << info.path << "  " << listed.description << "\n";
    }
    return ListExitCode(best);
}

/*
 * Lists controllers with the type each one reports, and sums them up in one exit code. RunList
 * takes one of two paths: a simulated or named device comes from ChooseDevice, otherwise the
 * attached controllers are enumerated and tried in turn. On both, DescribeController opens a
 * present device and runs the identification, and CListOutput writes the outcome as text or JSON.
 * EListed is declared from worst to best, because RunList keeps the maximum over the devices and
 * ListExitCode maps that to the exit code.
 */
#include "cli/commands/ListCommand.h"

#include "cli/json/JsonLines.h"
#include "cli/messages/Messages.h"
#include "hid/hidapi/ControllerEnumeration.h"
#include "hid/hidapi/HidapiConnection.h"
#include "protocol/Identification.h"

#include <algorithm>

namespace tavisk {

namespace {

// What a listed device turned out to be; the exit code follows the best of them.
enum class EListed { CannotOpen, NotSupported, Supported };

// The two texts say the same thing and have to be set together, as JSON output reads one and text
// output the other. The type is set only when the controller reported one.
struct listed_device {
    EListed kind = EListed::CannotOpen;
    std::string description; // "type 0x2015 (supported)", English: the JSON event's value
    std::string shown;       // the same in the user's language, for the text line
    std::optional<uint16_t> type;
};

// A controller in use by another program also counts as "cannot-open"; only the description tells
// the two apart.
const char* ListedKey(EListed kind)
{
    switch (kind) {
    case EListed::Supported: return "supported";
    case EListed::NotSupported: return "not-supported";
    case EListed::CannotOpen: break;
    }
    return "cannot-open";
}

// One listed controller, as a line of text or a JSON event.
class CListOutput {
public:
    // The stream is kept by reference and must outlive this object.
    CListOutput(std::ostream& out, bool json) : m_Out(out), m_Json(json) {}

    void Controller(const std::string& path, const listed_device& device, const std::string& serial)
    {
        if (!m_Json) {
            m_Out << path << "  " << device.shown;
            if (!serial.empty())
                m_Out << "  " << TrFormat("serial {}", serial);
            m_Out << "\n";
            return;
        }
        nlohmann::json event = {{"event", "controller"}, {"path", path}, {"status", ListedKey(device.kind)},
                                {"description", device.description}};
        // A missing type or serial number leaves its key out of the event instead of writing an
        // empty value.
        if (device.type) {
            event["type"] = fmt::format("0x{:04x}", *device.type);
        }
        if (!serial.empty())
            event["serial"] = serial;
        WriteJsonLine(m_Out, event);
    }

    // Called last, once the controllers are written. Text output prints only a message that isn't
    // empty, while JSON gets its result line either way. The code comes back unchanged, so that a
    // caller can end with `return output.End(...)`.
    EExitCode End(EExitCode code, const std::string& message)
    {
        if (!m_Json) {
            if (!message.empty())
                m_Out << message << "\n";
            return code;
        }
        WriteJsonLine(m_Out, {{"event", "result"},
                              {"exitCode", ToInt(code)},
                              {"outcome", ExitCodeName(code)},
                              {"message", message},
                              {"log", ""}});
        return code;
    }

private:
    std::ostream& m_Out;
    bool m_Json;
};

listed_device BusyController(const node_holder& holder);

// Opens the connection and asks the controller its type.
listed_device DescribeController(IControllerConnection& connection, IClock& clock)
{
    if (!connection.Open())
        return connection.ControllerBusy() ? BusyController({})
                                           : listed_device{EListed::CannotOpen, "cannot be opened",
                                                           Tr("cannot be opened"), std::nullopt};
    CNullLog log;
    CControllerSession session(connection, clock, log);
    // The progress callback does nothing, as a listing has no use for it. Whether the controller
    // is busy has to be asked again before the result is read: a refused session would otherwise
    // be listed as a device that does not answer.
    const identify_result identity = RunIdentification(session, [](uint16_t) {});
    // An emulator serving another updater refuses the session.
    if (connection.ControllerBusy())
        return BusyController({});
    // No type at all means that no usable answer came, which is kept apart from a type that was
    // reported but not accepted.
    if (!identity.lastType)
        return {EListed::NotSupported, "does not answer the identification request",
                Tr("does not answer the identification request"), std::nullopt};
    const std::string type = fmt::format("0x{:04x}", *identity.lastType);
    if (identity.accepted)
        return {EListed::Supported, fmt::format("type {} (supported)", type), TrFormat("type {} (supported)", type),
                identity.lastType};
    return {EListed::NotSupported, fmt::format("type {} (not supported)", type),
            TrFormat("type {} (not supported)", type), identity.lastType};
}

// A controller another updater (or program) has open: who, when the system says.
listed_device BusyController(const node_holder& holder)
{
    // Process 0 stands for an unknown holder, which is also what an empty node_holder passed by
    // DescribeController gives. A known process without a program name is shown as "?", for
    // example "in use by ? (process 412)".
    if (holder.process == 0)
        return {EListed::CannotOpen, "in use by another program", Tr("in use by another program"), std::nullopt};
    const std::string program = holder.program.empty() ? "?" : holder.program;
    return {EListed::CannotOpen, fmt::format("in use by {} (process {})", program, holder.process),
            TrFormat("in use by {} (process {})", program, holder.process), std::nullopt};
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
                  IHidapi& hidapi, bool json)
{
    CListOutput output(out, json);
    // A simulated or explicitly named device skips the enumeration, so at most one controller is
    // listed here.
    if (options.simulate || !options.device.empty()) {
        std::string error;
        std::optional<device_choice> choice = ChooseDevice(options, clock, error, hidapi);
        if (!choice) {
            err << "tavisk-update: " << error << "\n";
            return EExitCode::Usage;
        }
        // Presence is checked before the identification, so that an absent device ends with
        // NoController and, where the choice can give one, the reason.
        if (!choice->connection->CheckPresent()) {
            const std::string reason = choice->absenceReason ? choice->absenceReason() : std::string();
            return output.End(EExitCode::NoController,
                              reason.empty() ? NoneAttached() : TrFormat("No controller: {}.", reason));
        }
        const listed_device device = DescribeController(*choice->connection, clock);
        output.Controller(choice->connection->DevicePath(), device, "");
        return output.End(ListExitCode(device.kind), "");
    }

    // One line per controller, however many interfaces it shows; its first controller collection
    // is the path to choose it by.
    const std::vector<controller_device> controllers = EnumerateControllerDevices(hidapi);
    if (controllers.empty())
        return output.End(EExitCode::NoController, NoneAttached());
    // Starts at the lowest value, so each device can only raise it. One that cannot be opened and
    // one of an unsupported type give NotSupported and exit code 5; a supported one beside them
    // makes it 0.
    EListed best = EListed::CannotOpen;
    for (const controller_device& device : controllers) {
        // Taking the front element requires that an enumerated device has at least one interface.
        const hid_interface_info& info = device.interfaces.front();
        // Each controller gets its own connection, so the required path and the last open failure
        // belong to this device alone.
        CHidapiConnection hid(hidapi, clock);
        hid.RequirePath(info.path);
        listed_device listed;
        if (!hid.CheckPresent()) {
            // The failure branches all leave the kind at CannotOpen, BusyController's result
            // included, and differ only in the texts. One such controller does not stop the
            // listing of the rest.
            if (hid.LastOpenFailure().reason == EHidOpenFailure::Busy) {
                listed = BusyController(hid.LastOpenFailure().holder);
            } else if (hid.LastOpenFailure().reason == EHidOpenFailure::NoPermission) {
                listed.description = "no permission to open it (install the udev rule: see `tavisk-update flash`)";
                listed.shown = Tr("no permission to open it (install the udev rule: see `tavisk-update flash`)");
            } else {
                listed.description = "cannot be opened";
                listed.shown = Tr("cannot be opened");
            }
        } else {
            listed = DescribeController(hid, clock);
        }
        best = std::max(best, listed.kind);
        output.Controller(info.path, listed, info.serialNumber);
    }
    // The message is empty because the lines above have already told what was found.
    return output.End(ListExitCode(best), "");
}

} // namespace tavisk

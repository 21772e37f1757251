/*
 * Reports one image file as aligned text or as two JSON lines, an "image" event and then the
 * result. RunInfo gets a single image_check from CheckImage, and both forms read everything from
 * it, so they agree on verdict and exit code. Header fields are shown for a refused image too, as
 * long as a header could be read.
 */
#include "cli/commands/InfoCommand.h"

#include "cli/commands/ImageCheck.h"
#include "cli/json/JsonLines.h"
#include "cli/messages/Messages.h"
#include "cli/terminal/Utf8.h"

namespace tavisk {

namespace {

// Room for "controller type:", 16 columns wide, and one space after it.
constexpr size_t LABEL_COLUMNS = 17;

// "version:" and its padding, so that the values line up in any language.
std::string Label(const char* translated)
{
    // Padding goes by the columns the label takes up, since a translation may have more bytes than
    // columns. A label of 17 columns or more still gets one space, so it never runs into its
    // value.
    std::string label = translated;
    const size_t shown = DisplayColumns(label);
    label.append(shown < LABEL_COLUMNS ? LABEL_COLUMNS - shown : 1, ' ');
    return label;
}

EExitCode WriteJsonInfo(const std::filesystem::path& image, const image_check& check, std::ostream& out)
{
    const bool accepted = check.verdict == EImageVerdict::Accepted;
    nlohmann::json event = {{"event", "image"}, {"image", image.string()}, {"accepted", accepted}};
    // Without a header these keys are left out, the file size among them, so a reader must not
    // count on them.
    if (check.header) {
        const kv_firmware_header& header = *check.header;
        event["version"] = VersionText(header.version);
        event["beta"] = header.beta;
        event["controllerType"] = fmt::format("0x{:04x}", header.pid);
        event["contentLength"] = header.fileContent;
        event["fileSize"] = check.fileSize;
    }
    // Values are for programs and stay English; the result's message is for people.
    const std::string reason = accepted ? std::string() : RefusalReason(check, image);
    // The key "refusal" exists only when "accepted" is false.
    if (!accepted)
        event["refusal"] = RefusalKey(check.verdict);
    WriteJsonLine(out, event);
    const EExitCode code = accepted ? EExitCode::Success : EExitCode::ImageRefused;
    WriteJsonLine(out, {{"event", "result"},
                        {"exitCode", ToInt(code)},
                        {"outcome", ExitCodeName(code)},
                        {"message", accepted ? std::string(Tr("The image would be accepted.")) : reason},
                        {"log", ""}});
    return code;
}

} // namespace

EExitCode RunInfo(const std::filesystem::path& image, std::ostream& out, bool json)
{
    const image_check check = CheckImage(image);
    if (json)
        return WriteJsonInfo(image, check, out);
    out << Label(Tr("image:")) << image.string() << "\n";
    if (check.header) {
        const kv_firmware_header& header = *check.header;
        out << Label(Tr("version:")) << VersionText(header.version) << "\n";
        // Zero means no beta and any other value is printed as its number; the JSON event carries
        // the bare number in both cases.
        out << Label(Tr("beta:")) << (header.beta == 0 ? std::string(Tr("no")) : std::to_string(header.beta)) << "\n";
        out << Label(Tr("controller type:")) << fmt::format("0x{:04x}", header.pid) << "\n";
        out << Label(Tr("content length:")) << TrFormat("{} bytes", header.fileContent) << "\n";
        out << Label(Tr("file size:")) << TrFormat("{} bytes", check.fileSize) << "\n";
    }
    if (check.verdict == EImageVerdict::Accepted) {
        out << Label(Tr("accepted:")) << Tr("yes") << "\n";
        return EExitCode::Success;
    }
    out << Label(Tr("accepted:")) << TrFormat("no: {}", RefusalReason(check, image)) << "\n";
    return EExitCode::ImageRefused;
}

} // namespace tavisk

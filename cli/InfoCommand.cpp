/*
 * Shows what a firmware image's header says and whether the image is accepted, as aligned text or
 * as JSON Lines. CheckImage does the judging; both output paths read the same check, so they agree
 * on verdict, reason and exit code. The header may be absent when an image is refused, and its
 * fields are then left out.
 */
#include "cli/InfoCommand.h"

#include "cli/ImageCheck.h"
#include "cli/JsonLines.h"

#include <cstdio>

namespace {

std::string TypeText(uint16_t type)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%04x", type);
    return text;
}

// Writes two lines: an "image" event with the findings, then a "result" event with the exit code
// and message.
EExitCode WriteJsonInfo(const std::filesystem::path& image, const image_check& check, std::ostream& out)
{
    const bool accepted = check.verdict == EImageVerdict::Accepted;
    nlohmann::json event = {{"event", "image"}, {"image", image.string()}, {"accepted", accepted}};
    if (check.header) {
        const kv_firmware_header& header = *check.header;
        event["version"] = VersionText(header.version);
        event["beta"] = header.beta;
        event["controllerType"] = TypeText(header.pid);
        event["contentLength"] = header.fileContent;
        event["fileSize"] = check.fileSize;
    }
    // Worked out once, since a refused image carries the same text twice: as "refusal" here and as
    // "message" in the result.
    const std::string reason = accepted ? std::string() : RefusalReason(check, image);
    if (!accepted)
        event["refusal"] = reason;
    WriteJsonLine(out, event);
    const EExitCode code = accepted ? EExitCode::Success : EExitCode::ImageRefused;
    WriteJsonLine(out, {{"event", "result"},
                        {"exitCode", ToInt(code)},
                        {"outcome", ExitCodeName(code)},
                        {"message", accepted ? "The image would be accepted." : reason},
                        {"log", ""}});
    return code;
}

} // namespace

EExitCode RunInfo(const std::filesystem::path& image, std::ostream& out, bool json)
{
    const image_check check = CheckImage(image);
    if (json)
        return WriteJsonInfo(image, check, out);
    out << "image:           " << image.string() << "\n";
    if (check.header) {
        const kv_firmware_header& header = *check.header;
        out << "version:         " << VersionText(header.version) << "\n";
        // The text output turns a beta value of 0 into "no" and prints other values as numbers;
        // the JSON event carries the number as it is.
        out << "beta:            " << (header.beta == 0 ? std::string("no") : std::to_string(header.beta)) << "\n";
        out << "controller type: " << TypeText(header.pid) << "\n";
        out << "content length:  " << header.fileContent << " bytes\n";
        out << "file size:       " << check.fileSize << " bytes\n";
    }
    if (check.verdict == EImageVerdict::Accepted) {
        out << "accepted:        yes\n";
        return EExitCode::Success;
    }
    out << "accepted:        no: " << RefusalReason(check, image) << "\n";
    return EExitCode::ImageRefused;
}

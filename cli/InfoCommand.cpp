#include "cli/InfoCommand.h"

#include "cli/ImageCheck.h"

#include <cstdio>

EExitCode RunInfo(const std::filesystem::path& image, std::ostream& out)
{
    const image_check check = CheckImage(image);
    out << "image:           " << image.string() << "\n";
    if (check.header) {
        const kv_firmware_header& header = *check.header;
        char type[16];
        std::snprintf(type, sizeof type, "0x%04x", header.pid);
        out << "version:         " << VersionText(header.version) << "\n";
        out << "beta:            " << (header.beta == 0 ? std::string("no") : std::to_string(header.beta)) << "\n";
        out << "controller type: " << type << "\n";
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

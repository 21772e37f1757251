#include "cli/InfoCommand.h"

#include "cli/ImageInspection.h"

#include <cstdio>

EExitCode RunInfo(const std::filesystem::path& image, std::ostream& out)
{
    const image_inspection inspection = InspectImage(image);
    out << "image:           " << image.string() << "\n";
    if (inspection.header) {
        const kv_firmware_header& header = *inspection.header;
        char type[16];
        std::snprintf(type, sizeof type, "0x%04x", header.pid);
        out << "version:         " << VersionText(header.version) << "\n";
        out << "beta:            " << (header.beta == 0 ? std::string("no") : std::to_string(header.beta)) << "\n";
        out << "controller type: " << type << "\n";
        out << "content length:  " << header.fileContent << " bytes\n";
        out << "file size:       " << inspection.fileSize << " bytes\n";
    }
    if (inspection.verdict == EImageVerdict::Accepted) {
        out << "accepted:        yes\n";
        return EExitCode::Success;
    }
    out << "accepted:        no: " << RefusalReason(inspection, image) << "\n";
    return EExitCode::ImageRefused;
}

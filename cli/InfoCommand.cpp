#include "cli/InfoCommand.h"

#include "cli/ImageCheck.h"
#include "cli/Messages.h"
#include "cli/Utf8.h"

#include <cstdio>

namespace {

constexpr size_t LABEL_COLUMNS = 17;

// "version:" and its padding, so that the values line up in any language.
std::string Label(const char* translated)
{
    std::string label = translated;
    const size_t shown = DisplayColumns(label);
    label.append(shown < LABEL_COLUMNS ? LABEL_COLUMNS - shown : 1, ' ');
    return label;
}

} // namespace

EExitCode RunInfo(const std::filesystem::path& image, std::ostream& out)
{
    const image_check check = CheckImage(image);
    out << Label(Tr("image:")) << image.string() << "\n";
    if (check.header) {
        const kv_firmware_header& header = *check.header;
        char type[16];
        std::snprintf(type, sizeof type, "0x%04x", header.pid);
        out << Label(Tr("version:")) << VersionText(header.version) << "\n";
        out << Label(Tr("beta:")) << (header.beta == 0 ? std::string(Tr("no")) : std::to_string(header.beta)) << "\n";
        out << Label(Tr("controller type:")) << type << "\n";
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

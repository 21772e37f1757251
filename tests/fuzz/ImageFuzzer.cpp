// The image file as the user hands it over: header parsing, region mapping, the check that
// `info` and `flash` share, `info` itself, and a whole flash of the file against an honest
// virtual controller in virtual time.
#include "cli/commands/ImageCheck.h"
#include "cli/commands/InfoCommand.h"
#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzFlash.h"
#include "fuzz/FuzzWorkDir.h"
#include "protocol/LittleEndian.h"
#include "sim/SimulatedConnection.h"
#include "update/FirmwareImage.h"

#include <sstream>

namespace tavisk {

namespace {

// Every promise of the region the updater transfers for a given flash description.
void CheckRegion(uint32_t fileContent, const flash_info& info)
{
    const std::optional<region_layout> region = MapRegion(fileContent, info);
    const bool describable = info.eraseUnitSize != 0 && info.baseOffset < fileContent;
    FUZZ_CHECK(region.has_value() == describable, "content %u, base %u, erase unit %u: mapped %d", fileContent,
               info.baseOffset, info.eraseUnitSize, static_cast<int>(region.has_value()));
    if (!region)
        return;
    const uint64_t total = region->totalBytes;
    FUZZ_CHECK(total == uint64_t{fileContent} - info.baseOffset, "region of %u bytes", region->totalBytes);
    const uint64_t units = region->eraseUnitCount;
    FUZZ_CHECK(units * info.eraseUnitSize >= total && (units - 1) * info.eraseUnitSize < total,
               "%u erase units of %u for %u bytes", region->eraseUnitCount, info.eraseUnitSize, region->totalBytes);
    const uint64_t blocks = region->verifyBlockCount;
    FUZZ_CHECK(blocks * 4096 >= total && (blocks - 1) * 4096 < total, "%u verify blocks for %u bytes",
               region->verifyBlockCount, region->totalBytes);
    FUZZ_CHECK(region->FileOffsetOf(0) == uint64_t{FIRMWARE_HEADER_LENGTH} + info.baseOffset,
               "content starts at file offset %llu", static_cast<unsigned long long>(region->FileOffsetOf(0)));
}

} // namespace

} // namespace tavisk

using namespace tavisk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::span<const uint8_t> image(data, size);
    const std::optional<kv_firmware_header> header = ParseFirmwareHeader(image);
    FUZZ_CHECK(header.has_value() == (size >= FIRMWARE_HEADER_LENGTH), "header of a %zu-byte file", size);
    if (header) {
        FUZZ_CHECK(header->fileContent == ReadLe32(data + HEADER_FILE_CONTENT_OFFSET) &&
                       header->pid == ReadLe32(data + HEADER_PID_OFFSET) &&
                       header->version == ReadLe16(data + HEADER_VERSION_OFFSET),
                   "header fields read from the wrong places");
        const auto remade = MakeFirmwareHeader(header->version, header->beta, header->fileContent, header->pid);
        FUZZ_CHECK(ParseFirmwareHeader(remade)->fileContent == header->fileContent, "a made header reads back otherwise");
        // The reserved header bytes stand in for a controller's flash description.
        CheckRegion(header->fileContent, flash_info{ReadLe32(data + 20), ReadLe32(data + 24)});
        CheckRegion(header->fileContent, flash_info{0, 4096});
    }

    // `flash` writes the image to the scratch folder; `info` and the check read it from there.
    CVirtualClock clock;
    CVirtualController controller(controller_config{.recordReports = false});
    CSimulatedConnection connection(controller, clock);
    const fuzz_flash_outcome outcome = RunFuzzFlash(image, connection, clock);
    const image_check check = CheckImage(FuzzWorkDir() / "firmware.dat");
    std::ostringstream infoOut;
    const EExitCode info = RunInfo(FuzzWorkDir() / "firmware.dat", infoOut);

    const bool accepted = check.verdict == EImageVerdict::Accepted;
    FUZZ_CHECK(check.fileSize == size, "the check sees %llu bytes of %zu", static_cast<unsigned long long>(check.fileSize),
               size);
    FUZZ_CHECK((info == EExitCode::Success) == accepted, "info exits %d for verdict %d", static_cast<int>(info),
               static_cast<int>(check.verdict));
    FUZZ_CHECK(!infoOut.str().empty(), "info printed nothing");
    FUZZ_CHECK(accepted || !RefusalReason(check, "firmware.dat").empty(), "a refusal without a reason");
    if (!accepted) {
        FUZZ_CHECK(outcome.code == EExitCode::ImageRefused, "a refused image (verdict %d) exits %d",
                   static_cast<int>(check.verdict), static_cast<int>(outcome.code));
        FUZZ_CHECK(controller.TotalRequests() == 0, "a refused image sent %u requests", controller.TotalRequests());
    } else {
        FUZZ_CHECK(controller.TotalRequests() > 0, "an accepted image reached no controller");
        // An honest controller takes every image the check accepts, whatever its length: the
        // verification pads the last block with erased flash as the controller holds it.
        FUZZ_CHECK(outcome.code == EExitCode::Success, "an accepted image of %u content bytes exits %d: %s",
                   header->fileContent, static_cast<int>(outcome.code), outcome.err.c_str());
    }
    CheckFlashPromises(outcome, image, controller, controller.Config().baseOffset);
    return 0;
}

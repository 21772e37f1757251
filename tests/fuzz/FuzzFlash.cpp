/*
 * Runs one whole flash of an image held in memory, then judges it by what the virtual controller
 * holds afterwards. RunFuzzFlash puts the image on disk, gives the command its connection, clock
 * and string streams, and returns the exit code with the captured text. CheckFlashPromises takes
 * that outcome with the same image and compares it with the controller's flash, ending the process
 * through FUZZ_CHECK on a mismatch.
 */
#include "fuzz/FuzzFlash.h"

#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzWorkDir.h"
#include "update/FirmwareImage.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tavisk {

fuzz_flash_outcome RunFuzzFlash(std::span<const uint8_t> image, IControllerConnection& connection, IClock& clock)
{
    const std::filesystem::path imagePath = FuzzWorkDir() / "firmware.dat";
    // The temporary stream closes at the end of this statement, so the file is flushed before
    // RunFlash reads it.
    std::ofstream(imagePath, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));

    flash_request request;
    request.image = imagePath;
    request.logFile = FuzzWorkDir() / "1.txt";
    request.progress = EProgressStyle::Quiet;
    CFixedLanguage language{0x0409};
    std::ostringstream out;
    std::ostringstream err;
    flash_services services{connection, clock, language, out, err};
    fuzz_flash_outcome outcome;
    outcome.code = RunFlash(request, services);
    outcome.out = out.str();
    outcome.err = err.str();
    // To read what one input did: TAVISK_FUZZ_SHOW=1 fuzz_TARGET INPUT (the log stays in TMPDIR).
    if (std::getenv("TAVISK_FUZZ_SHOW") != nullptr)
        std::fprintf(stderr, "exit %d\n%s%s", static_cast<int>(outcome.code), outcome.out.c_str(), outcome.err.c_str());
    return outcome;
}

void CheckFlashPromises(const fuzz_flash_outcome& outcome, std::span<const uint8_t> image,
                        const CVirtualController& controller, uint32_t baseOffset)
{
    if (outcome.code != EExitCode::Success) {
        FUZZ_CHECK(!outcome.err.empty(), "exit code %d without a message", static_cast<int>(outcome.code));
        return;
    }
    const auto header = ParseFirmwareHeader(image);
    FUZZ_CHECK(header.has_value(), "exit 0 for a file shorter than the header");
    const uint32_t base = baseOffset;
    // Must come before the subtraction, which is unsigned and would wrap.
    FUZZ_CHECK(header->fileContent > base, "exit 0 for an image with nothing to transfer");
    const uint32_t length = header->fileContent - base;
    // The 64-bit sum cannot wrap, and this check keeps the subspan below inside the image.
    FUZZ_CHECK(image.size() >= FIRMWARE_HEADER_LENGTH + uint64_t{header->fileContent}, "exit 0 for a short image");
    std::vector<uint8_t> flash;
    FUZZ_CHECK(controller.Flash().Read(0, length, flash), "exit 0 for a region larger than the flash");
    // With fileContent 0x3000 and base 0x1000, the 0x2000 image bytes from header length + 0x1000
    // must equal flash 0 to 0x1FFF.
    const auto expected = image.subspan(FIRMWARE_HEADER_LENGTH + base, length);
    const auto differs = std::mismatch(flash.begin(), flash.end(), expected.begin());
    FUZZ_CHECK(differs.first == flash.end(), "exit 0 but the flash differs from the image at address 0x%zx",
               static_cast<size_t>(differs.first - flash.begin()));
    FUZZ_CHECK(controller.HeadSaved(), "exit 0 but the head was never saved");
}

} // namespace tavisk

// The replies: a whole `flash` (identification, procedure, exit code) of a sound image while the
// link to an honest controller loses, delays, doubles, corrupts and forges replies as the input
// says. Whatever happens, exit 0 means the controller holds the image and saved the head.
//
// Input: one byte picks the image's content length, then one byte per request the updater
// writes picks that exchange's fate (EExchangeFate, modulo its count); a corrupted reply takes
// two more bytes, the byte's position and the bits to flip.
#include "fuzz/FuzzFlash.h"
#include "fixtures/MemoryImage.h"
#include "fuzz/FuzzedConnection.h"

#include <array>

namespace {

// Whole verify blocks, at least the two head blocks, which an honest link takes to exit 0; and
// lengths that end inside a block, refused at verification (the file has no bytes for the rest).
constexpr std::array<uint32_t, 4> CONTENT_LENGTHS = {8192, 12288, 47, 4097};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CFuzzBytes input(data, size);
    const std::vector<uint8_t> image = MakeImageBytes(CONTENT_LENGTHS[input.Next() % CONTENT_LENGTHS.size()]);
    CVirtualClock clock;
    CVirtualController controller(controller_config{.recordReports = false});
    CFuzzedConnection connection(controller, clock, input);
    const fuzz_flash_outcome outcome = RunFuzzFlash(image, connection, clock);
    CheckFlashPromises(outcome, image, controller);
    return 0;
}

// The replies: a whole `flash` (identification, procedure, exit code) of a sound image while the
// link to an honest controller loses, delays, doubles, corrupts and forges replies, or loses
// requests, as the input says. Whatever happens, exit 0 means the controller holds the image and
// saved the head, and every failure says why; over an undisturbed link every image succeeds.
//
// What the updater can promise: answers carry no checksum, so a byte changed in a payload whose
// values the updater takes as given (the flash description's base offset) cannot be seen. The
// updater then writes and verifies the image at the offset it was given, consistently; the
// promise is checked against that offset. (A sanity check could not tell a changed base offset
// from a real one: any offset inside the content is a layout some controller may have.) Every
// other change is caught: in the acknowledgement fields it makes no acknowledgement, in a
// checksum or the type it makes a mismatch.
//
// Input: one byte picks the image (IMAGE_SHAPES), then one byte per request the updater writes
// picks that exchange's fate, modulo 9: 0 deliver, 1 delay past the next read's time-out, 2 lose
// the reply, 3 double it, 4 corrupt it (two more bytes: the position 1..64 and the bits to flip),
// 5 forge an acknowledgement ahead of it, 6 close the link, 7 lose the request, 8 deliver it and
// a copy once the next request has arrived, ahead of that request's answer. Requests count from
// 0: ten identifications, the flash description, the erases, the writes, the checksums.
// TAVISK_FUZZ_SHOW=1 prints each request's command and fate.
#include "fuzz/FuzzFlash.h"
#include "fixtures/MemoryImage.h"
#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzedConnection.h"

#include <algorithm>
#include <array>

namespace tavisk {

namespace {

struct image_shape {
    uint32_t contentLength;
    uint32_t paddingLength; // of those, 0xFF at the end, as firmware is padded to its region
};

// Whole verify blocks, at least the two head blocks (one image ends in identical padding blocks,
// whose checksums a stale reply could stand in for), and lengths that end inside a block.
constexpr std::array<image_shape, 4> IMAGE_SHAPES = {{{8192, 0}, {16384, 8192}, {47, 0}, {4097, 0}}};

std::vector<uint8_t> PaddedImage(const image_shape& shape)
{
    std::vector<uint8_t> image = MakeImageBytes(shape.contentLength);
    const auto padding = image.begin() + FIRMWARE_HEADER_LENGTH + shape.contentLength - shape.paddingLength;
    std::fill(padding, padding + shape.paddingLength, 0xFF);
    return image;
}

} // namespace

} // namespace tavisk

using namespace tavisk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CFuzzBytes input(data, size);
    const std::vector<uint8_t> image = PaddedImage(IMAGE_SHAPES[input.Next() % IMAGE_SHAPES.size()]);
    CVirtualClock clock;
    CVirtualController controller(controller_config{.recordReports = false});
    CFuzzedConnection connection(controller, clock, input);
    const fuzz_flash_outcome outcome = RunFuzzFlash(image, connection, clock);
    if (connection.Undisturbed())
        FUZZ_CHECK(outcome.code == EExitCode::Success, "an undisturbed link exits %d: %s",
                   static_cast<int>(outcome.code), outcome.err.c_str());
    CheckFlashPromises(outcome, image, controller,
                       connection.DeliveredBaseOffset().value_or(controller.Config().baseOffset));
    return 0;
}

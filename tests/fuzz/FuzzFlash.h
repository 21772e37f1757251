#pragma once
// A whole `tavisk-update flash` of an image file over a given connection in virtual time, and
// the promises it makes whatever the controller and the link did.
#include "update/Texts.h"
#include "cli/commands/FlashCommand.h"
#include "sim/VirtualController.h"

#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace tavisk {

struct fuzz_flash_outcome {
    EExitCode code = EExitCode::Success;
    std::string out;
    std::string err;
};

// Writes `image` to the scratch folder and runs the flash over `connection`.
fuzz_flash_outcome RunFuzzFlash(std::span<const uint8_t> image, IControllerConnection& connection, IClock& clock);

// Exit 0 only when the controller holds the image's content from `baseOffset` on at address 0
// and the head was saved; every failure says why. `baseOffset` is the one the updater was given:
// the controller's, unless the link changed it on the way.
void CheckFlashPromises(const fuzz_flash_outcome& outcome, std::span<const uint8_t> image,
                        const CVirtualController& controller, uint32_t baseOffset);

} // namespace tavisk

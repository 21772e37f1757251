#pragma once
#include "cli/messages/ExitCodes.h"

#include <filesystem>
#include <ostream>

namespace tavisk {

// Prints what the image says and whether this updater accepts it; touches no device.
// Success for an accepted image, ImageRefused otherwise. With `json`, an "image" event and the
// result as JSON Lines.
EExitCode RunInfo(const std::filesystem::path& image, std::ostream& out, bool json = false);

} // namespace tavisk

#pragma once
#include "cli/ExitCodes.h"

#include <filesystem>
#include <ostream>

// Prints what the image says and whether this updater accepts it; touches no device.
// Success for an accepted image, ImageRefused otherwise.
EExitCode RunInfo(const std::filesystem::path& image, std::ostream& out);

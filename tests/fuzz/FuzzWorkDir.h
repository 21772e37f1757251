#pragma once
// One scratch folder per fuzzing process for the image and the update log that a flash needs,
// removed when the process ends.
#include "fixtures/TempDir.h"

#include <filesystem>

namespace tavisk {

inline const std::filesystem::path& FuzzWorkDir()
{
    static const CTempDir dir("fuzz", "process");
    return dir.Path();
}

} // namespace tavisk

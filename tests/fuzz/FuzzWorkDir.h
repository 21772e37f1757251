#pragma once
// One scratch folder per fuzzing process for the image and the update log that a flash needs.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

inline const std::filesystem::path& FuzzWorkDir()
{
    static const std::filesystem::path dir = [] {
        std::filesystem::path made =
            std::filesystem::temp_directory_path() / ("tavisk-fuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(made);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(FuzzWorkDir(), ignored);
        });
        return made;
    }();
    return dir;
}

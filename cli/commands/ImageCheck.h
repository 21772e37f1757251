#pragma once
// What an image file says and whether this updater accepts it, found without any controller.
#include "update/FirmwareImage.h"
#include "update/HeldImage.h"
#include "update/ImageFile.h"
#include "update/ImagePreparation.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tavisk {

enum class EImageVerdict {
    Accepted,
    CannotOpen,
    ShorterThanHeader,
    WrongType,
    NoContent,
    TooLarge, // more content than 16-bit block numbers reach (MAX_REGION_BYTES)
    Truncated,
};

struct image_check {
    EImageVerdict verdict = EImageVerdict::CannotOpen;
    uint64_t fileSize = 0;
    std::optional<kv_firmware_header> header;
};

// Opens `path` for the update's preparation: only a regular file counts, as a folder would open.
bool OpenImageFile(CImageFile& image, const std::filesystem::path& path);

// The verdict on an image the update's preparation has read; the file at `path` gives its size.
image_check JudgeImage(const prepared_update& prepared, const std::filesystem::path& path);

// The same for an image read whole into memory once (HeldImage.h): `fileSize` is what was read.
image_check JudgeImage(const prepared_update& prepared, uint64_t fileSize);

// The image at `path` read once, whole (HeldImage.h); CannotOpen when it is no regular file.
image_snapshot ReadImageSnapshot(const std::filesystem::path& path);

// Opens, prepares (without a log) and judges the image at `path`.
image_check CheckImage(const std::filesystem::path& path);

// One sentence on why the image is refused (empty for an accepted one).
std::string RefusalReason(const image_check& check, const std::filesystem::path& path);

// "wrong-type", "truncated"...: why an image is refused, as --json names it in every language;
// empty for an accepted one.
const char* RefusalKey(EImageVerdict verdict);

// "2.16" for version 216.
std::string VersionText(uint16_t version);

} // namespace tavisk

/*
 * Turns what the update's preparation found in an image into a verdict, and the verdict into a
 * sentence for people or a fixed key for programs. CheckImage runs the whole path: it opens the
 * file, has PrepareUpdate read it and hands the result to JudgeImage. A caller that already holds
 * a prepared update enters at JudgeImage, with the size taken from the path or passed in.
 * RefusalReason then works from the image_check alone, using the path only as a name.
 */
#include "cli/commands/ImageCheck.h"

#include "cli/messages/Messages.h"

#include <cstdio>
#include <system_error>

namespace tavisk {

bool OpenImageFile(CImageFile& image, const std::filesystem::path& path)
{
    std::error_code error;
    return std::filesystem::is_regular_file(path, error) && image.Open(path);
}

image_check JudgeImage(const prepared_update& prepared, const std::filesystem::path& path)
{
    // With the error code the size query reports failure instead of throwing. The size then counts
    // as 0, so a header that passes the other checks ends as Truncated.
    std::error_code error;
    const uint64_t fileSize = std::filesystem::file_size(path, error);
    return JudgeImage(prepared, error ? 0 : fileSize);
}

image_check JudgeImage(const prepared_update& prepared, uint64_t fileSize)
{
    image_check check;
    // A fresh image_check already says CannotOpen, with size 0 and no header.
    if (prepared.status == EPreparation::CannotOpen)
        return check;
    check.fileSize = fileSize;
    check.header = prepared.header;
    // The header must be known to exist before its fields are read, and a content length of 0 or
    // beyond the limit is named before the file's size is compared. The sum is made in 64 bits so
    // that it cannot wrap: with a 28-byte header and 1000 bytes promised, 1028 bytes are accepted
    // and 1027 are Truncated.
    if (!check.header)
        check.verdict = EImageVerdict::ShorterThanHeader;
    else if (!IsSupportedImageType(*check.header))
        check.verdict = EImageVerdict::WrongType;
    else if (check.header->fileContent == 0)
        check.verdict = EImageVerdict::NoContent;
    else if (check.header->fileContent > MAX_REGION_BYTES)
        check.verdict = EImageVerdict::TooLarge;
    else if (check.fileSize < uint64_t{FIRMWARE_HEADER_LENGTH} + check.header->fileContent)
        check.verdict = EImageVerdict::Truncated;
    else
        check.verdict = EImageVerdict::Accepted;
    return check;
}

image_snapshot ReadImageSnapshot(const std::filesystem::path& path)
{
    CImageFile file;
    OpenImageFile(file, path);
    return TakeImageSnapshot(file);
}

image_check CheckImage(const std::filesystem::path& path)
{
    CImageFile image;
    OpenImageFile(image, path);
    CNullLog noLog;
    return JudgeImage(PrepareUpdate({noLog, image}), path);
}

std::string RefusalReason(const image_check& check, const std::filesystem::path& path)
{
    const std::string name = path.string();
    switch (check.verdict) {
    case EImageVerdict::Accepted:
        return {};
    case EImageVerdict::CannotOpen:
        return TrFormat("cannot open the image {} (missing, a folder, or no permission to read it)", name);
    case EImageVerdict::ShorterThanHeader:
        return TrFormat("the image {} is {} bytes long, shorter than the 28-byte firmware header: it is not a "
                        "firmware image",
                        name, check.fileSize);
    case EImageVerdict::WrongType:
        return TrFormat("the image {} is built for controller type {}, but this updater writes only type {} images",
                        name, fmt::format("0x{:04x}", check.header->pid),
                        fmt::format("0x{:04x}", SUPPORTED_GAMEPAD_TYPE));
    case EImageVerdict::NoContent:
        return TrFormat("the image {} says it holds no firmware (content length 0)", name);
    case EImageVerdict::TooLarge:
        return TrFormat("the image {} promises {} bytes of firmware, more than the {} bytes (256 MiB) a controller's "
                        "16-bit block numbers reach, so it could never be verified; its content was not read",
                        name, check.header->fileContent, MAX_REGION_BYTES);
    case EImageVerdict::Truncated:
        // A size that could not be read is 0 here, and the unsigned subtraction would wrap to a
        // huge number; a 528-byte file gives 500.
        return TrFormat("the image {} is cut short: its header promises {} bytes of firmware, the file holds only {}",
                        name, check.header->fileContent,
                        check.fileSize > FIRMWARE_HEADER_LENGTH ? check.fileSize - FIRMWARE_HEADER_LENGTH : 0);
    }
    return {};
}

const char* RefusalKey(EImageVerdict verdict)
{
    switch (verdict) {
    case EImageVerdict::Accepted: return "";
    case EImageVerdict::CannotOpen: return "cannot-open";
    case EImageVerdict::ShorterThanHeader: return "shorter-than-header";
    case EImageVerdict::WrongType: return "wrong-type";
    case EImageVerdict::NoContent: return "no-content";
    case EImageVerdict::TooLarge: return "too-large";
    case EImageVerdict::Truncated: return "truncated";
    }
    return "";
}

std::string VersionText(uint16_t version)
{
    // The padding keeps 205 as "2.05", not "2.5"; the largest version, 65535, gives "655.35" and
    // fits the buffer.
    char text[16];
    std::snprintf(text, sizeof text, "%u.%02u", version / 100u, version % 100u);
    return text;
}

} // namespace tavisk

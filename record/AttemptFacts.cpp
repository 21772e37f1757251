#include "record/AttemptFacts.h"

#include "update/FirmwareImage.h"

#include <nettle/sha2.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

namespace tavisk {

std::string Sha256Hex(std::span<const uint8_t> bytes)
{
    sha256_ctx context{};
    sha256_init(&context);
    sha256_update(&context, bytes.size(), bytes.data());
    std::array<uint8_t, SHA256_DIGEST_SIZE> digest{};
    sha256_digest(&context, digest.size(), digest.data());
    std::string hex;
    for (const uint8_t byte : digest) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", byte);
        hex += pair;
    }
    return hex;
}

void DescribeImage(attempt_record& attempt, const std::filesystem::path& path, std::span<const uint8_t> bytes)
{
    attempt.imageName = path.filename().string();
    attempt.imageSize = bytes.size();
    attempt.imageSha256 = Sha256Hex(bytes);
    if (const std::optional<kv_firmware_header> header = ParseFirmwareHeader(bytes))
        attempt.imageVersion = ImageVersionText(header->version, header->beta);
}

void DescribeImageFile(attempt_record& attempt, const std::filesystem::path& path)
{
    attempt.imageName = path.filename().string();
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return;
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad())
        return;
    DescribeImage(attempt, path, bytes);
}

std::string FailedAtText(const update_result& result)
{
    if (result.outcome == EUpdateOutcome::Success)
        return {};
    std::string text = OutcomeName(result.outcome);
    switch (result.outcome) {
    case EUpdateOutcome::VerifyReadFailed:
    case EUpdateOutcome::VerifyMismatch:
        text += ": block " + std::to_string(uint64_t{result.block} + 1);
        break;
    default:
        break;
    }
    if (result.eraseFailedAt) {
        char address[16];
        std::snprintf(address, sizeof address, "0x%x", *result.eraseFailedAt);
        text += std::string(": ") + address;
    }
    return text;
}

std::string HostName()
{
    std::array<char, HOST_NAME_MAX + 1> name{};
    if (::gethostname(name.data(), name.size() - 1) != 0)
        return {};
    return name.data();
}

} // namespace tavisk

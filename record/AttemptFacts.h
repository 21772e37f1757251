#pragma once
// What an attempt's record says about the image and the computer, read the same way by every
// front end. The image's version reads as ImageVersionText (update/FirmwareImage.h) says.
#include "record/Ledger.h"
#include "update/UpdateProcedure.h"

#include <cstdint>
#include <filesystem>
#include <span>

namespace tavisk {

// Fills imageName, imageSize, imageSha256 and imageVersion from the image's bytes as the
// attempt read them (the whole file) and its path.
void DescribeImage(attempt_record& attempt, const std::filesystem::path& path, std::span<const uint8_t> bytes);

// The same from the file at `path`, read now; the fields stay empty when it cannot be read.
void DescribeImageFile(attempt_record& attempt, const std::filesystem::path& path);

// The SHA-256 of `bytes`: 64 lower-case hexadecimal digits.
std::string Sha256Hex(std::span<const uint8_t> bytes);

// Where an update procedure that did not succeed failed, for the record: the procedure's own
// outcome name and, where one failed, the block (counted from 1 in the region) or the erase
// unit's address: "verify mismatch: block 3", "erase failed: 0x2000". Empty for a success.
std::string FailedAtText(const update_result& result);

// This computer's name; empty when the system does not tell.
std::string HostName();

} // namespace tavisk

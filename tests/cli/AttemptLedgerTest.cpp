// The ledger's row describes the image as the run read it: an image file rewritten after the
// update started (or before the ledger is written) does not change what the row says was sent.
#include "cli/commands/AttemptLedger.h"
#include "fixtures/MemoryImage.h"
#include "fixtures/TempDir.h"
#include "record/AttemptFacts.h"

#include <gtest/gtest.h>

#include <fstream>

namespace tavisk {

namespace {

void WriteBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::shared_ptr<const image_snapshot> Held(const std::vector<uint8_t>& bytes)
{
    return std::make_shared<const image_snapshot>(image_snapshot{EImageLoad::Loaded, bytes});
}

struct row_case {
    const char* name;
    // Makes the row of an attempt that read `held` (none: read nothing) from the image at `path`.
    std::function<attempt_record(const std::filesystem::path& path, std::shared_ptr<const image_snapshot> held)> row;
};

class HeldImageRow : public ::testing::TestWithParam<row_case> {};

TEST_P(HeldImageRow, DescribesTheBytesTheRunReadNotTheFileAsItIsNow)
{
    CTempDir dir;
    const std::filesystem::path path = dir.Path() / "fw.dat";
    const std::vector<uint8_t> sent = MakeImageBytes(4096);
    const std::vector<uint8_t> later = MakeImageBytes(8192);
    WriteBytes(path, later);

    const attempt_record row = GetParam().row(path, Held(sent));
    EXPECT_EQ(row.imageSha256, Sha256Hex(sent));
    EXPECT_EQ(row.imageSize, sent.size());
    EXPECT_EQ(row.imageName, "fw.dat");

    // A run that read nothing (the image could not be opened then) describes the file as it is.
    const attempt_record unread = GetParam().row(path, nullptr);
    EXPECT_EQ(unread.imageSha256, Sha256Hex(later));
}

INSTANTIATE_TEST_SUITE_P(
    Commands, HeldImageRow,
    ::testing::Values(
        row_case{"Flash",
                 [](const std::filesystem::path& path, std::shared_ptr<const image_snapshot> held) {
                     flash_request request;
                     request.image = path;
                     flash_facts facts;
                     facts.image = std::move(held);
                     return FlashAttempt(request, "sim", facts, {}, {}, EExitCode::Success, "log.txt");
                 }},
        row_case{"SeveralControllersShareTheRequestsReading",
                 [](const std::filesystem::path& path, std::shared_ptr<const image_snapshot> held) {
                     flash_request request;
                     request.image = path;
                     request.imageSnapshot = std::move(held);
                     return FlashAttempt(request, "sim", {}, {}, {}, EExitCode::Success, "log.txt");
                 }},
        row_case{"Station",
                 [](const std::filesystem::path& path, std::shared_ptr<const image_snapshot> held) {
                     station_record record;
                     record.outcome = "success";
                     return StationAttempt(record, path, held);
                 }}),
    [](const ::testing::TestParamInfo<row_case>& param) { return std::string(param.param.name); });

} // namespace

} // namespace tavisk

// Never a false success: `flash` and `verify` against a virtual controller whose answers come
// twice, the copy after the next request, and an image file that is rewritten during the update.
// Exit 0 and "all blocks match" only when the controller holds the image.
#include "cli/commands/FlashCommand.h"
#include "fixtures/Faults.h"
#include "fixtures/MemoryImage.h"
#include "fixtures/TempDir.h"
#include "protocol/FrameLayout.h"
#include "sim/SimulatedConnection.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

namespace tavisk {

namespace {

namespace fs = std::filesystem;

// Six blocks; blocks 4 and 5 (counted from 0) are 0xFF padding, as firmware ends.
constexpr uint32_t CONTENT_LENGTH = 6 * FLASH_BLOCK_SIZE;
constexpr uint32_t PADDING_FROM = 4 * FLASH_BLOCK_SIZE;
// The older firmware block 5 still holds where it was not updated.
constexpr uint8_t OLD_FIRMWARE_BYTE = 0x3C;

std::vector<uint8_t> PaddedImage()
{
    std::vector<uint8_t> image = MakeImageBytes(CONTENT_LENGTH);
    std::fill(image.begin() + FIRMWARE_HEADER_LENGTH + PADDING_FROM,
              image.begin() + FIRMWARE_HEADER_LENGTH + CONTENT_LENGTH, 0xFF);
    return image;
}

void WriteFile(const fs::path& path, const std::vector<uint8_t>& bytes)
{
    // In place: the same file, truncated and written again, as an editor or a sync tool does.
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

fault_rule LateCopy(uint8_t command, uint32_t occurrence, uint32_t delayMs = 0)
{
    fault_rule rule = Fault(command, occurrence, EFaultKind::LateCopy);
    rule.delayMs = delayMs;
    return rule;
}

// The simulated connection, calling `onRequest` with each request frame before it goes out.
class CWatchedConnection : public CSimulatedConnection {
public:
    using CSimulatedConnection::CSimulatedConnection;
    bool WriteReport(std::span<const uint8_t> payload) override
    {
        if (onRequest)
            onRequest(payload);
        return CSimulatedConnection::WriteReport(payload);
    }
    std::function<void(std::span<const uint8_t>)> onRequest;
};

struct CPromiseRig {
    CPromiseRig()
    {
        request.image = m_Dir.Path() / "firmware.dat";
        request.logFile = m_Dir.Path() / "1.txt";
        request.progress = EProgressStyle::Lines;
        WriteFile(request.image, image);
    }

    // The controller holds this image already, except block 5, which holds older firmware.
    void HoldImageExceptBlock5()
    {
        controller.Flash().Erase(0, CONTENT_LENGTH);
        controller.Flash().Write(0, Content(image));
        controller.Flash().Erase(5 * FLASH_BLOCK_SIZE, FLASH_BLOCK_SIZE);
        controller.Flash().Write(5 * FLASH_BLOCK_SIZE, std::vector<uint8_t>(FLASH_BLOCK_SIZE, OLD_FIRMWARE_BYTE));
    }

    EExitCode Run()
    {
        flash_services services{connection, clock, language, out, err};
        return RunFlash(request, services);
    }

    static std::vector<uint8_t> Content(const std::vector<uint8_t>& file)
    {
        return {file.begin() + FIRMWARE_HEADER_LENGTH, file.begin() + FIRMWARE_HEADER_LENGTH + CONTENT_LENGTH};
    }

    std::vector<uint8_t> Flash() const
    {
        std::vector<uint8_t> bytes;
        controller.Flash().Read(0, CONTENT_LENGTH, bytes);
        return bytes;
    }

    CTempDir m_Dir{"promise"};
    std::vector<uint8_t> image = PaddedImage();
    CVirtualClock clock;
    CFixedLanguage language{0x0409};
    CVirtualController controller;
    CWatchedConnection connection{controller, clock};
    flash_request request;
    std::ostringstream out;
    std::ostringstream err;
};

// Block CRC requests in `flash` come for blocks 2, 3, 4, 5, then the head blocks 0 and 1; in
// `verify` for blocks 0 to 5. Erase units are blocks here.
TEST(UpdatePromise, LateCopiesNeverPassADifferingFlash)
{
    const struct {
        const char* name;
        EUpdateMode mode;
        std::vector<fault_rule> faults;
        EExitCode code;
        std::string message;
    } cases[] = {
        {"verify: block 4's checksum comes again with the request for block 5", EUpdateMode::VerifyOnly,
         {LateCopy(CMD_BLOCK_CRC, 5)}, EExitCode::VerifyFailed, "1 of 6 blocks differ from the image: block 6"},
        {"verify: block 4's checksum comes again 5 ms after the request for block 5", EUpdateMode::VerifyOnly,
         {LateCopy(CMD_BLOCK_CRC, 5, 5)}, EExitCode::VerifyFailed, "1 of 6 blocks differ from the image: block 6"},
        {"flash: unit 5 refused while unit 4's acknowledgement comes again, block 4's checksum twice",
         EUpdateMode::Update,
         {LateCopy(CMD_ERASE_UNIT, 5), Fault(CMD_ERASE_UNIT, 6, EFaultKind::Status), LateCopy(CMD_BLOCK_CRC, 3)},
         EExitCode::EraseFailed, "the controller refused to erase part of its flash"},
        {"flash: unit 5 refused while unit 4's acknowledgement comes again", EUpdateMode::Update,
         {LateCopy(CMD_ERASE_UNIT, 5), Fault(CMD_ERASE_UNIT, 6, EFaultKind::Status)}, EExitCode::EraseFailed,
         "the controller refused to erase part of its flash"},
        // Each block's request takes the copy of the one before, its own answer right behind:
        // every pass is out of step, so no block can be told.
        {"verify: every checksum answer comes again with the next request",
         EUpdateMode::VerifyOnly, {LateCopy(CMD_BLOCK_CRC, 0)}, EExitCode::OutOfStep,
         "could not be told whether the controller holds the image"},
    };
    for (const auto& c : cases) {
        CPromiseRig rig;
        rig.HoldImageExceptBlock5();
        rig.request.mode = c.mode;
        for (const fault_rule& fault : c.faults)
            rig.controller.AddFault(fault);
        EXPECT_EQ(rig.Run(), c.code) << c.name << ": " << rig.out.str() << rig.err.str();
        EXPECT_NE(rig.Flash(), CPromiseRig::Content(rig.image)) << c.name << ": block 5 still differs";
        EXPECT_NE(rig.err.str().find(c.message), std::string::npos) << c.name << ": " << rig.err.str();
        EXPECT_EQ(rig.out.str().find("blocks match"), std::string::npos) << c.name;
        EXPECT_EQ(rig.out.str().find("Updated successful!"), std::string::npos) << c.name;
        EXPECT_FALSE(rig.controller.HeadSaved()) << c.name;
        EXPECT_FALSE(rig.controller.UpdateEnded()) << c.name;
    }
}

TEST(UpdatePromise, AnswersThatComeTwiceAloneDoNotFailAnUpdateThatVerifies)
{
    const struct {
        const char* name;
        std::vector<fault_rule> faults;
    } cases[] = {
        {"every erase and write acknowledgement doubled",
         {Fault(CMD_ERASE_UNIT, 0, EFaultKind::Doubled), Fault(CMD_WRITE_DATA, 0, EFaultKind::Doubled)}},
        {"every erase and write acknowledgement again with the next request",
         {LateCopy(CMD_ERASE_UNIT, 0), LateCopy(CMD_WRITE_DATA, 0)}},
        {"the last body checksum again with the head commit", {LateCopy(CMD_BLOCK_CRC, 4)}},
        {"the head commit's acknowledgement again with the first head checksum", {LateCopy(CMD_SAVE_HEAD, 1)}},
        {"block 3's checksum again 30 ms after the next request", {LateCopy(CMD_BLOCK_CRC, 2, 30)}},
    };
    for (const auto& c : cases) {
        CPromiseRig rig;
        for (const fault_rule& fault : c.faults)
            rig.controller.AddFault(fault);
        EXPECT_EQ(rig.Run(), EExitCode::Success) << c.name << ": " << rig.err.str();
        EXPECT_EQ(rig.Flash(), CPromiseRig::Content(rig.image)) << c.name;
        EXPECT_TRUE(rig.controller.HeadSaved()) << c.name;
        EXPECT_NE(rig.out.str().find("Updated successful!"), std::string::npos) << c.name;
    }
}

TEST(UpdatePromise, AHeadCommitWhoseAnswerCannotBeToldApartIsUnknownNotUnconfirmed)
{
    // The head's own answer is lost (the controller did save the head). A copy of the last body
    // checksum's answer ahead of it says nothing new: the head was not confirmed. A differing
    // checksum answer there shows answers out of step: it is unknown whether it was saved.
    const struct {
        const char* name;
        bool differing;
        EExitCode code;
        const char* message;
    } cases[] = {
        {"a copy of the last checksum answer", false, EExitCode::HeadNotSaved, "did not confirm"},
        {"a differing checksum answer", true, EExitCode::HeadCommitUnknown,
         "it is unknown whether the controller committed the new firmware"},
    };
    for (const auto& c : cases) {
        CPromiseRig rig;
        if (c.differing) {
            rig.connection.onRequest = [&](std::span<const uint8_t> frame) {
                if (frame[CMD_CODE_OFFSET] == CMD_SAVE_HEAD)
                    rig.connection.InjectAfterNextRequest(
                        MakeReplyReport(0, CMD_BLOCK_CRC, std::vector<uint8_t>{0xAB, 0xCD}));
            };
        } else {
            rig.controller.AddFault(LateCopy(CMD_BLOCK_CRC, 4));
        }
        rig.controller.AddFault(Fault(CMD_SAVE_HEAD, 1, EFaultKind::NoReply));
        EXPECT_EQ(rig.Run(), c.code) << c.name << ": " << rig.err.str();
        EXPECT_TRUE(rig.controller.HeadSaved()) << c.name;
        EXPECT_NE(rig.err.str().find(c.message), std::string::npos) << c.name << ": " << rig.err.str();
        EXPECT_EQ(rig.out.str().find("Updated successful!"), std::string::npos) << c.name;
    }
}

TEST(UpdatePromise, AChecksumThatStaysOutOfStepFailsPlainly)
{
    // Every checksum request gets a stray checksum answer ahead of its own: however often the
    // blocks are asked, their answers stay out of step. `flash` stops at the first block each
    // pass (it differs), `verify` asks all six.
    const struct {
        EUpdateMode mode;
        uint32_t requests;
        const char* message;
    } cases[] = {
        {EUpdateMode::Update, ASK_AGAIN_LIMIT, "the controller's answers came out of step"},
        {EUpdateMode::VerifyOnly, ASK_AGAIN_LIMIT * 6, "could not be told whether the controller holds the image"},
    };
    for (const auto& c : cases) {
        CPromiseRig rig;
        rig.request.mode = c.mode;
        const std::vector<uint8_t> stray = {0xAB, 0xCD};
        rig.connection.onRequest = [&](std::span<const uint8_t> frame) {
            if (frame[CMD_CODE_OFFSET] == CMD_BLOCK_CRC)
                rig.connection.InjectAfterNextRequest(MakeReplyReport(0, CMD_BLOCK_CRC, stray));
        };
        EXPECT_EQ(rig.Run(), EExitCode::OutOfStep) << rig.err.str();
        EXPECT_NE(rig.err.str().find(c.message), std::string::npos) << rig.err.str();
        EXPECT_EQ(rig.err.str().find("holds other data"), std::string::npos) << rig.err.str();
        EXPECT_EQ(rig.controller.CommandCount(CMD_BLOCK_CRC), c.requests) << "asked again, then no more";
        EXPECT_FALSE(rig.controller.HeadSaved());
    }
}

// What the controller holds before the run, and how the image's blocks are laid out.
enum class EHeld { OldFirmware, Image, ImageExceptBlock1, ImageExceptBlock5 };
enum class EImageShape {
    PaddedBlocks4And5, // blocks 4 and 5 are 0xFF padding: equal checksums
    EqualHeadBlocks,   // block 1 repeats block 0, blocks 4 and 5 are padding
    AllDifferent,      // every block differs from every other
};

std::vector<uint8_t> ShapedImage(EImageShape shape)
{
    if (shape == EImageShape::AllDifferent)
        return MakeImageBytes(CONTENT_LENGTH);
    std::vector<uint8_t> image = PaddedImage();
    if (shape == EImageShape::EqualHeadBlocks)
        std::copy_n(image.begin() + FIRMWARE_HEADER_LENGTH, FLASH_BLOCK_SIZE,
                    image.begin() + FIRMWARE_HEADER_LENGTH + FLASH_BLOCK_SIZE);
    return image;
}

// One misbehaviour of the controller. Checksum faults name the block they hit (`block`); the
// request's occurrence follows from the order each command asks in. Other faults name the
// occurrence of their command's request.
struct scripted_fault {
    uint8_t command = 0;
    uint32_t blockOrOccurrence = 0;
    EFaultKind kind = EFaultKind::NoReply;
    uint32_t value = 0; // status or milliseconds
};

constexpr uint32_t BLOCKS = CONTENT_LENGTH / FLASH_BLOCK_SIZE;

// `flash` asks for blocks 2 to 5, then (after the head commit) 0 and 1; `verify` for 0 to 5.
uint32_t ChecksumOccurrence(uint32_t block, EUpdateMode mode)
{
    if (mode == EUpdateMode::VerifyOnly)
        return block + 1;
    return block >= 2 ? block - 1 : BLOCKS - 2 + block + 1;
}

fault_rule ToRule(const scripted_fault& f, EUpdateMode mode)
{
    fault_rule rule;
    rule.command = f.command;
    rule.occurrence = f.command == CMD_BLOCK_CRC ? ChecksumOccurrence(f.blockOrOccurrence, mode) : f.blockOrOccurrence;
    rule.kind = f.kind;
    if (f.kind == EFaultKind::Status)
        rule.status = static_cast<uint16_t>(f.value);
    else
        rule.delayMs = f.value;
    return rule;
}

// Every answer accounted for: each row is what the controller does, and the outcome `flash`
// and `verify` must give. Exit 0 only where the controller's flash equals the image.
TEST(UpdatePromise, EveryAnswerIsAccountedFor)
{
    using K = EFaultKind;
    const struct {
        const char* name;
        EImageShape shape;
        EHeld held;
        std::vector<scripted_fault> faults;
        EExitCode flash;
        EExitCode verify;
    } cases[] = {
        {"block 5's checksum: a copy of block 4's answer first, its own 25 ms later; block 5 holds older firmware "
         "(its erase acknowledged but not done)",
         EImageShape::PaddedBlocks4And5, EHeld::ImageExceptBlock5,
         {{CMD_ERASE_UNIT, 6, K::AckOnly}, {CMD_BLOCK_CRC, 5, K::CopyAhead, 25}},
         EExitCode::OutOfStepAfterCommit, EExitCode::VerifyFailed},
        {"the same, its own answer 180 ms behind the copy", EImageShape::PaddedBlocks4And5, EHeld::ImageExceptBlock5,
         {{CMD_ERASE_UNIT, 6, K::AckOnly}, {CMD_BLOCK_CRC, 5, K::CopyAhead, 180}},
         EExitCode::OutOfStepAfterCommit, EExitCode::VerifyFailed},
        {"head block 1: a copy of block 0's answer first, its own 1 ms later; the head blocks of the image are equal, "
         "the controller's block 1 differs",
         EImageShape::EqualHeadBlocks, EHeld::ImageExceptBlock1,
         {{CMD_ERASE_UNIT, 2, K::AckOnly}, {CMD_BLOCK_CRC, 1, K::CopyAhead, 1}},
         EExitCode::OutOfStepAfterCommit, EExitCode::VerifyFailed},
        {"erase unit 1 refused, the refusal 30 ms behind a copy of unit 0's acknowledgement",
         EImageShape::PaddedBlocks4And5, EHeld::OldFirmware,
         {{CMD_ERASE_UNIT, 2, K::Status, 2}, {CMD_ERASE_UNIT, 2, K::CopyAhead, 30}},
         EExitCode::EraseFailed, EExitCode::VerifyFailed},
        {"block 3's checksum: a copy of block 2's answer first, its own 25 ms later, over a correct flash with "
         "all-different blocks",
         EImageShape::AllDifferent, EHeld::Image, {{CMD_BLOCK_CRC, 3, K::CopyAhead, 25}}, EExitCode::Success,
         EExitCode::Success},
        {"two different flash-information answers to one request, the second 60 ms later",
         EImageShape::PaddedBlocks4And5, EHeld::Image, {{CMD_FLASH_INFO, 1, K::DifferingSecond, 60}},
         EExitCode::OutOfStep, EExitCode::OutOfStep},
        {"two different flash-information answers to one request, the second right behind the first (asked again)",
         EImageShape::PaddedBlocks4And5, EHeld::Image, {{CMD_FLASH_INFO, 1, K::DifferingSecond, 0}},
         EExitCode::Success, EExitCode::Success},
        {"the head commit's answer behind a late checksum answer (block 5's own, behind a copy of block 4's) that "
         "says the same",
         EImageShape::PaddedBlocks4And5, EHeld::Image, {{CMD_BLOCK_CRC, 5, K::CopyAhead, 10}}, EExitCode::Success,
         EExitCode::Success},
        {"the head commit's answer lost behind a late checksum answer that differs",
         EImageShape::PaddedBlocks4And5, EHeld::ImageExceptBlock5,
         {{CMD_ERASE_UNIT, 6, K::AckOnly}, {CMD_BLOCK_CRC, 5, K::CopyAhead, 25}, {CMD_SAVE_HEAD, 1, K::NoReply}},
         EExitCode::HeadCommitUnknown, EExitCode::VerifyFailed},
        {"block 5's own answer 10 ms behind a copy of block 4's, within the wait: seen before the commit, asked "
         "again, and block 5 really differs",
         EImageShape::PaddedBlocks4And5, EHeld::ImageExceptBlock5,
         {{CMD_ERASE_UNIT, 6, K::AckOnly}, {CMD_BLOCK_CRC, 5, K::CopyAhead, 10}}, EExitCode::VerifyFailed,
         EExitCode::VerifyFailed},
        {"data chunk 20 refused, the refusal 3 ms behind a copy of chunk 19's acknowledgement",
         EImageShape::PaddedBlocks4And5, EHeld::OldFirmware,
         {{CMD_WRITE_DATA, 20, K::Status, 2}, {CMD_WRITE_DATA, 20, K::CopyAhead, 3}}, EExitCode::OutOfStep,
         EExitCode::VerifyFailed},
        {"block 3's checksum refused, the refusal 25 ms behind a copy of block 2's answer",
         EImageShape::AllDifferent, EHeld::Image, {{CMD_BLOCK_CRC, 3, K::Status, 2}, {CMD_BLOCK_CRC, 3, K::CopyAhead, 25}},
         EExitCode::Success, EExitCode::Success},
        {"every checksum answer slower than its wait (30 ms), none copied", EImageShape::PaddedBlocks4And5,
         EHeld::Image, {{CMD_BLOCK_CRC, 0, K::Slow, 30}}, EExitCode::Success, EExitCode::Success},
        {"every answer doubled", EImageShape::PaddedBlocks4And5, EHeld::Image,
         {{CMD_FLASH_INFO, 0, K::Doubled}, {CMD_ERASE_UNIT, 0, K::Doubled}, {CMD_WRITE_DATA, 0, K::Doubled},
          {CMD_BLOCK_CRC, 0, K::Doubled}, {CMD_SAVE_HEAD, 0, K::Doubled}},
         EExitCode::Success, EExitCode::Success},
    };
    for (const auto& c : cases) {
        for (const EUpdateMode mode : {EUpdateMode::Update, EUpdateMode::VerifyOnly}) {
            const std::string name = std::string(mode == EUpdateMode::Update ? "flash: " : "verify: ") + c.name;
            CPromiseRig rig;
            rig.image = ShapedImage(c.shape);
            WriteFile(rig.request.image, rig.image);
            rig.request.mode = mode;
            const std::vector<uint8_t> content = CPromiseRig::Content(rig.image);
            if (c.held != EHeld::OldFirmware) {
                rig.controller.Flash().Erase(0, CONTENT_LENGTH);
                rig.controller.Flash().Write(0, content);
            }
            const uint32_t oldBlock = c.held == EHeld::ImageExceptBlock1 ? 1 : c.held == EHeld::ImageExceptBlock5 ? 5 : 0;
            if (oldBlock != 0) {
                rig.controller.Flash().Erase(oldBlock * FLASH_BLOCK_SIZE, FLASH_BLOCK_SIZE);
                rig.controller.Flash().Write(oldBlock * FLASH_BLOCK_SIZE,
                                             std::vector<uint8_t>(FLASH_BLOCK_SIZE, OLD_FIRMWARE_BYTE));
            }
            for (const scripted_fault& fault : c.faults)
                ASSERT_TRUE(rig.controller.AddFault(ToRule(fault, mode))) << name;
            const EExitCode expected = mode == EUpdateMode::Update ? c.flash : c.verify;
            const EExitCode code = rig.Run();
            EXPECT_EQ(code, expected) << name << ": " << rig.out.str() << rig.err.str();
            const bool holdsImage = rig.Flash() == content;
            if (code == EExitCode::Success) {
                EXPECT_TRUE(holdsImage) << name << ": success over a flash that differs from the image";
            } else {
                EXPECT_EQ(rig.out.str().find("Updated successful!"), std::string::npos) << name;
                EXPECT_EQ(rig.out.str().find("blocks match"), std::string::npos) << name;
            }
            if (holdsImage) {
                // Whatever could not be told is never said to differ.
                EXPECT_EQ(rig.err.str().find("holds other data"), std::string::npos) << name;
                EXPECT_EQ(rig.err.str().find("differ from the image"), std::string::npos) << name;
            }
        }
    }
}

TEST(UpdatePromise, AnImageRewrittenDuringTheUpdateCannotMixTwoImages)
{
    // Once the head blocks are sent, the file is rewritten in place with another image of the
    // same length; it holds the first one again by the time the head is committed and checked.
    // The two differ everywhere but in the chunk that reaches from the head into block 2, the
    // last one sent before the rewrite: read from the file as it goes, the head would come from
    // the first image and the rest from the second, and each would match the file when checked.
    constexpr uint32_t STRADDLING_CHUNK = (2 * FLASH_BLOCK_SIZE / MAX_FRAME_DATA) * MAX_FRAME_DATA;
    CPromiseRig rig;
    const std::vector<uint8_t> first = rig.image;
    std::vector<uint8_t> second = first;
    for (uint32_t i = 0; i < CONTENT_LENGTH; ++i)
        if (i < STRADDLING_CHUNK || i >= STRADDLING_CHUNK + MAX_FRAME_DATA)
            second[FIRMWARE_HEADER_LENGTH + i] ^= 0x5A;
    bool rewritten = false;
    bool restored = false;
    rig.connection.onRequest = [&](std::span<const uint8_t> frame) {
        const uint8_t command = frame[CMD_CODE_OFFSET];
        if (command == CMD_WRITE_DATA && !rewritten && ReadLe32(frame.data() + CMD_POSITION_OFFSET) == STRADDLING_CHUNK) {
            WriteFile(rig.request.image, second);
            rewritten = true;
        }
        if (command == CMD_SAVE_HEAD && !restored) {
            WriteFile(rig.request.image, first);
            restored = true;
        }
    };
    const EExitCode code = rig.Run();
    ASSERT_TRUE(rewritten && restored);
    // One image in flash or a failure; what was read before the first erase is what is sent.
    EXPECT_EQ(code, EExitCode::Success) << rig.err.str();
    EXPECT_EQ(rig.Flash(), CPromiseRig::Content(first));
    EXPECT_NE(rig.Flash(), CPromiseRig::Content(second));
}

} // namespace

} // namespace tavisk

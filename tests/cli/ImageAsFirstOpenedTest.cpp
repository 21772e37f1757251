// The image as first opened: `flash IMG --wait` (and verify) read the whole image when they
// start, so a file rewritten while they wait for the controller is not what they send or compare.
#include "cli/commands/FlashCommand.h"
#include "cli/commands/ImageCheck.h"
#include "fixtures/MemoryImage.h"
#include "fixtures/TempDir.h"
#include "sim/SimulatedConnection.h"
#include "sim/VirtualController.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

namespace tavisk {

namespace {

namespace fs = std::filesystem;

void WriteFile(const fs::path& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// An image whose content is all `fill`: another image than MakeImageBytes makes.
std::vector<uint8_t> FilledImage(uint32_t contentLength, uint32_t pid, uint8_t fill)
{
    std::vector<uint8_t> bytes = MakeImageBytes(contentLength, pid);
    std::fill_n(bytes.begin() + FIRMWARE_HEADER_LENGTH, contentLength, fill);
    return bytes;
}

// The controller is plugged in after two looks; `onPlug` runs just before (the file changes).
class CPlugAfterChange : public CSimulatedConnection {
public:
    CPlugAfterChange(CVirtualController& controller, IClock& clock, std::function<void()> onPlug)
        : CSimulatedConnection(controller, clock), m_OnPlug(std::move(onPlug))
    {
        Unplug();
    }
    bool CheckPresent() override
    {
        if (++m_Looks == 3) {
            m_OnPlug();
            SetPresent(true);
        }
        return CSimulatedConnection::CheckPresent();
    }

private:
    std::function<void()> m_OnPlug;
    int m_Looks = 0;
};

TEST(ImageAsFirstOpened, AnImageRewrittenDuringTheWaitIsNotWhatIsSentOrCompared)
{
    constexpr uint32_t CONTENT = 8192;
    const std::vector<uint8_t> original = MakeImageBytes(CONTENT);
    const struct {
        const char* name;
        std::vector<uint8_t> rewritten;
        EUpdateMode mode;
    } cases[] = {
        {"a newer image twice as long", FilledImage(2 * CONTENT, SUPPORTED_GAMEPAD_TYPE, 0x5A), EUpdateMode::Update},
        {"a shorter one", FilledImage(CONTENT / 2, SUPPORTED_GAMEPAD_TYPE, 0x5A), EUpdateMode::Update},
        {"an image for another controller type", FilledImage(CONTENT, 0x2016, 0xA5), EUpdateMode::Update},
        {"verifying, an image of the same length", FilledImage(CONTENT, SUPPORTED_GAMEPAD_TYPE, 0x5A),
         EUpdateMode::VerifyOnly},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CTempDir dir("first-opened");
        CVirtualClock clock;
        CFixedLanguage language{0x0409};
        CVirtualController controller;
        std::ostringstream out;
        std::ostringstream err;
        flash_request request;
        request.image = dir.Path() / "firmware.dat";
        request.logFile = dir.Path() / "1.txt";
        request.progress = EProgressStyle::Quiet;
        request.wait = true;
        request.mode = c.mode;
        WriteFile(request.image, original);
        if (c.mode == EUpdateMode::VerifyOnly) {
            // The controller already holds the original image.
            CSimulatedConnection direct(controller, clock);
            flash_services services{direct, clock, language, out, err};
            flash_request first = request;
            first.wait = false;
            first.mode = EUpdateMode::Update;
            ASSERT_EQ(RunFlash(first, services), EExitCode::Success) << err.str();
        }

        CPlugAfterChange late(controller, clock, [&] { WriteFile(request.image, c.rewritten); });
        flash_services services{late, clock, language, out, err};
        EXPECT_EQ(RunFlash(request, services), EExitCode::Success) << err.str();
        std::vector<uint8_t> flash;
        controller.Flash().Read(0, CONTENT, flash);
        EXPECT_EQ(flash, std::vector<uint8_t>(original.begin() + FIRMWARE_HEADER_LENGTH,
                                              original.begin() + FIRMWARE_HEADER_LENGTH + CONTENT));
        EXPECT_EQ(controller.RegionLength(), CONTENT);
    }
}

// A header may promise up to 4 GiB: an image whose content is past what 16-bit block numbers
// reach is refused from its header alone, and its content is never read (a sparse file here).
TEST(ImageAsFirstOpened, AnImagePastSixteenBitBlockNumbersIsRefusedUnread)
{
    const CTempDir dir("too-large");
    const fs::path image = dir.Path() / "huge.dat";
    const auto header = MakeFirmwareHeader(216, 0, 0xFFFFFFF0, SUPPORTED_GAMEPAD_TYPE);
    WriteFile(image, std::vector<uint8_t>(header.begin(), header.end()));
    fs::resize_file(image, uint64_t{FIRMWARE_HEADER_LENGTH} + 0xFFFFFFF0 + 28);

    const image_snapshot snapshot = ReadImageSnapshot(image);
    EXPECT_EQ(snapshot.status, EImageLoad::TooLarge);
    EXPECT_EQ(snapshot.bytes.size(), FIRMWARE_HEADER_LENGTH) << "only the header is read";

    CVirtualClock clock;
    CFixedLanguage language{0x0409};
    CVirtualController controller;
    CSimulatedConnection connection(controller, clock);
    std::ostringstream out;
    std::ostringstream err;
    flash_request request;
    request.image = image;
    request.logFile = dir.Path() / "1.txt";
    request.progress = EProgressStyle::Quiet;
    flash_services services{connection, clock, language, out, err};
    EXPECT_EQ(RunFlash(request, services), EExitCode::ImageRefused);
    EXPECT_NE(err.str().find("more than the 268435456 bytes (256 MiB) a controller's 16-bit block numbers reach"),
              std::string::npos)
        << err.str();
    EXPECT_EQ(controller.TotalRequests(), 0u);
}

} // namespace

} // namespace tavisk

#pragma once
// One firmware update, from the type check to the committed head: type check, flash layout,
// erase, write, verify, head commit, head verify, end.
#include "protocol/ControllerSession.h"
#include "update/FirmwareImage.h"
#include "update/ImageFile.h"
#include "update/UpdateOutcome.h"
#include "update/UpdateView.h"

#include <array>
#include <optional>
#include <string_view>
#include <vector>

namespace tavisk {

// How far a run goes once the controller has described its flash: the whole update, nothing
// more (a dry run: nothing erased or written), or only comparing what it holds with the image.
enum class EUpdateMode { Update, DryRun, VerifyOnly };

// A run's first line in the log: "开始升级" for an update, its own for a run that writes nothing.
std::u16string_view RunStartLine(EUpdateMode mode);


struct update_result {
    EUpdateOutcome outcome = EUpdateOutcome::Success;
    uint32_t block = 0;                         // the block of a verify failure
    std::optional<uint32_t> eraseFailedAt;      // address of the unit that was not erased
    bool linkLost = false;                      // the connection itself failed at the end
    region_layout region{};                     // the region, once the controller described its flash
    std::vector<uint32_t> differingBlocks;      // VerifyOnly: every block that differs from the image
};

struct update_target {
    CControllerSession& session;
    ILogSink& log;
    IImageFile& image;
    IUpdateView& view;
    // Set by the front end (Ctrl-C) to stop between two exchanges; none when it cannot ask.
    const std::atomic<bool>* interruption = nullptr;
};

class CUpdateProcedure {
public:
    explicit CUpdateProcedure(update_target target) : m_Target(target) {}

    // Runs the whole update with the image whose header the front end has read. Keeping two
    // updates apart is the front end's business.
    update_result Run(const kv_firmware_header& header, bool imageOpened, EUpdateMode mode = EUpdateMode::Update);

    // Bytes the last run held of the image: the region and the bytes its last chunk carries.
    size_t HeldImageBytes() const { return m_Image.capacity(); }

private:
    update_result RunPhases(const kv_firmware_header& header, bool imageOpened, EUpdateMode mode);
    // Reads every block of the region back, head blocks included, and names those that differ.
    void VerifyHeldImage(const region_layout& region, update_result& result);
    // Reads what the update sends and verifies from the file, once: the region and the bytes the
    // last chunk carries behind it. False when the file ends before the region does.
    bool ReadImage(const region_layout& region);
    bool EraseRegion(const region_layout& region, update_result& result);
    bool WriteRegion(const region_layout& region, update_result& result);
    bool VerifyBlock(const region_layout& region, uint32_t block, uint32_t waitMs, update_result& result);
    // The checksums of blocks 2 onwards, asked again while their answers were out of step. False
    // (with the outcome set) when the run ends here.
    bool VerifyBody(const region_layout& region, update_result& result);
    // True, with the outcome and the log line set, when an erase was refused or answers came out
    // of step since the run began: the run ends, nothing committed.
    bool OutOfStepBeforeCommit(update_result& result);
    // Every answer out of step since `mark` echoes `command`.
    bool OnlyOutOfStepSince(size_t mark, uint8_t command) const;
    // True, with the outcome and the log line set, when answers came out of step since the run
    // began: the head is committed, but its check cannot be trusted.
    bool OutOfStepAfterCommit(update_result& result);
    uint16_t ExpectedBlockCrc(uint32_t address, uint32_t heldEnd);
    // The end of the update; success only when the answers stayed in step through it.
    void Finish(update_result& result);
    // Tells the view how the run ended; only the first report counts.
    void ReportOutcome(EUpdateOutcome outcome);
    // True (with the outcome and the log line set) when the front end asked to stop.
    bool Interrupted(update_result& result);

    update_target m_Target;
    bool m_OutcomeReported = false;
    // The session's evidence count when the run began (CControllerSession: every answer
    // accounted for).
    size_t m_StepMark = 0;
    uint32_t m_EraseRefusalsBefore = 0;
    // The image as it was read before anything was erased: file bytes from the region's start to
    // the end of the last chunk, and the chunk's worth behind it that the progress looks ahead at. Everything sent and verified comes from here, so a file that
    // changes during the update cannot mix two images in the controller.
    std::vector<uint8_t> m_Image;
    uint32_t progressBytes = 0;
    // Where the bytes of the last chunk end; past the region when it carried bytes behind it.
    uint32_t writtenEnd = 0;
    // Where the last chunk of the held image ends.
    uint32_t m_LastChunkEnd = 0;
    // One verify block as the controller must hold it; reused by every comparison.
    std::array<uint8_t, FLASH_BLOCK_SIZE> blockBuffer{};
};

} // namespace tavisk

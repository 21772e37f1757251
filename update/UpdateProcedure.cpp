#include "update/UpdateProcedure.h"

#include "protocol/LogText.h"
#include "protocol/Crc16.h"
#include "update/ImagePreparation.h"

#include <algorithm>

namespace tavisk {

namespace {

constexpr uint32_t HEAD_BLOCK_COUNT = 2;
// What erased flash reads as.
constexpr uint8_t ERASED_FLASH_BYTE = 0xFF;

// The bytes of the chunk that starts at `offset` of the held image: a whole frame's worth, or
// what is left.
uint32_t ChunkLengthAt(const std::vector<uint8_t>& image, uint32_t offset)
{
    return offset >= image.size() ? 0 : static_cast<uint32_t>(std::min<size_t>(MAX_FRAME_DATA, image.size() - offset));
}

// The log's lines for answers out of step: before the head commit (nothing committed), and after
// it (committed, but its check cannot be trusted).
constexpr char16_t LOG_OUT_OF_STEP[] = u"应答失序\r\n";
constexpr char16_t LOG_OUT_OF_STEP_AFTER_COMMIT[] = u"提交后应答失序\r\n";
constexpr char16_t LOG_ERASE_REFUSED[] = u"擦除被拒绝\r\n";

// Position of the progress bar. Computed in 64 bits so that regions above 42 MB do not wrap.
uint32_t ProgressPosition(uint32_t progressBytes, uint32_t totalBytes)
{
    return static_cast<uint32_t>(uint64_t{progressBytes} * 100 / totalBytes);
}

} // namespace

std::u16string_view RunStartLine(EUpdateMode mode)
{
    switch (mode) {
    case EUpdateMode::DryRun:
        return LOG_STARTING_DRY_RUN;
    case EUpdateMode::VerifyOnly:
        return LOG_STARTING_VERIFY;
    case EUpdateMode::Update:
        break;
    }
    return LOG_STARTING_UPDATE;
}

update_result CUpdateProcedure::Run(const kv_firmware_header& header, bool imageOpened, EUpdateMode mode)
{
    m_OutcomeReported = false;
    // Evidence from before the run (identification) is the front end's to judge.
    m_StepMark = m_Target.session.StepMark();
    m_EraseRefusalsBefore = m_Target.session.EraseRefusals();
    update_result result = RunPhases(header, imageOpened, mode);
    result.linkLost = result.outcome != EUpdateOutcome::Success && m_Target.session.LinkLost();
    ReportOutcome(result.outcome);
    return result;
}

update_result CUpdateProcedure::RunPhases(const kv_firmware_header& header, bool imageOpened, EUpdateMode mode)
{
    update_result result;
    ILogSink& log = m_Target.log;
    IUpdateView& view = m_Target.view;
    CControllerSession& session = m_Target.session;

    log.AppendLog(RunStartLine(mode));
    view.OnPhase(EUpdatePhase::TypeCheck, 0, 1);
    if (!IsSupportedImageType(header)) {
        // The dialog gives the button back before the refusal is logged.
        ReportOutcome(EUpdateOutcome::TypeMismatch);
        LogTypeMismatch(log, header);
        result.outcome = EUpdateOutcome::TypeMismatch;
        return result;
    }

    if (Interrupted(result))
        return result;
    view.OnPhase(EUpdatePhase::FlashInfo, 0, 1);
    flash_info info;
    const bool infoRead = session.ReadFlashInfo(info);
    // Read, it was asked again until its last exchange stayed in step: earlier answers of its own
    // that differed are settled.
    if (infoRead && OnlyOutOfStepSince(m_StepMark, CMD_FLASH_INFO))
        m_StepMark = session.StepMark();
    log.AppendLog(u"fileContent:" + HexText(header.fileContent) + u"---ret:" + HexText(infoRead ? 1 : 0) + u"\r\n");
    if (header.fileContent == 0) {
        result.outcome = EUpdateOutcome::NoContent;
        return result;
    }
    if (!infoRead) {
        // Asked again until its answers stayed in step, and they never did.
        if (!session.InStepSince(m_StepMark)) {
            log.AppendLog(LOG_OUT_OF_STEP);
            result.outcome = EUpdateOutcome::OutOfStep;
            return result;
        }
        result.outcome = EUpdateOutcome::FlashInfoFailed;
        return result;
    }
    const std::optional<region_layout> region = MapRegion(header.fileContent, info);
    if (!region) {
        result.outcome = EUpdateOutcome::BadFlashLayout;
        return result;
    }
    result.region = *region;
    // Refused before the image is read: a header may promise up to 4 GiB.
    if (region->totalBytes > MAX_REGION_BYTES) {
        log.AppendLog(u"区域超过16位块号可校验的范围:fileContent:" + HexText(region->totalBytes) + u"\r\n");
        result.outcome = EUpdateOutcome::BadFlashLayout;
        return result;
    }
    if (!region->EraseCoversLastBlock()) {
        log.AppendLog(u"擦除单元不能擦除整个最后一块:eraseUnitSize:" + HexText(region->eraseUnitSize) +
                      u"---fileContent:" + HexText(region->totalBytes) + u"\r\n");
        result.outcome = EUpdateOutcome::LastBlockNotErasable;
        return result;
    }
    if (mode == EUpdateMode::DryRun)
        return result;
    // The image is read once, before anything is erased; it is sent and verified from memory.
    if (!imageOpened || !m_Target.image.IsOpen()) {
        result.outcome = EUpdateOutcome::ImageNotOpen;
        return result;
    }
    if (!ReadImage(*region)) {
        if (mode == EUpdateMode::Update)
            log.AppendLog(u"写入失败\r\n");
        else if (mode == EUpdateMode::VerifyOnly)
            log.AppendLog(u"校验时读取文件失败\r\n");
        result.outcome = EUpdateOutcome::ImageReadFailed;
        return result;
    }
    if (mode == EUpdateMode::VerifyOnly) {
        VerifyHeldImage(*region, result);
        return result;
    }

    // Writing onto flash the controller could not erase would leave it corrupt.
    if (!EraseRegion(*region, result)) {
        if (result.eraseFailedAt)
            result.outcome = EUpdateOutcome::EraseFailed;
        return result;
    }

    progressBytes = 0;
    log.AppendLog(u"开始写入\r\n");
    view.OnProgress(ProgressPosition(progressBytes, region->totalBytes));
    if (!WriteRegion(*region, result))
        return result;

    if (!VerifyBody(*region, result) || OutOfStepBeforeCommit(result))
        return result;

    if (Interrupted(result))
        return result;
    // From here on the controller may hold the new firmware as committed: evidence that comes
    // now cannot undo that, only say that its check cannot be trusted.
    view.OnPhase(EUpdatePhase::HeadCommit, 0, 1);
    if (!session.SaveHead()) {
        // Without a saved head the new firmware is not committed: this is no success. When answers
        // out of step came instead of the head's, it may have been saved.
        if (!session.InStepSince(m_StepMark)) {
            log.AppendLog(u"保存头部结果未知\r\n");
            result.outcome = EUpdateOutcome::HeadCommitUnknown;
            return result;
        }
        log.AppendLog(u"保存头部失败\r\n");
        result.outcome = EUpdateOutcome::HeadNotSaved;
        return result;
    }
    if (OutOfStepAfterCommit(result))
        return result;

    // A region of one block has one head block; what lies behind the region is not ours to check.
    // The head is committed: a stop asked for from here on lets the update finish (its head
    // checked, its end sent) rather than leave a committed controller without its end.
    const uint32_t headBlocks = std::min(HEAD_BLOCK_COUNT, region->verifyBlockCount);
    for (uint32_t block = 0; block < headBlocks; ++block) {
        view.OnPhase(EUpdatePhase::HeadVerify, block, headBlocks);
        if (!VerifyBlock(*region, block, HEAD_BLOCK_CRC_WAIT_MS, result)) {
            // A differing answer may be a copy taken for the block's own: one read time-out tells.
            if (!session.LinkLost())
                session.Listen();
            if (OutOfStepAfterCommit(result))
                return result;
            if (result.outcome == EUpdateOutcome::VerifyMismatch)
                m_Target.image.Close();
            return result;
        }
        // Evidence that came with the head's checks ends the run before the end is sent: the
        // controller stays in update mode, ready to be updated again.
        if (OutOfStepAfterCommit(result))
            return result;
    }
    Finish(result);
    return result;
}

bool CUpdateProcedure::OnlyOutOfStepSince(size_t mark, uint8_t command) const
{
    const auto& strays = m_Target.session.OutOfStepAnswers();
    return std::all_of(strays.begin() + static_cast<std::ptrdiff_t>(std::min(mark, strays.size())), strays.end(),
                       [&](const CControllerSession::stray_answer& stray) { return stray.command == command; });
}

bool CUpdateProcedure::OutOfStepBeforeCommit(update_result& result)
{
    CControllerSession& session = m_Target.session;
    if (session.EraseRefusals() != m_EraseRefusalsBefore) {
        // An erase acknowledgement taken for a unit was not its own: the unit's refusal came later.
        m_Target.log.AppendLog(LOG_ERASE_REFUSED);
        result.outcome = EUpdateOutcome::EraseFailed;
        return true;
    }
    if (session.InStepSince(m_StepMark))
        return false;
    m_Target.log.AppendLog(LOG_OUT_OF_STEP);
    result.outcome = EUpdateOutcome::OutOfStep;
    return true;
}

bool CUpdateProcedure::OutOfStepAfterCommit(update_result& result)
{
    if (m_Target.session.InStepSince(m_StepMark))
        return false;
    m_Target.log.AppendLog(LOG_OUT_OF_STEP_AFTER_COMMIT);
    result.outcome = EUpdateOutcome::OutOfStepAfterCommit;
    return true;
}

bool CUpdateProcedure::VerifyBody(const region_layout& region, update_result& result)
{
    // The checksums change nothing on the controller: when their answers were out of step the
    // whole pass is asked again, after listening until every answer still owed has come.
    for (uint32_t pass = 0; pass < ASK_AGAIN_LIMIT; ++pass) {
        const size_t mark = m_Target.session.StepMark();
        result.outcome = EUpdateOutcome::Success;
        bool differs = false;
        for (uint32_t block = HEAD_BLOCK_COUNT; block < region.verifyBlockCount && !differs; ++block) {
            if (Interrupted(result))
                return false;
            m_Target.view.OnPhase(EUpdatePhase::Verify, block - HEAD_BLOCK_COUNT,
                                  region.verifyBlockCount - HEAD_BLOCK_COUNT);
            if (VerifyBlock(region, block, BLOCK_CRC_WAIT_MS, result))
                continue;
            if (m_Target.session.LinkLost())
                return false;
            // A differing answer (or a refusal) may be another request's taken for the block's
            // own: its own answer, if it is still to come, comes within one read time-out.
            m_Target.session.Listen();
            differs = true;
        }
        if (!OnlyOutOfStepSince(m_StepMark, CMD_BLOCK_CRC))
            return !OutOfStepBeforeCommit(result) && !differs;
        if (m_Target.session.InStepSince(mark)) {
            // This pass came after listening for every answer still owed, and stayed in step:
            // what the passes before it showed is settled.
            m_StepMark = mark;
            return !differs;
        }
        if (!differs)
            m_Target.session.Listen();
        result.outcome = EUpdateOutcome::Success;
    }
    m_Target.log.AppendLog(LOG_OUT_OF_STEP);
    result.outcome = EUpdateOutcome::OutOfStep;
    return false;
}

bool CUpdateProcedure::Interrupted(update_result& result)
{
    if (m_Target.interruption == nullptr || !m_Target.interruption->load())
        return false;
    m_Target.log.AppendLog(u"升级中断\r\n");
    result.outcome = EUpdateOutcome::Interrupted;
    return true;
}

bool CUpdateProcedure::EraseRegion(const region_layout& region, update_result& result)
{
    for (uint32_t unit = 0; unit < region.eraseUnitCount; ++unit) {
        // Checked before the phase is shown: a shown erase means the flash was touched.
        if (Interrupted(result))
            return false;
        m_Target.view.OnPhase(EUpdatePhase::Erase, unit, region.eraseUnitCount);
        const uint32_t eraseFlashOffset = region.EraseUnitAddress(unit);
        if (!m_Target.session.EraseUnit(eraseFlashOffset, region.eraseUnitSize)) {
            m_Target.log.AppendLog(u"擦除失败:eraseFlashOffset:" + HexText(eraseFlashOffset) + u"---eraseUnitSize:" +
                                   HexText(region.eraseUnitSize) + u"\r\n");
            result.eraseFailedAt = eraseFlashOffset;
            return false;
        }
        if (OutOfStepBeforeCommit(result))
            return false;
    }
    return true;
}

bool CUpdateProcedure::ReadImage(const region_layout& region)
{
    // The last chunk may carry up to a chunk's bytes past the region: the record behind it. The
    // progress bar looks one chunk further ahead, as it always has.
    const uint32_t lastChunkStart = (region.totalBytes - 1) / MAX_FRAME_DATA * MAX_FRAME_DATA;
    const uint64_t wanted = uint64_t{lastChunkStart} + 2 * MAX_FRAME_DATA;
    constexpr uint32_t READ_PIECE = 64 * 1024;
    m_Image.clear();
    m_Image.shrink_to_fit();
    IImageFile& image = m_Target.image;
    // Memory is taken once, and only when the file holds the whole region: a header that
    // promises more than the file holds costs nothing.
    uint8_t last = 0;
    if (!image.Seek(region.FileOffsetOf(region.totalBytes - 1)) || image.Read(&last, 1) != 1)
        return false;
    m_Image.reserve(wanted);
    if (!image.Seek(region.FileOffsetOf(0)))
        return false;
    while (m_Image.size() < wanted) {
        const auto piece = static_cast<uint32_t>(std::min<uint64_t>(READ_PIECE, wanted - m_Image.size()));
        const size_t held = m_Image.size();
        m_Image.resize(held + piece);
        const int64_t read = image.Read(m_Image.data() + held, piece);
        if (read < 0)
            return false;
        m_Image.resize(held + static_cast<size_t>(read));
        if (read == 0)
            break;
    }
    m_LastChunkEnd = lastChunkStart + ChunkLengthAt(m_Image, lastChunkStart);
    return m_Image.size() >= region.totalBytes;
}

bool CUpdateProcedure::WriteRegion(const region_layout& region, update_result& result)
{
    uint32_t sentBytes = 0;
    writtenEnd = 0;
    const auto fail = [&](EUpdateOutcome outcome) {
        m_Target.log.AppendLog(u"写入失败\r\n");
        result.outcome = outcome;
        return false;
    };
    do {
        if (Interrupted(result))
            return false;
        m_Target.view.OnPhase(EUpdatePhase::Write, sentBytes, region.totalBytes);
        // The image holds at least the region (ReadImage), so every chunk has bytes.
        const uint32_t length = ChunkLengthAt(m_Image, sentBytes);
        if (!m_Target.session.WriteDataChunk(m_Image.data() + sentBytes, sentBytes, length, region.totalBytes))
            return fail(EUpdateOutcome::WriteFailed);
        // A refusal read past, or another answer out of step: nothing more is written.
        if (OutOfStepBeforeCommit(result))
            return false;
        sentBytes += length;
        writtenEnd = sentBytes;

        // The bar follows what is left to send: look ahead at the next chunk.
        progressBytes += ChunkLengthAt(m_Image, sentBytes);
        m_Target.view.OnProgress(ProgressPosition(progressBytes, region.totalBytes));
    } while (sentBytes < region.totalBytes);
    // The last chunk may carry bytes of the record behind the content: the region is what counts.
    m_Target.view.OnPhase(EUpdatePhase::Write, region.totalBytes, region.totalBytes);
    return true;
}

bool CUpdateProcedure::VerifyBlock(const region_layout& region, uint32_t block, uint32_t waitMs,
                                   update_result& result)
{
    result.block = block;
    const uint32_t address = region_layout::VerifyBlockAddress(block);
    uint16_t controllerCrc = 0;
    if (!m_Target.session.ReadBlockCrc(address, controllerCrc, waitMs)) {
        result.outcome = EUpdateOutcome::VerifyReadFailed;
        return false;
    }
    // The controller holds the region's bytes and erased flash behind them. Bytes of the last
    // chunk past the region may or may not have been kept: either form is a correct controller.
    if (controllerCrc == ExpectedBlockCrc(address, region.totalBytes))
        return true;
    const bool carriedBytesInBlock = writtenEnd > region.totalBytes && region.totalBytes - address < FLASH_BLOCK_SIZE;
    if (carriedBytesInBlock && controllerCrc == ExpectedBlockCrc(address, writtenEnd))
        return true;
    result.outcome = EUpdateOutcome::VerifyMismatch;
    return false;
}

void CUpdateProcedure::VerifyHeldImage(const region_layout& region, update_result& result)
{
    // Where an update's last chunk ends.
    writtenEnd = m_LastChunkEnd;
    // Nothing here changes the controller: when the answers were out of step the whole pass is
    // asked again. A pass counts once one read time-out after its last answer brought no evidence.
    for (uint32_t pass = 0; pass < ASK_AGAIN_LIMIT; ++pass) {
        const size_t mark = m_Target.session.StepMark();
        result.outcome = EUpdateOutcome::Success;
        result.differingBlocks.clear();
        bool unread = false;
        for (uint32_t block = 0; block < region.verifyBlockCount && !unread; ++block) {
            if (Interrupted(result))
                return;
            m_Target.view.OnPhase(EUpdatePhase::Verify, block, region.verifyBlockCount);
            const uint32_t waitMs = block < HEAD_BLOCK_COUNT ? HEAD_BLOCK_CRC_WAIT_MS : BLOCK_CRC_WAIT_MS;
            if (VerifyBlock(region, block, waitMs, result))
                continue;
            if (m_Target.session.LinkLost())
                return;
            if (result.outcome == EUpdateOutcome::VerifyMismatch)
                result.differingBlocks.push_back(block);
            else
                unread = true; // no answer, or a refusal: the pass ends here
        }
        m_Target.session.Listen();
        if (!OnlyOutOfStepSince(m_StepMark, CMD_BLOCK_CRC)) {
            result.differingBlocks.clear();
            OutOfStepBeforeCommit(result);
            return;
        }
        if (m_Target.session.InStepSince(mark)) {
            m_StepMark = mark;
            if (unread) {
                result.differingBlocks.clear();
                return;
            }
            m_Target.view.OnPhase(EUpdatePhase::Verify, region.verifyBlockCount, region.verifyBlockCount);
            if (result.differingBlocks.empty()) {
                result.outcome = EUpdateOutcome::Success;
                return;
            }
            result.outcome = EUpdateOutcome::VerifyMismatch;
            result.block = result.differingBlocks.front();
            return;
        }
    }
    result.differingBlocks.clear();
    m_Target.log.AppendLog(LOG_OUT_OF_STEP);
    result.outcome = EUpdateOutcome::OutOfStep;
}

// The CRC-16 of the block at `address` when the controller holds the image's bytes up to
// `heldEnd` (never past the held image) and erased flash after them.
uint16_t CUpdateProcedure::ExpectedBlockCrc(uint32_t address, uint32_t heldEnd)
{
    const uint32_t held = heldEnd > address ? std::min(FLASH_BLOCK_SIZE, heldEnd - address) : 0;
    blockBuffer.fill(ERASED_FLASH_BYTE);
    std::copy_n(m_Image.begin() + address, held, blockBuffer.begin());
    return crc16_modbus(blockBuffer.data(), static_cast<int32_t>(FLASH_BLOCK_SIZE));
}

void CUpdateProcedure::Finish(update_result& result)
{
    m_Target.view.OnPhase(EUpdatePhase::Finish, 0, 1);
    // The end's answer changes nothing, but the pause before it and its exchange are the last
    // look at the line: answers still owed by the head's checks have come by then.
    m_Target.session.EndUpdate();
    if (OutOfStepAfterCommit(result))
        return;
    m_Target.log.AppendLog(u"写入成功\r\n");
    m_Target.view.OnProgress(0);
    // Shown while the image is still held, before the finish.
    ReportOutcome(EUpdateOutcome::Success);
    m_Target.image.Close();
    m_Target.view.OnPhase(EUpdatePhase::Finish, 1, 1);
}

void CUpdateProcedure::ReportOutcome(EUpdateOutcome outcome)
{
    if (m_OutcomeReported)
        return;
    m_OutcomeReported = true;
    m_Target.view.OnOutcome(outcome);
}

} // namespace tavisk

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

// Position of the progress bar. Computed in 64 bits so that regions above 42 MB do not wrap.
uint32_t ProgressPosition(uint32_t progressBytes, uint32_t totalBytes)
{
    return static_cast<uint32_t>(uint64_t{progressBytes} * 100 / totalBytes);
}

// The image could not be read where a block's checksum needed it.
std::u16string LogImageReadFailure(uint32_t address)
{
    return u"校验时读取文件失败:address:" + HexText(address) + u"\r\n";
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
    log.AppendLog(u"fileContent:" + HexText(header.fileContent) + u"---ret:" + HexText(infoRead ? 1 : 0) + u"\r\n");
    if (header.fileContent == 0) {
        result.outcome = EUpdateOutcome::NoContent;
        return result;
    }
    if (!infoRead) {
        result.outcome = EUpdateOutcome::FlashInfoFailed;
        return result;
    }
    const std::optional<region_layout> region = MapRegion(header.fileContent, info);
    if (!region) {
        result.outcome = EUpdateOutcome::BadFlashLayout;
        return result;
    }
    result.region = *region;
    if (!region->EraseCoversLastBlock()) {
        log.AppendLog(u"擦除单元不能擦除整个最后一块:eraseUnitSize:" + HexText(region->eraseUnitSize) +
                      u"---fileContent:" + HexText(region->totalBytes) + u"\r\n");
        result.outcome = EUpdateOutcome::LastBlockNotErasable;
        return result;
    }
    if (mode == EUpdateMode::DryRun)
        return result;
    if (mode == EUpdateMode::VerifyOnly) {
        if (!imageOpened || !m_Target.image.IsOpen())
            result.outcome = EUpdateOutcome::ImageNotOpen;
        else
            VerifyHeldImage(*region, result);
        return result;
    }

    // Writing onto flash the controller could not erase would leave it corrupt.
    if (!EraseRegion(*region, result)) {
        if (result.outcome != EUpdateOutcome::Interrupted)
            result.outcome = EUpdateOutcome::EraseFailed;
        return result;
    }

    progressBytes = 0;
    if (!imageOpened || !m_Target.image.IsOpen()) {
        result.outcome = EUpdateOutcome::ImageNotOpen;
        return result;
    }
    log.AppendLog(u"开始写入\r\n");
    view.OnProgress(ProgressPosition(progressBytes, region->totalBytes));
    if (!WriteRegion(*region, result))
        return result;

    for (uint32_t block = HEAD_BLOCK_COUNT; block < region->verifyBlockCount; ++block) {
        if (Interrupted(result))
            return result;
        view.OnPhase(EUpdatePhase::Verify, block - HEAD_BLOCK_COUNT, region->verifyBlockCount - HEAD_BLOCK_COUNT);
        if (!VerifyBlock(*region, block, BLOCK_CRC_WAIT_MS, result))
            return result;
    }

    if (Interrupted(result))
        return result;
    view.OnPhase(EUpdatePhase::HeadCommit, 0, 1);
    if (!session.SaveHead()) {
        // Without a saved head the new firmware is not committed: this is no success.
        log.AppendLog(u"保存头部失败\r\n");
        result.outcome = EUpdateOutcome::HeadNotSaved;
        return result;
    }

    // A region of one block has one head block; what lies behind the region is not ours to check.
    const uint32_t headBlocks = std::min(HEAD_BLOCK_COUNT, region->verifyBlockCount);
    for (uint32_t block = 0; block < headBlocks; ++block) {
        if (Interrupted(result))
            return result;
        view.OnPhase(EUpdatePhase::HeadVerify, block, headBlocks);
        if (!VerifyBlock(*region, block, HEAD_BLOCK_CRC_WAIT_MS, result)) {
            if (result.outcome == EUpdateOutcome::VerifyMismatch)
                m_Target.image.Close();
            return result;
        }
    }

    if (Interrupted(result))
        return result;
    ReportSuccess();
    return result;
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
    }
    return true;
}

bool CUpdateProcedure::WriteRegion(const region_layout& region, update_result& result)
{
    IImageFile& image = m_Target.image;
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
        if (!image.Seek(region.FileOffsetOf(sentBytes)))
            return fail(EUpdateOutcome::ImageReadFailed);
        const int64_t chunkLength = image.Read(chunkBuffer.data(), MAX_FRAME_DATA);
        // A file shorter than its header says would otherwise send empty chunks forever.
        if (chunkLength <= 0)
            return fail(EUpdateOutcome::ImageReadFailed);
        const auto length = static_cast<uint32_t>(chunkLength);
        if (!m_Target.session.WriteDataChunk(chunkBuffer.data(), sentBytes, length, region.totalBytes))
            return fail(EUpdateOutcome::WriteFailed);
        sentBytes += length;
        writtenEnd = sentBytes;

        // The bar follows what is left to read: look ahead at the next chunk.
        if (!image.Seek(region.FileOffsetOf(sentBytes)))
            return fail(EUpdateOutcome::ImageReadFailed);
        const int64_t ahead = image.Read(chunkBuffer.data(), MAX_FRAME_DATA);
        if (ahead < 0)
            return fail(EUpdateOutcome::ImageReadFailed);
        progressBytes += static_cast<uint32_t>(ahead);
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
    uint16_t expectedCrc = 0;
    if (!ExpectedBlockCrc(region, address, region.totalBytes, expectedCrc)) {
        m_Target.log.AppendLog(LogImageReadFailure(address));
        result.outcome = EUpdateOutcome::ImageReadFailed;
        return false;
    }
    if (controllerCrc == expectedCrc)
        return true;
    const bool carriedBytesInBlock = writtenEnd > region.totalBytes && region.totalBytes - address < FLASH_BLOCK_SIZE;
    if (carriedBytesInBlock) {
        uint16_t keptCrc = 0;
        if (!ExpectedBlockCrc(region, address, writtenEnd, keptCrc)) {
            m_Target.log.AppendLog(LogImageReadFailure(address));
            result.outcome = EUpdateOutcome::ImageReadFailed;
            return false;
        }
        if (controllerCrc == keptCrc)
            return true;
    }
    result.outcome = EUpdateOutcome::VerifyMismatch;
    return false;
}

void CUpdateProcedure::VerifyHeldImage(const region_layout& region, update_result& result)
{
    if (!LastChunkEnd(region, writtenEnd)) {
        m_Target.log.AppendLog(LogImageReadFailure(region.totalBytes - 1));
        result.outcome = EUpdateOutcome::ImageReadFailed;
        return;
    }
    for (uint32_t block = 0; block < region.verifyBlockCount; ++block) {
        if (Interrupted(result))
            return;
        m_Target.view.OnPhase(EUpdatePhase::Verify, block, region.verifyBlockCount);
        const uint32_t waitMs = block < HEAD_BLOCK_COUNT ? HEAD_BLOCK_CRC_WAIT_MS : BLOCK_CRC_WAIT_MS;
        if (VerifyBlock(region, block, waitMs, result))
            continue;
        if (result.outcome != EUpdateOutcome::VerifyMismatch)
            return;
        result.differingBlocks.push_back(block);
    }
    m_Target.view.OnPhase(EUpdatePhase::Verify, region.verifyBlockCount, region.verifyBlockCount);
    if (result.differingBlocks.empty()) {
        result.outcome = EUpdateOutcome::Success;
        return;
    }
    result.outcome = EUpdateOutcome::VerifyMismatch;
    result.block = result.differingBlocks.front();
}

bool CUpdateProcedure::LastChunkEnd(const region_layout& region, uint32_t& end)
{
    const uint32_t lastChunkStart = (region.totalBytes - 1) / MAX_FRAME_DATA * MAX_FRAME_DATA;
    if (!m_Target.image.Seek(region.FileOffsetOf(lastChunkStart)))
        return false;
    const int64_t length = m_Target.image.Read(chunkBuffer.data(), MAX_FRAME_DATA);
    if (length <= 0)
        return false;
    end = lastChunkStart + static_cast<uint32_t>(length);
    return true;
}

// The CRC-16 of the block at `address` when the controller holds the image's bytes up to
// `heldEnd` and erased flash after them.
bool CUpdateProcedure::ExpectedBlockCrc(const region_layout& region, uint32_t address, uint32_t heldEnd,
                                        uint16_t& crc)
{
    const uint32_t held = heldEnd > address ? std::min(FLASH_BLOCK_SIZE, heldEnd - address) : 0;
    blockBuffer.fill(ERASED_FLASH_BYTE);
    if (held != 0) {
        if (!m_Target.image.Seek(region.FileOffsetOf(address)) ||
            m_Target.image.Read(blockBuffer.data(), held) != static_cast<int64_t>(held))
            return false;
    }
    crc = crc16_modbus(blockBuffer.data(), static_cast<int32_t>(FLASH_BLOCK_SIZE));
    return true;
}

void CUpdateProcedure::ReportSuccess()
{
    m_Target.view.OnPhase(EUpdatePhase::Finish, 0, 1);
    m_Target.session.EndUpdate(); // the update is already judged; the answer changes nothing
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

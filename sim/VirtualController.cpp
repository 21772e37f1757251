/*
 * Plays the device end of the update protocol against a flash model. HandleOutputReport decodes a
 * request, Answer lets a content fault act before or after Execute carries it out, and Deliver
 * decides whether the reports go back at once or wait. Waiting reports gather in m_LateDue, which
 * the next output report of the right length replaces, so TakeLateReports has to be called between
 * two requests or they are lost. Request counts and the last answer to a command outlive the
 * request, since fault rules and repeated copies depend on them.
 */
#include "sim/VirtualController.h"

#include "protocol/FlashInfo.h"
#include "protocol/FrameLayout.h"
#include "protocol/Crc16.h"

#include <algorithm>
#include <cstring>

namespace tavisk {

namespace {
// Flash information words 1 and 2 mean nothing to the updater; the controller fills them with
// something other than zero so that a reader that wrongly takes them shows up.
constexpr uint32_t FLASH_INFO_WORD1 = 0x00010203;
constexpr uint32_t FLASH_INFO_WORD2 = 0xA5A5A5A5;
constexpr uint32_t FLASH_INFO_WORD1_OFFSET = 4;
constexpr uint32_t FLASH_INFO_WORD2_OFFSET = 8;

// The block CRC request carries three words: block address, block length, 0.
constexpr uint32_t BLOCK_CRC_REQUEST_LENGTH = 12;
constexpr uint32_t BLOCK_CRC_ADDRESS_OFFSET = 0;
constexpr uint32_t BLOCK_CRC_LENGTH_OFFSET = 4;

// Output and input reports put the frame behind the report ID byte.
constexpr uint32_t REPORT_FRAME_OFFSET = 1;

std::vector<uint8_t> Le16Payload(uint16_t value)
{
    std::vector<uint8_t> payload(2);
    WriteLe16(payload.data(), value);
    return payload;
}
} // namespace

// A decoded view of one request. The data pointer leads into the report passed to
// HandleOutputReport, so a request must not be kept after that call returns.
struct CVirtualController::request {
    uint8_t marker = 0;
    uint16_t command = 0;
    uint16_t dataLen = 0;
    uint16_t dataCrc = 0;
    uint32_t totalLen = 0;
    uint32_t position = 0;
    const uint8_t* data = nullptr; // MAX_FRAME_DATA bytes
};

// The report starts zeroed, which supplies report ID 0 and pads a short payload with zeros. A
// payload longer than REPLY_PAYLOAD_LENGTH is cut without notice.
input_report MakeReplyReport(uint16_t status, uint16_t echoedCommand, std::span<const uint8_t> payload)
{
    input_report report{};
    uint8_t* frame = report.data() + REPORT_FRAME_OFFSET;
    frame[REPLY_PREFIX_OFFSET] = 0;
    frame[REPLY_MARKER_OFFSET] = FRAME_MARKER;
    WriteLe16(frame + REPLY_STATUS_OFFSET, status);
    WriteLe16(frame + REPLY_CMD_OFFSET, echoedCommand);
    const size_t copied = std::min<size_t>(payload.size(), REPLY_PAYLOAD_LENGTH);
    // An empty span may hold a null pointer, which memcpy does not accept even for zero bytes.
    if (copied != 0)
        std::memcpy(frame + REPLY_PAYLOAD_OFFSET, payload.data(), copied);
    return report;
}

CVirtualController::CVirtualController(const controller_config& config)
    : m_Config(config), m_Flash(config.flashCapacity)
{
}

bool CVirtualController::AddFault(const fault_rule& rule)
{
    if (rule.kind == EFaultKind::Status && rule.status == CONTROLLER_STATUS_OK)
        return false;
    m_Faults.push_back(rule);
    return true;
}

uint32_t CVirtualController::CommandCount(uint16_t command) const
{
    const auto found = m_Counts.find(command);
    return found == m_Counts.end() ? 0 : found->second;
}

// Scans the rules in the order they were added, and the first match wins: a NoReply rule for
// occurrence 0 hides a Status rule for occurrence 2 added after it. The pointer leads into
// m_Faults, so an AddFault call can invalidate it.
const fault_rule* CVirtualController::FaultFor(uint16_t command, uint32_t occurrence, bool delivery) const
{
    for (const fault_rule& rule : m_Faults)
        if (rule.command == command && (rule.occurrence == 0 || rule.occurrence == occurrence) &&
            IsDeliveryFault(rule.kind) == delivery)
            return &rule;
    return nullptr;
}

std::vector<input_report> CVirtualController::Deliver(const fault_rule* delivery, uint16_t command,
                                                      std::vector<input_report> answers)
{
    // The answer the controller means (the last one it sends for the request) is what a later
    // copy repeats.
    std::optional<input_report> previous;
    // Read before the entry is overwritten below; otherwise CopyAhead would repeat the answer to
    // this very request.
    if (const auto found = m_LastAnswer.find(command); found != m_LastAnswer.end())
        previous = found->second;
    // A request left without an answer keeps the older entry, so a later CopyAhead repeats the
    // last answer that was produced.
    if (!answers.empty())
        m_LastAnswer[command] = answers.back();
    if (delivery == nullptr)
        return answers;
    for (const input_report& held : answers)
        m_LateDue.push_back({held, delivery->delayMs, true});
    if (delivery->kind == EFaultKind::CopyAhead && previous)
        return {*previous};
    return {};
}

std::vector<input_report> CVirtualController::HandleOutputReport(std::span<const uint8_t> report)
{
    if (report.size() != REPORT_LENGTH)
        return {};
    // Whatever this request is, its arrival is what a late copy waits for.
    m_LateDue = std::move(m_LateAfterNext);
    // A moved-from vector has no guaranteed content, and a LateCopy fault on this request must
    // start from an empty queue.
    m_LateAfterNext.clear();
    if (m_Config.recordReports) {
        output_report copy;
        std::copy(report.begin(), report.end(), copy.begin());
        m_Received.push_back(copy);
    }
    // The controller's reports carry no report number; anything else is not meant for it.
    if (report[0] != 0)
        return {};

    const uint8_t* frame = report.data() + REPORT_FRAME_OFFSET;
    request req;
    req.marker = frame[CMD_MARKER_OFFSET];
    req.command = ReadLe16(frame + CMD_CODE_OFFSET);
    req.dataLen = ReadLe16(frame + CMD_DATA_LEN_OFFSET);
    req.dataCrc = ReadLe16(frame + CMD_DATA_CRC_OFFSET);
    req.totalLen = ReadLe32(frame + CMD_TOTAL_LEN_OFFSET);
    req.position = ReadLe32(frame + CMD_POSITION_OFFSET);
    req.data = frame + CMD_DATA_OFFSET;

    // Counted ahead of the silence check, so CommandCount includes requests a silent controller
    // ignores. The first request of a command gets occurrence 1.
    ++m_TotalRequests;
    const uint32_t occurrence = ++m_Counts[req.command];
    if (m_Silent)
        return {};
    const fault_rule* delivery = FaultFor(req.command, occurrence, true);
    return Deliver(delivery, req.command, Answer(req, occurrence));
}

// Works in two stages. Faults in the first switch return before Execute, so the flash stays as it
// was; those in the second act on a request already carried out.
std::vector<input_report> CVirtualController::Answer(const request& req, uint32_t occurrence)
{
    const fault_rule* fault = FaultFor(req.command, occurrence, false);
    if (fault != nullptr) {
        switch (fault->kind) {
        case EFaultKind::Silence:
            // BeginSession does not reset this, so the silence outlasts a reconnection.
            m_Silent = true;
            return {};
        case EFaultKind::CloseConnection:
            m_CloseRequested = true;
            return {};
        case EFaultKind::Status:
            return {MakeReplyReport(fault->status, req.command)};
        case EFaultKind::AckOnly:
            // The payload is left as zeros, so a block CRC request is answered with status 0 and
            // CRC 0.
            return {MakeReplyReport(CONTROLLER_STATUS_OK, req.command)};
        default:
            break;
        }
    }

    answer reply = Execute(req);
    if (fault == nullptr)
        return {MakeReplyReport(reply.status, req.command, reply.payload)};
    switch (fault->kind) {
    case EFaultKind::NoReply:
        return {};
    case EFaultKind::WrongCrc:
        // An accepted block CRC answer carries two bytes, so the read stays within the payload.
        // The sum is cut to 16 bits: 0xFFFF becomes 0.
        if (req.command == CMD_BLOCK_CRC && reply.status == CONTROLLER_STATUS_OK)
            reply.payload = Le16Payload(static_cast<uint16_t>(ReadLe16(reply.payload.data()) + 1));
        return {MakeReplyReport(reply.status, req.command, reply.payload)};
    case EFaultKind::StaleAckFirst:
        return {MakeReplyReport(CONTROLLER_STATUS_OK, fault->staleEcho),
                MakeReplyReport(reply.status, req.command, reply.payload)};
    case EFaultKind::Doubled: {
        const input_report once = MakeReplyReport(reply.status, req.command, reply.payload);
        return {once, once};
    }
    case EFaultKind::LateCopy: {
        const input_report once = MakeReplyReport(reply.status, req.command, reply.payload);
        // HandleOutputReport has already emptied this queue for the current request, so the copy
        // becomes due when the following report arrives.
        m_LateAfterNext.push_back({once, fault->delayMs});
        return {once};
    }
    case EFaultKind::NumberedFirst: {
        // Taken for an answer, the inverted payload would show: a wrong CRC, an unknown type.
        std::vector<uint8_t> inverted(REPLY_PAYLOAD_LENGTH, 0xFF);
        // Bytes past the payload stay 0xFF, the inverse of the zero padding in the real reply. A
        // CRC of 0x1234, sent as 34 12, shows here as CB ED.
        for (size_t i = 0; i < reply.payload.size() && i < inverted.size(); ++i)
            inverted[i] = static_cast<uint8_t>(~reply.payload[i]);
        input_report numbered = MakeReplyReport(reply.status, req.command, inverted);
        numbered[0] = 1;
        return {numbered, MakeReplyReport(reply.status, req.command, reply.payload)};
    }
    case EFaultKind::DifferingSecond: {
        const input_report once = MakeReplyReport(reply.status, req.command, reply.payload);
        input_report second = once;
        // The payload offset counts from the frame, hence the added report ID byte. Type 0x2015
        // turns into 0x2014.
        second[REPORT_FRAME_OFFSET + REPLY_PAYLOAD_OFFSET] ^= 1;
        if (fault->delayMs == 0)
            return {once, second};
        m_LateDue.push_back({second, fault->delayMs, false});
        return {once};
    }
    default:
        return {MakeReplyReport(reply.status, req.command, reply.payload)};
    }
}

std::vector<late_report> CVirtualController::TakeLateReports()
{
    std::vector<late_report> due = std::move(m_LateDue);
    m_LateDue.clear();
    return due;
}

// The marker is tested first, so a bad one is refused whatever the command. An empty result is an
// acceptance, since the status of an answer defaults to CONTROLLER_STATUS_OK.
CVirtualController::answer CVirtualController::Execute(const request& req)
{
    if (req.marker != FRAME_MARKER)
        return {CONTROLLER_STATUS_BAD_REQUEST, {}};
    switch (req.command) {
    case CMD_IDENTIFY:
        return {CONTROLLER_STATUS_OK, Le16Payload(m_Config.type)};
    case CMD_FLASH_INFO:
        return FlashInfo();
    case CMD_ERASE_UNIT:
        return Erase(req);
    case CMD_WRITE_DATA:
        return WriteData(req);
    case CMD_BLOCK_CRC:
        return BlockCrc(req);
    case CMD_SAVE_HEAD:
        m_HeadSaved = true;
        return {};
    case CMD_END_UPDATE:
        m_UpdateEnded = true;
        return {};
    default:
        return {CONTROLLER_STATUS_UNKNOWN_COMMAND, {}};
    }
}

CVirtualController::answer CVirtualController::FlashInfo() const
{
    std::vector<uint8_t> payload(FLASH_INFO_LENGTH);
    WriteLe32(payload.data() + FLASH_INFO_BASE_OFFSET, m_Config.baseOffset);
    WriteLe32(payload.data() + FLASH_INFO_WORD1_OFFSET, FLASH_INFO_WORD1);
    WriteLe32(payload.data() + FLASH_INFO_WORD2_OFFSET, FLASH_INFO_WORD2);
    WriteLe32(payload.data() + FLASH_INFO_ERASE_UNIT_OFFSET, m_Config.eraseUnitSize);
    return {CONTROLLER_STATUS_OK, payload};
}

CVirtualController::answer CVirtualController::Erase(const request& req)
{
    if (!m_Flash.Erase(req.position, req.totalLen))
        return {CONTROLLER_STATUS_BAD_REQUEST, {}};
    return {};
}

CVirtualController::answer CVirtualController::WriteData(const request& req)
{
    // The length test must come first: dataLen is taken from the report and can be as high as
    // 65535, and the CRC would then read past the data.
    if (req.dataLen > MAX_FRAME_DATA || crc16_modbus(req.data, req.dataLen) != req.dataCrc)
        return {CONTROLLER_STATUS_BAD_REQUEST, {}};
    // The last chunk may run past the region into the record behind the image's content; a
    // controller that keeps only the region programs the part inside it.
    const uint32_t inRegion =
        req.position >= req.totalLen ? 0 : std::min<uint32_t>(req.dataLen, req.totalLen - req.position);
    // With totalLen 100, position 80 and 32 data bytes, 20 lie in the region; keepBytesPastRegion
    // programs the full 32. A position at or past totalLen gives 0, which keeps the unsigned
    // subtraction from wrapping.
    const uint32_t programmed = m_Config.keepBytesPastRegion ? req.dataLen : inRegion;
    if (!m_Flash.Write(req.position, std::span<const uint8_t>(req.data, programmed)))
        return {CONTROLLER_STATUS_BAD_REQUEST, {}};
    // Set after the flash has accepted the write, so a refused one leaves the previous length.
    m_RegionLength = req.totalLen;
    return {};
}

CVirtualController::answer CVirtualController::BlockCrc(const request& req)
{
    if (req.dataLen < BLOCK_CRC_REQUEST_LENGTH)
        return {CONTROLLER_STATUS_BAD_REQUEST, {}};
    const uint32_t address = ReadLe32(req.data + BLOCK_CRC_ADDRESS_OFFSET);
    const uint32_t length = ReadLe32(req.data + BLOCK_CRC_LENGTH_OFFSET);
    uint16_t crc = 0;
    if (length == 0 || !m_Flash.BlockCrc(address, length, crc))
        return {CONTROLLER_STATUS_BAD_REQUEST, {}};
    return {CONTROLLER_STATUS_OK, Le16Payload(crc)};
}

} // namespace tavisk

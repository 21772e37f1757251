#pragma once
// The device side of the protocol: answers the updater's requests from a flash model, and can be
// told to misbehave on a chosen request (lose the answer, refuse, answer late, hang up...).
#include "hid/OutputReport.h"
#include "hid/ReportPort.h"
#include "sim/FlashModel.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

namespace tavisk {

using input_report = std::array<uint8_t, REPORT_LENGTH>;

// Statuses the controller answers with; 0 is the only acceptance.
constexpr uint16_t CONTROLLER_STATUS_OK = 0;
constexpr uint16_t CONTROLLER_STATUS_UNKNOWN_COMMAND = 1;
constexpr uint16_t CONTROLLER_STATUS_BAD_REQUEST = 2; // bad CRC, too long, outside the flash

struct controller_config {
    uint16_t type = 0x2015;
    uint32_t baseOffset = 0;
    uint32_t eraseUnitSize = 4096;
    uint32_t flashCapacity = FLASH_DEFAULT_CAPACITY;
    // The last chunk of an update may carry bytes past the region (the record behind the
    // image's content). Controllers differ: some program them too, some only the region.
    bool keepBytesPastRegion = false;
    // Keep every received report (ReceivedReports). A long-running server turns this off.
    bool recordReports = true;
};

enum class EFaultKind {
    NoReply,         // the request is carried out, its answer is lost
    Status,          // the request is refused with `status`
    StaleAckFirst,   // an acknowledgement of `staleEcho` comes first, then the real answer
    WrongCrc,        // a block CRC answer is off by one (other commands answer normally)
    CloseConnection, // the connection ends instead of an answer; the request is not carried out
    Silence,         // neither this nor any later request is carried out or answered
    Doubled,         // the answer is sent twice, both copies at once
    LateCopy,        // the answer is sent, and a copy of it `delayMs` after the next request arrives
    NumberedFirst,   // a report with report ID 1 comes first (the answer, payload bytes inverted)
    AckOnly,         // the request is acknowledged but not carried out (a controller that lies)
    // How the answer is delivered; these combine with one of the kinds above on the same request.
    Slow,            // the answer comes `delayMs` after the request (answers to later requests wait behind it)
    CopyAhead,       // a copy of the last answer to this command comes at once, the answer itself `delayMs` later
    // A second answer, differing from the first in its first payload byte, `delayMs` after it.
    DifferingSecond,
};

// The kinds that say when an answer comes rather than what it says.
constexpr bool IsDeliveryFault(EFaultKind kind)
{
    return kind == EFaultKind::Slow || kind == EFaultKind::CopyAhead;
}

struct fault_rule {
    uint16_t command = 0;
    // 1-based: the n-th request of `command` the controller receives; 0 means every one.
    uint32_t occurrence = 0;
    EFaultKind kind = EFaultKind::NoReply;
    uint16_t status = CONTROLLER_STATUS_UNKNOWN_COMMAND; // Status only, never 0
    uint16_t staleEcho = 0xC1;                           // StaleAckFirst only
    uint32_t delayMs = 0;                                // LateCopy, Slow, CopyAhead, DifferingSecond
};

// A report the controller sends some time after the request it was handed with, not as its answer.
struct late_report {
    input_report report{};
    uint32_t delayMs = 0; // after the request arrived; at 0 it comes ahead of that request's answers
    // The request's own answer, held back: answers to later requests cannot overtake it.
    bool ownAnswer = false;
};

class CVirtualController {
public:
    explicit CVirtualController(const controller_config& config = {});

    // False for a Status rule with status 0, which would be an acceptance.
    bool AddFault(const fault_rule& rule);

    // Takes one 65-byte output report and returns the input reports the controller sends back
    // (none, one, or two with a stale acknowledgement first). Reports of another length, or with
    // a report ID other than 0, are ignored.
    std::vector<input_report> HandleOutputReport(std::span<const uint8_t> report);

    // The reports to send some time after the request HandleOutputReport was last handed (the
    // late copy of an earlier answer); each call hands them over once.
    std::vector<late_report> TakeLateReports();

    // A CloseConnection fault fired: the connection carrying this session must end.
    bool CloseRequested() const { return m_CloseRequested; }
    // A new connection: forgets a pending close and late copies not yet sent. Flash, counts and
    // faults stay, as in a real controller that is unplugged and plugged in again.
    void BeginSession()
    {
        m_CloseRequested = false;
        m_LateAfterNext.clear();
        m_LateDue.clear();
    }

    const controller_config& Config() const { return m_Config; }
    CFlashModel& Flash() { return m_Flash; }
    const CFlashModel& Flash() const { return m_Flash; }

    bool HeadSaved() const { return m_HeadSaved; }
    bool UpdateEnded() const { return m_UpdateEnded; }
    // total_len of the last accepted write: the length of the region the updater transfers.
    uint32_t RegionLength() const { return m_RegionLength; }

    // Requests received with this command code, faulted ones included.
    uint32_t CommandCount(uint16_t command) const;
    uint32_t TotalRequests() const { return m_TotalRequests; }
    const std::vector<output_report>& ReceivedReports() const { return m_Received; }

private:
    struct request;
    struct answer {
        uint16_t status = CONTROLLER_STATUS_OK;
        std::vector<uint8_t> payload;
    };

    // The first rule for this request whose kind is a delivery fault (or is not one).
    const fault_rule* FaultFor(uint16_t command, uint32_t occurrence, bool delivery) const;
    // Applies a delivery fault to the answers of one request.
    std::vector<input_report> Deliver(const fault_rule* delivery, uint16_t command, std::vector<input_report> answers);
    // The answers to one request, content faults applied.
    std::vector<input_report> Answer(const request& req, uint32_t occurrence);
    answer Execute(const request& req);
    answer Erase(const request& req);
    answer WriteData(const request& req);
    answer BlockCrc(const request& req);
    answer FlashInfo() const;

    controller_config m_Config;
    CFlashModel m_Flash;
    std::vector<fault_rule> m_Faults;
    std::map<uint16_t, uint32_t> m_Counts;
    std::vector<output_report> m_Received;
    uint32_t m_TotalRequests = 0;
    uint32_t m_RegionLength = 0;
    bool m_HeadSaved = false;
    bool m_UpdateEnded = false;
    bool m_Silent = false;
    bool m_CloseRequested = false;
    // A LateCopy answer, sent once the next request arrives, and the copies due with this request.
    std::vector<late_report> m_LateAfterNext;
    std::vector<late_report> m_LateDue;
    // The last answer sent to each command, for a copy ahead of the next one.
    std::map<uint16_t, input_report> m_LastAnswer;
};

// The input report of one reply: report ID 0, then prefix 0, marker 5, status, the echoed
// command and the payload at its place in the reply frame.
input_report MakeReplyReport(uint16_t status, uint16_t echoedCommand, std::span<const uint8_t> payload = {});

} // namespace tavisk

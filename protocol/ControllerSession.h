#pragma once
// One session with the controller: the port it talks through, the clock it waits on, the one
// reply buffer `last_reply` and the update log. Exactly one exchange is in flight at a time.
#include "hid/Clock.h"
#include "hid/ReportPort.h"
#include "protocol/FlashInfo.h"
#include "protocol/FrameLayout.h"
#include "protocol/LogSink.h"

#include <cstdint>
#include <span>

namespace tavisk {

constexpr uint32_t FLASH_BLOCK_SIZE = 4096;

// Waits and retries the controller is known to need.
constexpr uint32_t FLASH_INFO_WAIT_MS = 16;
constexpr uint32_t BLOCK_CRC_WAIT_MS = 20;
constexpr uint32_t HEAD_BLOCK_CRC_WAIT_MS = 0;
constexpr uint32_t END_UPDATE_DELAY_MS = 2000;
constexpr uint16_t WRITE_ATTEMPTS = 5;
constexpr uint16_t WRITE_READS = 20;
constexpr uint32_t WRITE_READ_PAUSE_MS = 5;
constexpr uint32_t WRITE_RETRY_PAUSE_MS = 10;
// Erasing one unit is acknowledged within a few reads; after this many unanswered reads (about
// 5 s at the 200 ms read time-out) the unit counts as not erased.
constexpr uint32_t ERASE_ACK_READ_LIMIT = 25;
// Answers carry no sequence number. A request harmless to repeat (block CRC, flash information)
// whose answer cannot be told apart from another is asked again, this many times in all.
constexpr uint32_t AMBIGUOUS_ASK_LIMIT = 3;
// Answers to other commands read past while waiting for one answer, at most.
constexpr uint32_t STALE_ANSWER_READ_LIMIT = 4;

// One request as its frame carries it. `length` is the frame's data length even when no bytes
// are given: identification announces two bytes it does not send.
struct frame_request {
    uint8_t code = 0;
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    uint32_t offset = 0;
    uint32_t totalLen = 0;
    uint16_t reserved = 0;
};

// A command answered by one acknowledgement: its frame goes out short, the session waits
// `waitMs`, reads once and copies min(reply.size(), 46) payload bytes of an acknowledgement.
struct command_request {
    frame_request frame{};
    std::span<uint8_t> reply{};
    uint32_t waitMs = 0;
};

class CControllerSession {
public:
    CControllerSession(IReportPort& port, IClock& clock, ILogSink& log);

    // The four frame builders: build, then send short (17 + placed bytes) or full (64 bytes).
    // SendFullCrcFrame first appends the frame to the log as a "writebuffer:" line.
    bool SendShortFrame(const frame_request& request);
    bool SendShortCrcFrame(const frame_request& request);
    bool SendFullFrame(const frame_request& request);
    bool SendFullCrcFrame(const frame_request& request);

    // Reads one input report into last_reply; a read that fails leaves it as it was.
    EReportRead ReadReply();

    // The last read acknowledges `code`: it succeeded, prefix 0, marker 5, status 0, echo == code.
    bool IsAck(uint8_t code) const;

    // Send short, sleep, read once; on an acknowledgement copy the reply's payload bytes.
    bool SendCommand(const command_request& command);

    // Flash information and block CRCs count only when the reply stream shows one answer for the
    // request: answers to other commands that come first are read past, and when more answers
    // came than were asked for (one read past, or one waiting right behind the answer) the
    // request is asked again, AMBIGUOUS_ASK_LIMIT times in all. False when no answer counted;
    // LastAnswerAmbiguous() then tells whether answers came that could not be told apart.
    bool ReadFlashInfo(flash_info& info);
    bool EraseUnit(uint32_t eraseFlashOffset, uint32_t eraseUnitSize);
    bool ReadBlockCrc(uint32_t address, uint16_t& crc, uint32_t waitMs);
    // True when the head's acknowledgement came (only one head is saved per update, so it cannot
    // be another request's). Answers to other commands that come first are read past; false with
    // LastAnswerAmbiguous() when they came but no acknowledgement followed: whether the head was
    // saved is then unknown.
    bool SaveHead();
    bool EndUpdate();
    bool WriteDataChunk(const uint8_t* data, uint32_t offset, uint32_t length, uint32_t total);
    bool QueryControllerType(uint16_t& type);

    const reply_frame& LastReply() const { return last_reply; }
    EReportRead LastReadResult() const { return m_LastReadResult; }

    // The link itself failed on the last exchange (a write not taken, or a read that found the
    // connection closed), as opposed to a controller that answered no or not in time.
    bool LinkLost() const { return m_LinkLost; }

    // The last flash information, block CRC or head commit got more answers than requests, so
    // that its own answer could not be told apart from a copy of another.
    bool LastAnswerAmbiguous() const { return m_Ambiguous; }

private:
    bool SendBuilt(const cmd_frame& frame, uint32_t placedBytes, bool fullSend);
    bool SendFrame(const frame_request& request, bool withCrc, bool fullSend);
    void LogReply();
    // Reads this request's answer, reading past answers to other commands; true when they came.
    bool ReadAnswerTo(uint8_t code);
    // One exchange of a request that is harmless to repeat: true with the payload copied when
    // it was acknowledged; `ambiguous` when more answers came than requests.
    bool AskOnce(const command_request& command, bool& ambiguous);
    // Asks up to AMBIGUOUS_ASK_LIMIT times until one answer belongs to the request.
    bool AskUntilUnambiguous(const command_request& command);

    IReportPort& m_Port;
    IClock& m_Clock;
    ILogSink& m_Log;
    reply_frame last_reply{};
    EReportRead m_LastReadResult = EReportRead::LinkFailed;
    bool m_LinkLost = false;
    bool m_Ambiguous = false;
};

} // namespace tavisk

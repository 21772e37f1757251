#pragma once
// One session with the controller: the port it talks through, the clock it waits on, the one
// reply buffer `last_reply` and the update log. Exactly one exchange is in flight at a time.
//
// Every answer accounted for. The controller answers requests in the order it gets them, one
// answer each; any answer may come again later (a copy), and a true answer may come later than
// the wait the protocol gives it, though never later than the read time-out after its request.
// Answers carry no sequence number, so the session keeps the accounts instead:
//  - Each request owes one answer. The first answer that echoes its command, read or found
//    waiting while it is owed, is taken as its answer (ack or refusal); the session keeps the
//    bytes of the last answer taken for each command.
//  - Every other answer is a stray: one waiting before a request is sent, one behind the answer
//    taken, one read past while waiting for another command's. A stray that is a byte-for-byte
//    copy of the last answer taken for its command changes nothing: the answer taken says what
//    the copy says. Any other stray is evidence that the phase its command belongs to was out of
//    step: some answer taken there was not its request's own (StepMark, InStepSince). A refused
//    erase, taken or stray, means the flash was not erased (EraseRefusals).
// Why that is sound: a request's own answer comes after the request and within the read
// time-out. If the answer taken for it was something else, its own answer comes later, and is
// either a stray (evidence, unless it says what the answer taken said, when the verdict stands)
// or is taken by the next request of its command, whose own answer in turn comes later still.
// Such a shift runs on until an answer comes as a stray, and it does, as long as the line is
// listened to for one read time-out after the last request (Listen; for an update the pause
// before its end and the end's own exchange do this). So a run that found no evidence by then
// took for each request an answer that says what its own answer says, but for what it cannot
// see: an answer that never comes at all with a copy taken in its place, and a shift in which
// every answer that moved says the same as the one it displaced.
// The procedure (update/UpdateProcedure.cpp) decides what evidence means for each phase: asked
// again, failed plainly before the head commit, or out of step after the commit.
#include "hid/Clock.h"
#include "hid/ReportPort.h"
#include "protocol/FlashInfo.h"
#include "protocol/FrameLayout.h"
#include "protocol/LogSink.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

namespace tavisk {

constexpr uint32_t FLASH_BLOCK_SIZE = 4096;

// Waits and retries the controller is known to need.
constexpr uint32_t FLASH_INFO_WAIT_MS = 16;
constexpr uint32_t BLOCK_CRC_WAIT_MS = 20;
constexpr uint32_t HEAD_BLOCK_CRC_WAIT_MS = 0;
constexpr uint32_t HEAD_SAVE_WAIT_MS = 0;
constexpr uint32_t END_UPDATE_DELAY_MS = 2000;
constexpr uint16_t WRITE_ATTEMPTS = 5;
constexpr uint16_t WRITE_READS = 20;
constexpr uint32_t WRITE_READ_PAUSE_MS = 5;
constexpr uint32_t WRITE_RETRY_PAUSE_MS = 10;
// Erasing one unit is acknowledged within a few reads; after this many unanswered reads (about
// 5 s at the 200 ms read time-out) the unit counts as not erased.
constexpr uint32_t ERASE_ACK_READ_LIMIT = 25;
// A phase that is harmless to repeat (flash information, the checksums of blocks 2 onwards)
// and was found out of step is asked again, this many times in all.
constexpr uint32_t ASK_AGAIN_LIMIT = 3;
// Answers to other commands read past while waiting for one answer, at most.
constexpr uint32_t STALE_ANSWER_READ_LIMIT = 4;
// Reads while listening for late answers: each waits up to the read time-out, and listening ends
// at the first that times out, so this only bounds a controller that never falls silent.
constexpr uint32_t LISTEN_READ_LIMIT = 16;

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

    // Flash information is asked again (ASK_AGAIN_LIMIT times in all) while its own exchange shows
    // strays: it is harmless to repeat and everything after it rests on it. The other flash
    // commands ask once and read their answer, reading past answers to other commands; whether
    // the answers stayed in step is for the caller to judge from StepMark and InStepSince.
    bool ReadFlashInfo(flash_info& info);
    // False at once when the controller refuses the unit (an erase refusal is never read past).
    bool EraseUnit(uint32_t eraseFlashOffset, uint32_t eraseUnitSize);
    bool ReadBlockCrc(uint32_t address, uint16_t& crc, uint32_t waitMs);
    bool SaveHead();
    bool EndUpdate();
    bool WriteDataChunk(const uint8_t* data, uint32_t offset, uint32_t length, uint32_t total);
    bool QueryControllerType(uint16_t& type);

    const reply_frame& LastReply() const { return last_reply; }
    EReportRead LastReadResult() const { return m_LastReadResult; }

    // The link itself failed on the last exchange (a write not taken, or a read that found the
    // connection closed), as opposed to a controller that answered no or not in time.
    bool LinkLost() const { return m_LinkLost; }

    // An answer that came when none was owed and was no copy of the last one taken for its
    // command: evidence that the phase of that command was out of step.
    struct stray_answer {
        uint16_t command = 0;
        uint16_t status = 0;
    };
    const std::vector<stray_answer>& OutOfStepAnswers() const { return m_OutOfStep; }
    // A mark to judge from: InStepSince(mark) is false once evidence came after it.
    size_t StepMark() const { return m_OutOfStep.size(); }
    bool InStepSince(size_t mark) const { return m_OutOfStep.size() == mark; }
    // Evidence since `mark` for this command alone.
    bool OutOfStepSince(size_t mark, uint16_t command) const;
    // Erase refusals the controller sent, wherever they were read, over the session's life.
    uint32_t EraseRefusals() const { return m_EraseRefusals; }
    // Reads until one read time-out passes with nothing (at most LISTEN_READ_LIMIT reads),
    // accounting for whatever comes: every answer still owed has come by then.
    void Listen();

private:
    bool SendBuilt(const cmd_frame& frame, uint32_t placedBytes, bool fullSend);
    bool SendFrame(const frame_request& request, bool withCrc, bool fullSend);
    void LogReply();
    // The accounts: what came in `last_reply` (a read) or waiting in a queue.
    void AccountFor(std::span<const uint8_t, FRAME_LENGTH> bytes);
    void AccountForLastRead();
    // Drops what waits in the port, accounting for each.
    void AccountForWaiting();
    // Reads this request's answer, reading past (and accounting for) answers to other commands.
    void ReadAnswerTo(uint8_t code);
    // One exchange: send short (false at once when it does not go out), sleep, read the answer
    // (past answers to other commands), account for what waits behind it; true with the payload
    // copied when acknowledged.
    bool Ask(const command_request& command);

    IReportPort& m_Port;
    IClock& m_Clock;
    ILogSink& m_Log;
    reply_frame last_reply{};
    EReportRead m_LastReadResult = EReportRead::LinkFailed;
    bool m_LinkLost = false;
    // The command whose answer the request in flight still owes.
    std::optional<uint16_t> m_Owed;
    // The last answer taken for each command.
    std::map<uint16_t, std::array<uint8_t, FRAME_LENGTH>> m_Taken;
    std::vector<stray_answer> m_OutOfStep;
    uint32_t m_EraseRefusals = 0;
};

} // namespace tavisk

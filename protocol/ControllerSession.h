#pragma once
// One session with the controller: the port it talks through, the clock it waits on, the one
// reply buffer `last_reply` and the update log. Exactly one exchange is in flight at a time.
#include "hid/Clock.h"
#include "hid/ReportPort.h"
#include "protocol/FlashInfo.h"
#include "protocol/FrameLayout.h"
#include "protocol/LogSink.h"

#include <cstdint>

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

class CControllerSession {
public:
    CControllerSession(IReportPort& port, IClock& clock, ILogSink& log);

    // The four frame builders: build, then send short (17 + placed bytes) or full (64 bytes).
    // SendFullCrcFrame first appends the frame to the log as a "writebuffer:" line.
    bool SendShortFrame(const uint8_t* data, uint32_t length, uint32_t offset, uint32_t totalLen, uint8_t code,
                        uint16_t reserved);
    bool SendShortCrcFrame(const uint8_t* data, uint32_t length, uint32_t offset, uint32_t totalLen, uint8_t code,
                           uint16_t reserved);
    bool SendFullFrame(const uint8_t* data, uint32_t length, uint32_t offset, uint32_t totalLen, uint8_t code,
                       uint16_t reserved);
    bool SendFullCrcFrame(const uint8_t* data, uint32_t length, uint32_t offset, uint32_t totalLen, uint8_t code,
                          uint16_t reserved);

    // Reads one input report into last_reply; a read that fails leaves it as it was.
    uint32_t ReadReply();

    // The last read acknowledges `code`: it succeeded, prefix 0, marker 5, status 0, echo == code.
    bool IsAck(uint8_t code) const;

    // Send short, sleep waitMs, read once; on an acknowledgement copy min(outLen, 46) payload bytes.
    bool SendCommand(uint8_t code, const uint8_t* data, uint32_t length, uint32_t offset, uint32_t totalLen,
                     uint8_t* out, uint32_t outLen, uint32_t waitMs);

    bool ReadFlashInfo(flash_info& info);
    bool EraseUnit(uint32_t eraseFlashOffset, uint32_t eraseUnitSize);
    bool ReadBlockCrc(uint32_t address, uint16_t& crc, uint32_t waitMs);
    bool SaveHead();
    bool EndUpdate();
    bool WriteDataChunk(const uint8_t* data, uint32_t offset, uint32_t length, uint32_t total);
    bool QueryControllerType(uint16_t& type);

    const reply_frame& LastReply() const { return last_reply; }
    uint32_t LastReadResult() const { return m_LastReadResult; }

    // The link itself failed on the last exchange (a write not taken, or a read that found the
    // connection closed), as opposed to a controller that answered no or not in time.
    bool LinkLost() const { return m_LinkLost; }

private:
    bool SendBuilt(const cmd_frame& frame, uint32_t placedBytes, bool fullSend);
    bool SendFrame(const uint8_t* data, uint32_t length, uint32_t offset, uint32_t totalLen, uint8_t code,
                   uint16_t reserved, bool withCrc, bool fullSend);
    void LogReply();

    IReportPort& m_Port;
    IClock& m_Clock;
    ILogSink& m_Log;
    reply_frame last_reply{};
    uint32_t m_LastReadResult = REPORT_READ_CLOSED;
    bool m_LinkLost = false;
};

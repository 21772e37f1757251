#pragma once
// A connection to an honest virtual controller whose link misbehaves as the fuzzer's input says,
// one choice per request the updater writes: the reply arrives, arrives only after the next read
// has timed out, is lost, arrives twice, arrives with a byte changed, arrives behind a forged
// acknowledgement, the link closes instead, the request itself is lost on the way, or the reply
// arrives and a copy of it follows once the next request has arrived, ahead of that request's
// answer. When the input runs out every reply arrives.
#include "fuzz/FuzzBytes.h"
#include "hid/Clock.h"
#include "hid/ControllerConnection.h"
#include "sim/VirtualController.h"

#include <deque>
#include <optional>

namespace tavisk {

enum class EExchangeFate : uint8_t {
    Deliver,
    Delay,
    Lose,
    Double,
    Corrupt,
    ForgeAck,
    Close,
    LoseRequest,
    LateCopy,
    Count
};

class CFuzzedConnection : public IControllerConnection {
public:
    CFuzzedConnection(CVirtualController& controller, IClock& clock, CFuzzBytes& fates);

    EReportRead ReadReport(std::span<uint8_t> data) override;
    bool WriteReport(std::span<const uint8_t> payload) override;

    // Drops every reply that has already arrived, without waiting, and counts them; delayed
    // ones and late copies still come.
    uint32_t DiscardPendingReports(std::vector<report_payload>* dropped = nullptr) override;

    // The base offset of the last flash description the updater read as an acknowledgement,
    // as it arrived (changed on the way or not); none before one arrived.
    std::optional<uint32_t> DeliveredBaseOffset() const { return m_DeliveredBaseOffset; }
    // Every request met the fate Deliver: an honest controller over an honest link.
    bool Undisturbed() const { return m_Undisturbed; }

    bool CheckPresent() override { return true; }
    bool Open() override;
    void SetTimeout(uint32_t ms) override { m_Timeout = ms; }
    std::string DevicePath() const override { return "fuzz:virtual-controller"; }

private:
    bool Deliver(const output_report& report);

    CVirtualController& m_Controller;
    IClock& m_Clock;
    CFuzzBytes& m_Fates;
    std::deque<input_report> m_Arrived;
    // Replies that arrive once the next read has waited its time-out in vain.
    std::deque<input_report> m_Delayed;
    // Copies that arrive once the next request has arrived, ahead of its answers.
    std::deque<input_report> m_AfterNextRequest;
    std::optional<uint32_t> m_DeliveredBaseOffset;
    bool m_Undisturbed = true;
    uint32_t m_Timeout = CONNECTION_INITIAL_TIMEOUT_MS;
    bool m_Open = false;
    bool m_Closed = false;
    // TAVISK_FUZZ_SHOW set: each request's command and fate go to stderr.
    const bool m_Show;
    uint32_t m_Requests = 0;
};

} // namespace tavisk

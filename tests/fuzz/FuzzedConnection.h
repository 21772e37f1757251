#pragma once
// A connection to an honest virtual controller whose link misbehaves as the fuzzer's input says,
// one choice per request the updater writes: the reply arrives, arrives only after the next read
// has timed out, is lost, arrives twice, arrives with a byte changed, arrives behind a forged
// acknowledgement, the link closes instead, or the request itself is lost on the way. When the input runs out every reply arrives.
#include "fuzz/FuzzBytes.h"
#include "hid/Clock.h"
#include "hid/ControllerConnection.h"
#include "sim/VirtualController.h"

#include <deque>

namespace tavisk {

enum class EExchangeFate : uint8_t { Deliver, Delay, Lose, Double, Corrupt, ForgeAck, Close, LoseRequest, Count };

class CFuzzedConnection : public IControllerConnection {
public:
    CFuzzedConnection(CVirtualController& controller, IClock& clock, CFuzzBytes& fates);

    EReportRead ReadReport(std::span<uint8_t> data) override;
    bool WriteReport(std::span<const uint8_t> payload) override;

    // Drops every reply that has already arrived, without waiting; delayed ones still come.
    void DiscardPendingReports() override;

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
    uint32_t m_Timeout = CONNECTION_INITIAL_TIMEOUT_MS;
    bool m_Open = false;
    bool m_Closed = false;
    // TAVISK_FUZZ_SHOW set: each request's command and fate go to stderr.
    const bool m_Show;
    uint32_t m_Requests = 0;
};

} // namespace tavisk

#pragma once
// A connection to a virtual controller in the same process. Reads that find no reply wait the
// time-out on the injected clock: in virtual time for tests, in real time (CSteadyClock) for
// `tavisk-update --simulate`.
#include "hid/Clock.h"
#include "hid/ControllerConnection.h"
#include "sim/VirtualController.h"

#include <atomic>
#include <deque>
#include <mutex>

namespace tavisk {

constexpr const char* SIMULATED_DEVICE_PATH = "sim:virtual-controller";

class CSimulatedConnection : public IControllerConnection {
public:
    CSimulatedConnection(CVirtualController& controller, IClock& clock);

    // 0 with the next pending reply (waiting on the clock for one that comes within the
    // time-out); 258 after waiting the time-out on the clock when none comes; 128 before Open,
    // after Unplug and after the controller closed the connection.
    EReportRead ReadReport(std::span<uint8_t> data) override;
    // Hand the 65-byte report to the controller; false when not open or closed.
    bool WriteReport(std::span<const uint8_t> payload) override;
    // Drops the replies that have arrived by now, and counts them; takes no time.
    uint32_t DiscardPendingReports(std::vector<report_payload>* dropped = nullptr) override;

    bool CheckPresent() override { return m_Present.load(); }
    // A new session: forgets replies pending from the last one. False while unplugged.
    bool Open() override;
    void SetTimeout(uint32_t ms) override { m_Timeout = ms; }
    std::string DevicePath() const override { return SIMULATED_DEVICE_PATH; }

    // Unplugging closes the connection at once; plugging in again needs a new Open.
    void SetPresent(bool present);
    void Unplug() { SetPresent(false); }

    // Queues an input report the controller sends without being asked (a late answer).
    void InjectReport(const input_report& report);
    // Queues an input report that arrives right after the next request, before its answers.
    void InjectAfterNextRequest(const input_report& report);

    bool IsOpen() const { return m_Open.load() && !m_Closed.load(); }
    uint32_t Timeout() const { return m_Timeout.load(); }
    size_t PendingReports() const;
    uint64_t ReadCalls() const { return m_ReadCalls.load(); }
    uint64_t WriteCalls() const { return m_WriteCalls.load(); }
    uint64_t DiscardedReports() const { return m_Discarded.load(); }

private:
    bool Deliver(const output_report& report);
    // A reply and the clock's time at which it arrives.
    struct pending_reply {
        input_report report{};
        uint64_t arrivesMs = 0;
    };
    // Queues a reply behind every one that arrives no later.
    void Queue(const input_report& report, uint64_t arrivesMs);

    CVirtualController& m_Controller;
    IClock& m_Clock;
    // The controller and the reply queue; presence and the open state are atomics so that a
    // presence check or an unplug never waits behind a read's time-out.
    mutable std::mutex m_Lock;
    std::deque<pending_reply> m_Pending;
    std::deque<input_report> m_AfterNextRequest;
    // No answer to a later request arrives before an answer held back (a slow answer).
    uint64_t m_AnswersFromMs = 0;
    std::atomic<uint32_t> m_Timeout{CONNECTION_INITIAL_TIMEOUT_MS};
    std::atomic<bool> m_Present{true};
    std::atomic<bool> m_Open{false};
    std::atomic<bool> m_Closed{false};
    std::atomic<uint64_t> m_ReadCalls{0};
    std::atomic<uint64_t> m_WriteCalls{0};
    std::atomic<uint64_t> m_Discarded{0};
};

} // namespace tavisk

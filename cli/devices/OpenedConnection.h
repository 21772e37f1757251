#pragma once
// A connection opened once, on the thread that enumerates and opens every controller, and then
// handed to an update thread: its Open() gives that first open's answer instead of opening again.
#include "hid/ControllerConnection.h"

#include <memory>

namespace tavisk {

class COpenedConnection : public IControllerConnection {
public:
    explicit COpenedConnection(IControllerConnection& inner) : m_Inner(inner) {}

    // Looks for the controller and opens it; call before the update thread starts.
    void OpenNow() { m_Opened = m_Inner.CheckPresent() && m_Inner.Open(); }
    bool Opened() const { return m_Opened; }

    bool CheckPresent() override { return m_Opened; }
    bool Open() override
    {
        if (m_Opened)
            m_Inner.SetTimeout(CONNECTION_OPEN_TIMEOUT_MS);
        return m_Opened;
    }
    void SetTimeout(uint32_t ms) override { m_Inner.SetTimeout(ms); }
    std::string DevicePath() const override { return m_Inner.DevicePath(); }
    bool ControllerBusy() const override { return m_Inner.ControllerBusy(); }
    EReportRead ReadReport(std::span<uint8_t> data) override { return m_Inner.ReadReport(data); }
    bool WriteReport(std::span<const uint8_t> payload) override { return m_Inner.WriteReport(payload); }
    uint32_t DiscardPendingReports(std::vector<report_payload>* dropped = nullptr) override
    {
        return m_Inner.DiscardPendingReports(dropped);
    }

private:
    IControllerConnection& m_Inner;
    bool m_Opened = false;
};

} // namespace tavisk

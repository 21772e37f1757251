#pragma once
// A hidapi connection whose every presence check also tells the window whether a controller is
// attached that this user may not open, so that the window can say what to install, and whether
// another program holds it.
#include "hid/hidapi/HidapiConnection.h"

#include <functional>

namespace tavisk {

class CAccessWatch : public IControllerConnection {
public:
    CAccessWatch(std::unique_ptr<CHidapiConnection> inner, std::function<void(bool noPermission)> onCheck)
        : m_Inner(std::move(inner)), m_OnCheck(std::move(onCheck))
    {
    }

    // On the window's thread: the update thread never looks for the controller.
    bool CheckPresent() override
    {
        const bool present = m_Inner->CheckPresent();
        const EHidOpenFailure reason = present ? EHidOpenFailure::None : m_Inner->LastOpenFailure().reason;
        m_Busy = reason == EHidOpenFailure::Busy;
        if (m_OnCheck)
            m_OnCheck(reason == EHidOpenFailure::NoPermission);
        return present;
    }
    // The last presence check found the controller held by another program.
    bool Busy() const { return m_Busy; }
    bool Open() override { return m_Inner->Open(); }
    void SetTimeout(uint32_t ms) override { m_Inner->SetTimeout(ms); }
    std::string DevicePath() const override { return m_Inner->DevicePath(); }
    bool ControllerBusy() const override { return m_Inner->ControllerBusy(); }
    EReportRead ReadReport(std::span<uint8_t> data) override { return m_Inner->ReadReport(data); }
    bool WriteReport(std::span<const uint8_t> payload) override { return m_Inner->WriteReport(payload); }
    uint32_t DiscardPendingReports(std::vector<report_payload>* dropped = nullptr) override
    {
        return m_Inner->DiscardPendingReports(dropped);
    }

private:
    std::unique_ptr<CHidapiConnection> m_Inner;
    std::function<void(bool)> m_OnCheck;
    bool m_Busy = false;
};

} // namespace tavisk

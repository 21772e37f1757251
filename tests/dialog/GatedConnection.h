#pragma once
// A connection that passes everything to another one, counts what the dialog asks of it and
// from which thread, and can hold a write until the test lets it go: the way to keep an update
// thread inside an exchange while the user-interface thread does something else.
#include "hid/ControllerConnection.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace tavisk {

class CGatedConnection : public IControllerConnection {
public:
    explicit CGatedConnection(IControllerConnection& inner) : m_Inner(inner) {}

    bool CheckPresent() override
    {
        ++m_PresenceChecks;
        return m_Inner.CheckPresent();
    }
    bool Open() override
    {
        ++m_Opens;
        return !busy.load() && m_Inner.Open();
    }
    void SetTimeout(uint32_t ms) override { m_Inner.SetTimeout(ms); }
    std::string DevicePath() const override { return m_Inner.DevicePath(); }
    bool ControllerBusy() const override { return busy.load() || m_Inner.ControllerBusy(); }

    // Another updater holds the controller: Open is refused, as busy.
    std::atomic<bool> busy{false};
    EReportRead ReadReport(std::span<uint8_t> data) override { return m_Inner.ReadReport(data); }
    uint32_t DiscardPendingReports(std::vector<report_payload>* dropped = nullptr) override
    {
        return m_Inner.DiscardPendingReports(dropped);
    }
    bool WriteReport(std::span<const uint8_t> payload) override
    {
        PassGate();
        return m_Inner.WriteReport(payload);
    }

    // The n-th write from now (1 = the next) waits until Release.
    void HoldWrite(uint64_t nth)
    {
        std::lock_guard lock(m_Mutex);
        m_HoldAt = m_Writes + nth;
        m_Held = false;
        m_Released = false;
    }
    // Waits until a write is being held; false when none came within the bound.
    bool WaitUntilHeld(std::chrono::milliseconds safetyBound)
    {
        std::unique_lock lock(m_Mutex);
        return m_Changed.wait_for(lock, safetyBound, [&] { return m_Held; });
    }
    void Release()
    {
        std::lock_guard lock(m_Mutex);
        m_Released = true;
        m_Changed.notify_all();
    }

    uint64_t PresenceChecks() const { return m_PresenceChecks.load(); }
    uint64_t Opens() const { return m_Opens.load(); }
    uint64_t Writes() const
    {
        std::lock_guard lock(m_Mutex);
        return m_Writes;
    }

private:
    void PassGate()
    {
        std::unique_lock lock(m_Mutex);
        ++m_Writes;
        if (m_HoldAt == 0 || m_Writes != m_HoldAt)
            return;
        m_Held = true;
        m_Changed.notify_all();
        // A safety bound only: a test that forgets to release must not hang the suite.
        m_Changed.wait_for(lock, std::chrono::seconds(60), [&] { return m_Released; });
    }

    IControllerConnection& m_Inner;
    mutable std::mutex m_Mutex;
    std::condition_variable m_Changed;
    uint64_t m_Writes = 0;
    uint64_t m_HoldAt = 0;
    bool m_Held = false;
    bool m_Released = false;
    std::atomic<uint64_t> m_PresenceChecks{0};
    std::atomic<uint64_t> m_Opens{0};
};

} // namespace tavisk

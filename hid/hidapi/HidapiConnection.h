#pragma once
// The connection to a real controller on Linux and macOS, over hidapi (hidraw on Linux).
#include "hid/Clock.h"
#include "hid/ControllerConnection.h"
#include "hid/hidapi/HidOpenFailure.h"
#include "hid/hidapi/HidapiApi.h"

#include <memory>
#include <string>

namespace tavisk {

class CHidapiConnection : public IControllerConnection {
public:
    // Read time-outs are measured on `clock` (the process's steady clock when none is given).
    explicit CHidapiConnection(IHidapi& hidapi = SystemHidapi());
    CHidapiConnection(IHidapi& hidapi, IClock& clock);
    ~CHidapiConnection() override;
    CHidapiConnection(const CHidapiConnection&) = delete;
    CHidapiConnection& operator=(const CHidapiConnection&) = delete;

    // The first controller collection in enumeration order that can be opened becomes
    // m_DevicePath; its probe handle is closed at once. When none is found, an open connection
    // is closed: the controller has gone.
    bool CheckPresent() override;

    // Closes an earlier opening, then opens m_DevicePath if it still belongs to a controller.
    bool Open() override;

    // A read cut short by a signal (Ctrl-C) waits on for the rest of its time-out: the exchange in
    // flight keeps its answer, and the caller sees the interruption where it looks for it.
    EReportRead ReadReport(std::span<uint8_t> data) override;
    bool WriteReport(std::span<const uint8_t> payload) override;
    // Reads with a zero time-out until nothing is queued (at most DISCARD_REPORT_LIMIT reports).
    uint32_t DiscardPendingReports(std::vector<report_payload>* dropped = nullptr) override;

    void SetTimeout(uint32_t ms) override { m_Timeout = ms; }
    uint32_t Timeout() const { return m_Timeout; }
    std::string DevicePath() const override { return m_DevicePath; }

    // Only the controller interface at `path` counts from now on (one of several attached). The
    // path is matched against the enumerated interfaces, never opened as given.
    void RequirePath(std::string path) { m_RequiredPath = std::move(path); }

    bool IsOpen() const { return m_Device != nullptr; }
    // A read found the link broken; reads give EReportRead::LinkFailed until the next Open.
    bool LinkLost() const { return m_LinkLost; }
    // Why the last CheckPresent or Open failed; reason None after a success.
    const hid_open_failure& LastOpenFailure() const { return m_LastOpenFailure; }
    bool ControllerBusy() const override { return m_LastOpenFailure.reason == EHidOpenFailure::Busy; }

private:
    IHidapi& m_Hidapi;
    IClock& m_Clock;
    std::unique_ptr<IHidapiDevice> m_Device;
    std::string m_DevicePath;
    std::string m_RequiredPath;
    uint32_t m_Timeout = CONNECTION_INITIAL_TIMEOUT_MS;
    bool m_LinkLost = false;
    hid_open_failure m_LastOpenFailure;
};

} // namespace tavisk

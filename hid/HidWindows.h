#pragma once
// The connection to the controller on Windows: found among the HID interfaces through SetupAPI,
// reached through one write handle and one overlapped read handle, and followed through
// device-change notifications to a window.
#include "hid/ControllerConnection.h"
#include "hid/OutputReport.h"

#include <windows.h>

#include <string>

class CHid : public IControllerConnection {
public:
    CHid();
    // A connection to a known interface path, opened without a search: for rigs and tests.
    explicit CHid(std::wstring devicePath);
    ~CHid() override;
    CHid(const CHid&) = delete;
    CHid& operator=(const CHid&) = delete;

    // The window that receives device-change notifications; set before the first CheckPresent.
    void SetNotifyWindow(HWND window) { m_NotifyWnd = window; }

    // The first HID interface with the controller's vendor and product identifiers, in
    // enumeration order: `probe` is then an open handle on it and m_DevicePath its path.
    BOOL FindDevice(HANDLE& probe);
    // Also registers for notifications, once in the object's life, found or not.
    bool CheckPresent() override;
    BOOL RegisterNotification();
    // Opens m_DevicePath anew: a write handle and an overlapped read handle.
    bool Open() override;
    void SetTimeout(uint32_t ms) override { m_Timeout = ms; }
    std::string DevicePath() const override;

    // 0 with a report, 258 when none came within the time-out, 128 when the read handle is not
    // open or the read failed.
    uint32_t ReadReport(uint8_t* data, uint8_t length) override;
    bool WriteReport(const uint8_t* data, uint8_t reportId, uint8_t length) override;
    bool WriteSharedReport(const uint8_t* data, uint8_t length) override;
    // HidD_FlushQueue: drops the input reports the driver holds.
    void DiscardPendingReports() override;

    uint32_t Timeout() const { return m_Timeout; }
    bool NotifyRegistered() const { return m_NotifyRegistered != FALSE; }
    bool HasNotification() const { return m_DevNotify != nullptr; }

private:
    void CloseHandles();
    // One input report with whatever number it carries, waiting up to `timeout` ms.
    uint32_t ReadAnyReport(uint8_t* payload, uint8_t& reportId, DWORD timeout);
    bool WriteOutputReport(const output_report& report);

    HWND m_NotifyWnd = nullptr;
    HANDLE m_WriteHandle = INVALID_HANDLE_VALUE;
    HANDLE m_ReadHandle = INVALID_HANDLE_VALUE;
    std::wstring m_DevicePath;
    DWORD m_Timeout = CONNECTION_INITIAL_TIMEOUT_MS;
    BOOL m_NotifyRegistered = FALSE;
    HDEVNOTIFY m_DevNotify = nullptr;
    // The buffer of the short send; only the update's thread or identification uses it, never
    // both at once.
    output_report sharedOutputReport{};
};

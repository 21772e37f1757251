#pragma once
// The connection to the controller on Windows: found among the HID interfaces through SetupAPI,
// reached through two overlapped handles, one to write and one to read, and followed through
// device-change notifications to a window. The handles are let go once the controller is gone.
#include "hid/ControllerConnection.h"
#include "hid/OutputReport.h"
#include "hid/windows/UniqueHandle.h"

#include <windows.h>

#include <mutex>
#include <string>

namespace tavisk {

// How long a write may take before it is cancelled and counts as failed: a device that stops
// taking output reports must not hold the update, or the dialog's close, for ever.
constexpr DWORD HID_WRITE_TIMEOUT_MS = 1000;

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

    // The controller's collection (its identifiers, and the collection rule of
    // hid/ControllerCollection.h) that opens for reading and writing: `probe` is then a query
    // handle on it and m_DevicePath its path.
    BOOL FindDevice(CUniqueFileHandle& probe);
    // First registers for notifications, once in the object's life, found or not: before the
    // search, so that a controller plugged in while the first search runs still brings an
    // arrival message. When the controller is not found, the handles of an earlier Open are
    // closed, unless a report operation is using them right now (the next check closes them then).
    bool CheckPresent() override;
    BOOL RegisterNotification();
    // Opens m_DevicePath anew: both handles, or neither. With a notification window, the read
    // handle is registered for handle notifications, so that "safely remove" and driver updates
    // ask first (DBT_DEVICEQUERYREMOVE). First it takes the controller's named lock
    // (ControllerLockName.h), held until the handles are closed: while another connection holds
    // it, nothing is opened and ControllerBusy() says why.
    bool Open() override;
    bool ControllerBusy() const override { return m_ControllerBusy; }
    // Lets go of both handles (a removal was asked for) but keeps their handle notification, so
    // that a veto of the removal (DBT_DEVICEQUERYREMOVEFAILED) still arrives; the next Open opens
    // them anew.
    void Release();
    // The removal has happened (DBT_DEVICEREMOVECOMPLETE for the handle): the notification goes.
    void ForgetHandleNotification();
    bool HasHandleNotification() const { return m_HandleNotify.IsValid(); }
    void SetTimeout(uint32_t ms) override { m_Timeout = ms; }
    std::string DevicePath() const override;

    // Received with a report; TimedOut when none came within the time-out (or only a report that
    // is not the controller's: shorter, or another report ID); LinkFailed when the read handle is
    // not open or the read or its wait failed (WAIT_FAILED included).
    EReportRead ReadReport(std::span<uint8_t> data) override;
    // Every report is built in one buffer the connection keeps (m_SharedOutputReport).
    bool WriteReport(std::span<const uint8_t> payload) override;
    // Reads the input reports the driver holds with a zero time-out, each one counted; never a
    // flush, which would drop uncounted a report that arrived after the last read.
    uint32_t DiscardPendingReports(std::vector<report_payload>* dropped = nullptr) override;

    // Bound of every write; HID_WRITE_TIMEOUT_MS unless a test shortens it.
    void SetWriteTimeout(DWORD ms) { m_WriteTimeout = ms; }
    DWORD WriteTimeout() const { return m_WriteTimeout; }

    uint32_t Timeout() const { return m_Timeout; }
    bool IsOpen() const;
    // After a search that found no free controller: the controller interface that another
    // program holds and the system's error code (0 when none), and its words for it.
    DWORD BusyError() const { return m_BusyError; }
    std::string BusyPath() const;
    std::string BusyReason() const;
    bool NotifyRegistered() const { return m_NotifyRegistered != FALSE; }
    bool HasNotification() const { return m_DevNotify.IsValid(); }

private:
    void CloseHandles();
    void CloseFileHandles();
    bool TakeControllerLock();
    bool WriteOutputReport(const output_report& report);
    // One input report, waiting up to `timeout` ms; `foreign` when one came that is not the
    // controller's (short, or numbered).
    EReportRead ReadInputReport(std::span<uint8_t> data, DWORD timeout, bool& foreign);

    HWND m_NotifyWnd = nullptr;
    CUniqueFileHandle m_WriteHandle;
    CUniqueFileHandle m_ReadHandle;
    std::wstring m_DevicePath;
    DWORD m_Timeout = CONNECTION_INITIAL_TIMEOUT_MS;
    DWORD m_WriteTimeout = HID_WRITE_TIMEOUT_MS;
    std::wstring m_BusyPath;
    DWORD m_BusyError = 0;
    // Held by every report operation, so that a presence check on the user-interface thread
    // never closes a handle the update's thread is using.
    mutable std::mutex m_IoMutex;
    BOOL m_NotifyRegistered = FALSE;
    CUniqueDeviceNotification m_DevNotify;
    // On the read handle while it is open; unregistered before the handle is closed.
    CUniqueDeviceNotification m_HandleNotify;
    // The named object that keeps other updaters off the controller while the handles are open.
    CUniqueWaitableHandle m_ControllerLock;
    bool m_ControllerBusy = false;
    // The one buffer every write builds its report in; only the update's thread or
    // identification writes, never both at once.
    output_report m_SharedOutputReport{};
};

} // namespace tavisk

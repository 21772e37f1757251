#include "hid/windows/HidWindows.h"

#include "hid/TextEncoding.h"
#include "hid/windows/ControllerLockName.h"
#include "hid/windows/HidWindowsSearch.h"

#include <dbt.h>
#include <setupapi.h>
// mingw-w64's HID header declares C functions without saying so.
extern "C" {
#include <hidsdi.h>
}

#include <cstddef>
#include <cstring>
#include <vector>

namespace tavisk {

namespace {

// Windows checks cbSize against the structure as this process sees it: the DWORD and the first
// character of the path, padded (8 bytes in a 64-bit program, 6 in a 32-bit one).
constexpr DWORD DETAIL_FIXED_SIZE = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
static_assert(DETAIL_FIXED_SIZE >= offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath) + sizeof(WCHAR));

// SetupAPI's set of interfaces.
struct device_info_list_traits {
    using handle_type = HDEVINFO;
    static handle_type Invalid() { return INVALID_HANDLE_VALUE; }
    static void Close(handle_type set) { SetupDiDestroyDeviceInfoList(set); }
};
using CUniqueDeviceInfoList = CUniqueHandle<device_info_list_traits>;

// The HID class driver's description of an interface's reports.
struct preparsed_data_traits {
    using handle_type = PHIDP_PREPARSED_DATA;
    static handle_type Invalid() { return nullptr; }
    static void Close(handle_type data) { HidD_FreePreparsedData(data); }
};
using CUniquePreparsedData = CUniqueHandle<preparsed_data_traits>;

// SetupAPI's list of the present HID interfaces, and the probe handle on one of them.
class CSetupApiInterfaces : public IHidInterfaceList {
public:
    CSetupApiInterfaces()
    {
        HidD_GetHidGuid(&m_HidGuid);
        m_Set.Reset(SetupDiGetClassDevsW(&m_HidGuid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE));
        m_Interface.cbSize = sizeof(m_Interface);
    }
    // The probe is closed before the set is destroyed (the members' order).
    ~CSetupApiInterfaces() override = default;
    CSetupApiInterfaces(const CSetupApiInterfaces&) = delete;
    CSetupApiInterfaces& operator=(const CSetupApiInterfaces&) = delete;

    bool Enumerate(uint32_t index) override
    {
        return m_Set && SetupDiEnumDeviceInterfaces(m_Set.Get(), nullptr, &m_HidGuid, index, &m_Interface) != FALSE;
    }
    uint32_t RequiredDetailSize() override
    {
        DWORD required = 0;
        SetupDiGetDeviceInterfaceDetailW(m_Set.Get(), &m_Interface, nullptr, 0, &required, nullptr);
        return required;
    }
    std::optional<std::u16string> Detail(uint32_t recordSize) override
    {
        // Aligned for the record's DWORD.
        std::vector<uint64_t> storage((recordSize + sizeof(uint64_t) - 1) / sizeof(uint64_t), 0);
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(storage.data());
        detail->cbSize = DETAIL_FIXED_SIZE;
        if (!SetupDiGetDeviceInterfaceDetailW(m_Set.Get(), &m_Interface, detail, recordSize, nullptr, nullptr))
            return std::nullopt;
        const std::wstring path(detail->DevicePath);
        return std::u16string(path.begin(), path.end());
    }
    bool OpenProbe(const std::u16string& path) override
    {
        // Access 0: attributes and capabilities can be read even while another program holds
        // the interface, or where the system keeps it for itself.
        const std::wstring widePath(path.begin(), path.end());
        m_Probe.Reset(CreateFileW(widePath.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                  0, nullptr));
        return m_Probe.IsValid();
    }
    hid_interface_attributes ProbeAttributes() override
    {
        HIDD_ATTRIBUTES attributes{};
        attributes.Size = sizeof(attributes);
        // Not examined: attributes that cannot be read match no controller.
        HidD_GetAttributes(m_Probe.Get(), &attributes);
        return hid_interface_attributes{attributes.VendorID, attributes.ProductID};
    }
    hid_interface_capabilities ProbeCapabilities() override
    {
        CUniquePreparsedData preparsed;
        if (!HidD_GetPreparsedData(m_Probe.Get(), preparsed.Put()))
            return {};
        HIDP_CAPS caps{};
        if (HidP_GetCaps(preparsed.Get(), &caps) != HIDP_STATUS_SUCCESS)
            return {};
        return hid_interface_capabilities{caps.InputReportByteLength, caps.OutputReportByteLength, caps.UsagePage};
    }
    uint32_t TryOpenReadWrite(const std::u16string& path) override
    {
        const std::wstring widePath(path.begin(), path.end());
        const CUniqueFileHandle handle(CreateFileW(widePath.c_str(), GENERIC_READ | GENERIC_WRITE,
                                                   FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                                   FILE_FLAG_OVERLAPPED, nullptr));
        if (!handle) {
            const DWORD error = GetLastError();
            return error != 0 ? error : ERROR_GEN_FAILURE;
        }
        return 0;
    }
    void CloseProbe() override { m_Probe.Reset(); }
    // The open probe on the interface found, now the caller's.
    CUniqueFileHandle TakeProbe() { return std::move(m_Probe); }

private:
    GUID m_HidGuid{};
    CUniqueDeviceInfoList m_Set;
    SP_DEVICE_INTERFACE_DATA m_Interface{};
    CUniqueFileHandle m_Probe;
};

// Waits for an overlapped request on `handle` up to `ms`; when it has not finished by then, it is
// cancelled and waited for, as its buffer and OVERLAPPED record must outlive it. True when it
// completed successfully (also if it did just before the cancellation), with the bytes it moved;
// `timedOut` tells a request that was cancelled from one that failed.
bool FinishOverlapped(HANDLE handle, OVERLAPPED& overlapped, DWORD ms, DWORD& transferred, bool& timedOut)
{
    transferred = 0;
    timedOut = false;
    const DWORD wait = WaitForSingleObject(overlapped.hEvent, ms);
    if (wait == WAIT_OBJECT_0)
        return GetOverlappedResult(handle, &overlapped, &transferred, FALSE) != FALSE;
    CancelIoEx(handle, &overlapped);
    if (GetOverlappedResult(handle, &overlapped, &transferred, TRUE))
        return true;
    timedOut = wait == WAIT_TIMEOUT && GetLastError() == ERROR_OPERATION_ABORTED;
    return false;
}

} // namespace

CHid::CHid() = default;

CHid::CHid(std::wstring devicePath) : m_DevicePath(std::move(devicePath)) {}

CHid::~CHid()
{
    // The registration goes first, then the write handle, then the read handle.
    m_DevNotify.Reset();
    CloseHandles();
}

void CHid::CloseHandles()
{
    m_HandleNotify.Reset();
    CloseFileHandles();
}

void CHid::CloseFileHandles()
{
    m_WriteHandle.Reset();
    m_ReadHandle.Reset();
    // Last: the controller is free once nothing of ours is open on it.
    m_ControllerLock.Reset();
}

bool CHid::TakeControllerLock()
{
    const std::u16string path(m_DevicePath.begin(), m_DevicePath.end());
    const std::u16string name = ControllerLockName(path);
    const std::wstring wideName(name.begin(), name.end());
    SetLastError(ERROR_SUCCESS);
    CUniqueWaitableHandle lock(CreateMutexW(nullptr, FALSE, wideName.c_str()));
    const DWORD error = GetLastError();
    // The object exists while another connection (this process or another, any session) holds
    // it; one made by another user may not even be opened.
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_ACCESS_DENIED) {
        m_ControllerBusy = true;
        return false;
    }
    // A system that gives no such object (out of resources) leaves the controller as it was.
    m_ControllerLock = std::move(lock);
    return true;
}

BOOL CHid::FindDevice(CUniqueFileHandle& probe)
{
    CSetupApiInterfaces interfaces;
    const hid_search_result result =
        SearchHidInterfaces(interfaces, CONTROLLER_VENDOR_ID, CONTROLLER_PRODUCT_ID, DETAIL_FIXED_SIZE);
    m_BusyPath.assign(result.busyPath.begin(), result.busyPath.end());
    m_BusyError = result.busyError;
    if (!result.found)
        return FALSE;
    probe = interfaces.TakeProbe();
    m_DevicePath.assign(result.path.begin(), result.path.end());
    const std::wstring trace = L"m_DevicePath:" + m_DevicePath + L"\n";
    OutputDebugStringW(trace.c_str());
    return TRUE;
}

bool CHid::CheckPresent()
{
    // Registered first: an arrival during the search must not go unnoticed.
    if (!m_NotifyRegistered) {
        RegisterNotification();
        m_NotifyRegistered = TRUE;
    }
    // Closed on the way out: the search only asks whether the controller is there.
    CUniqueFileHandle probe;
    const BOOL found = FindDevice(probe);
    if (!found) {
        // The controller is gone (or left update mode): let go of it. A report operation in
        // progress keeps its handles; it fails on its own and the next check closes them.
        std::unique_lock lock(m_IoMutex, std::try_to_lock);
        if (lock.owns_lock())
            CloseHandles();
        return false;
    }
    return true;
}

bool CHid::IsOpen() const
{
    std::lock_guard lock(m_IoMutex);
    return m_WriteHandle.IsValid() || m_ReadHandle.IsValid();
}

std::string CHid::BusyPath() const
{
    return ToUtf8(m_BusyPath);
}

std::string CHid::BusyReason() const
{
    if (m_BusyError == 0)
        return {};
    CUniqueLocalText text;
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                            FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, m_BusyError, 0, reinterpret_cast<wchar_t*>(text.Put()), 0, nullptr);
    std::wstring reason = length != 0 && text ? std::wstring(text.Get(), length) : std::wstring();
    while (!reason.empty() && (reason.back() == L'\n' || reason.back() == L'\r' || reason.back() == L' '))
        reason.pop_back();
    if (reason.empty())
        return "system error " + std::to_string(m_BusyError);
    return ToUtf8(reason);
}

BOOL CHid::RegisterNotification()
{
    GUID hidGuid;
    HidD_GetHidGuid(&hidGuid);
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof(filter);
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_reserved = 0;
    filter.dbcc_classguid = hidGuid;
    m_DevNotify.Reset(RegisterDeviceNotificationW(m_NotifyWnd, &filter, DEVICE_NOTIFY_WINDOW_HANDLE));
    return m_DevNotify ? TRUE : FALSE;
}

bool CHid::Open()
{
    std::lock_guard lock(m_IoMutex);
    CloseHandles();
    m_ControllerBusy = false;
    // One controller, one updater: a second dialog or process is refused before it opens it.
    if (!TakeControllerLock())
        return false;
    // Overlapped writes too, so that a write can be given up after a bound.
    m_WriteHandle.Reset(CreateFileW(m_DevicePath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr));
    if (!m_WriteHandle)
        return false;
    m_ReadHandle.Reset(CreateFileW(m_DevicePath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr));
    if (!m_ReadHandle) {
        // Half a connection would take writes that no reply can ever answer.
        CloseHandles();
        return false;
    }
    if (m_NotifyWnd != nullptr) {
        DEV_BROADCAST_HANDLE filter{};
        filter.dbch_size = sizeof(filter);
        filter.dbch_devicetype = DBT_DEVTYP_HANDLE;
        filter.dbch_handle = m_ReadHandle.Get();
        m_HandleNotify.Reset(RegisterDeviceNotificationW(m_NotifyWnd, &filter, DEVICE_NOTIFY_WINDOW_HANDLE));
    }
    SetTimeout(CONNECTION_OPEN_TIMEOUT_MS);
    return true;
}

void CHid::Release()
{
    std::lock_guard lock(m_IoMutex);
    CloseFileHandles();
}

void CHid::ForgetHandleNotification()
{
    std::lock_guard lock(m_IoMutex);
    m_HandleNotify.Reset();
}

std::string CHid::DevicePath() const
{
    return ToUtf8(m_DevicePath);
}

EReportRead CHid::ReadReport(std::span<uint8_t> data)
{
    std::lock_guard lock(m_IoMutex);
    // A report that is short or numbered is not the controller's: skip it and wait on within
    // the same time-out.
    const ULONGLONG deadline = GetTickCount64() + m_Timeout;
    DWORD timeout = m_Timeout;
    for (uint32_t skipped = 0;; ++skipped) {
        bool foreign = false;
        const EReportRead result = ReadInputReport(data, timeout, foreign);
        if (!foreign)
            return result;
        if (skipped == DISCARD_REPORT_LIMIT)
            return EReportRead::TimedOut;
        const ULONGLONG now = GetTickCount64();
        timeout = now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
    }
}

uint32_t CHid::DiscardPendingReports(std::vector<report_payload>* dropped)
{
    std::lock_guard lock(m_IoMutex);
    // The driver keeps a queue of input reports; replies that wait there are no answers to the
    // next request. They are read with a zero time-out so that each is counted and handed over.
    // The queue is not flushed behind them: a report that arrived after the last of those reads
    // would vanish uncounted. It stays queued, for the next read or drain to account for.
    if (!m_ReadHandle)
        return 0;
    uint32_t count = 0;
    report_payload payload{};
    for (uint32_t reads = 0; reads < DISCARD_REPORT_LIMIT; ++reads) {
        bool foreign = false;
        const EReportRead read = ReadInputReport(payload, 0, foreign);
        if (read == EReportRead::Received) {
            ++count;
            if (dropped != nullptr)
                dropped->push_back(payload);
        } else if (!foreign) {
            break;
        }
    }
    return count;
}

EReportRead CHid::ReadInputReport(std::span<uint8_t> data, DWORD timeout, bool& foreign)
{
    if (!m_ReadHandle)
        return EReportRead::LinkFailed;

    const CUniqueWaitableHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event)
        return EReportRead::LinkFailed;
    uint8_t report[REPORT_LENGTH] = {};
    OVERLAPPED overlapped{};
    overlapped.hEvent = event.Get();

    if (!ReadFile(m_ReadHandle.Get(), report, REPORT_LENGTH, nullptr, &overlapped) &&
        GetLastError() != ERROR_IO_PENDING)
        return EReportRead::LinkFailed;
    DWORD transferred = 0;
    bool timedOut = false;
    const bool completed = FinishOverlapped(m_ReadHandle.Get(), overlapped, timeout, transferred, timedOut);
    if (!completed)
        // Cancelled after the time-out, or failed by the system: then the device has gone.
        return timedOut ? EReportRead::TimedOut : EReportRead::LinkFailed;
    // The controller's reports are whole and numberless; anything else is not its answer.
    if (transferred != REPORT_LENGTH || report[0] != 0) {
        foreign = true;
        return EReportRead::TimedOut;
    }
    CopyReportPayload(data, report + 1);
    return EReportRead::Received;
}

bool CHid::WriteOutputReport(const output_report& report)
{
    std::lock_guard lock(m_IoMutex);
    if (!m_WriteHandle)
        return false;
    const CUniqueWaitableHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event)
        return false;
    OVERLAPPED overlapped{};
    overlapped.hEvent = event.Get();
    // Windows expects the length of the longest output report (plus the report number) even
    // when the data is shorter.
    bool written = false;
    DWORD transferred = 0;
    if (WriteFile(m_WriteHandle.Get(), report.data(), REPORT_LENGTH, nullptr, &overlapped) ||
        GetLastError() == ERROR_IO_PENDING) {
        bool timedOut = false;
        written = FinishOverlapped(m_WriteHandle.Get(), overlapped, m_WriteTimeout, transferred, timedOut);
    }
    // A report that went out only in part is no report.
    return written && transferred == REPORT_LENGTH;
}

bool CHid::WriteReport(std::span<const uint8_t> payload)
{
    FillOutputReport(m_SharedOutputReport, payload);
    return WriteOutputReport(m_SharedOutputReport);
}

} // namespace tavisk

#include "hid/HidWindows.h"

#include "hid/HidWindowsSearch.h"

#include <dbt.h>
#include <setupapi.h>
// mingw-w64's HID header declares C functions without saying so.
extern "C" {
#include <hidsdi.h>
}

#include <cstddef>
#include <cstring>
#include <vector>

namespace {

// Windows checks cbSize against the structure as this process sees it: the DWORD and the first
// character of the path, padded (8 bytes in a 64-bit program, 6 in a 32-bit one).
constexpr DWORD DETAIL_FIXED_SIZE = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
static_assert(DETAIL_FIXED_SIZE >= offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath) + sizeof(WCHAR));

// SetupAPI's list of the present HID interfaces, and the probe handle on one of them.
class CSetupApiInterfaces : public IHidInterfaceList {
public:
    CSetupApiInterfaces()
    {
        HidD_GetHidGuid(&m_HidGuid);
        m_Set = SetupDiGetClassDevsW(&m_HidGuid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
        m_Interface.cbSize = sizeof(m_Interface);
    }
    ~CSetupApiInterfaces() override
    {
        CloseProbe();
        if (m_Set != INVALID_HANDLE_VALUE)
            SetupDiDestroyDeviceInfoList(m_Set);
    }
    CSetupApiInterfaces(const CSetupApiInterfaces&) = delete;
    CSetupApiInterfaces& operator=(const CSetupApiInterfaces&) = delete;

    bool Enumerate(uint32_t index) override
    {
        return m_Set != INVALID_HANDLE_VALUE &&
               SetupDiEnumDeviceInterfaces(m_Set, nullptr, &m_HidGuid, index, &m_Interface) != FALSE;
    }
    uint32_t RequiredDetailSize() override
    {
        DWORD required = 0;
        SetupDiGetDeviceInterfaceDetailW(m_Set, &m_Interface, nullptr, 0, &required, nullptr);
        return required;
    }
    std::optional<std::u16string> Detail(uint32_t recordSize) override
    {
        // Aligned for the record's DWORD.
        std::vector<uint64_t> storage((recordSize + sizeof(uint64_t) - 1) / sizeof(uint64_t), 0);
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(storage.data());
        detail->cbSize = DETAIL_FIXED_SIZE;
        if (!SetupDiGetDeviceInterfaceDetailW(m_Set, &m_Interface, detail, recordSize, nullptr, nullptr))
            return std::nullopt;
        const std::wstring path(detail->DevicePath);
        return std::u16string(path.begin(), path.end());
    }
    bool OpenProbe(const std::u16string& path) override
    {
        const std::wstring widePath(path.begin(), path.end());
        m_Probe = CreateFileW(widePath.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
        return m_Probe != INVALID_HANDLE_VALUE;
    }
    hid_interface_attributes ProbeAttributes() override
    {
        HIDD_ATTRIBUTES attributes{};
        attributes.Size = sizeof(attributes);
        // Not examined: attributes that cannot be read match no controller.
        HidD_GetAttributes(m_Probe, &attributes);
        return hid_interface_attributes{attributes.VendorID, attributes.ProductID};
    }
    void CloseProbe() override
    {
        if (m_Probe != INVALID_HANDLE_VALUE) {
            CloseHandle(m_Probe);
            m_Probe = INVALID_HANDLE_VALUE;
        }
    }
    // The open probe on the interface found, now the caller's.
    HANDLE TakeProbe()
    {
        const HANDLE probe = m_Probe;
        m_Probe = INVALID_HANDLE_VALUE;
        return probe;
    }

private:
    GUID m_HidGuid{};
    HDEVINFO m_Set = INVALID_HANDLE_VALUE;
    SP_DEVICE_INTERFACE_DATA m_Interface{};
    HANDLE m_Probe = INVALID_HANDLE_VALUE;
};

std::string Utf8(const std::wstring& text)
{
    if (text.empty())
        return {};
    const int needed = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                           nullptr, nullptr);
    if (needed <= 0)
        return {};
    std::string converted(static_cast<size_t>(needed), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), converted.data(), needed, nullptr,
                        nullptr);
    return converted;
}

} // namespace

CHid::CHid() = default;

CHid::CHid(std::wstring devicePath) : m_DevicePath(std::move(devicePath)) {}

CHid::~CHid()
{
    if (m_DevNotify != nullptr)
        UnregisterDeviceNotification(m_DevNotify);
    CloseHandles();
}

void CHid::CloseHandles()
{
    if (m_WriteHandle != INVALID_HANDLE_VALUE) {
        CloseHandle(m_WriteHandle);
        m_WriteHandle = INVALID_HANDLE_VALUE;
    }
    if (m_ReadHandle != INVALID_HANDLE_VALUE) {
        CloseHandle(m_ReadHandle);
        m_ReadHandle = INVALID_HANDLE_VALUE;
    }
}

BOOL CHid::FindDevice(HANDLE& probe)
{
    CSetupApiInterfaces interfaces;
    const hid_search_result result =
        SearchHidInterfaces(interfaces, CONTROLLER_VENDOR_ID, CONTROLLER_PRODUCT_ID, DETAIL_FIXED_SIZE);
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
    HANDLE probe = INVALID_HANDLE_VALUE;
    const BOOL found = FindDevice(probe);
    if (!m_NotifyRegistered) {
        RegisterNotification();
        m_NotifyRegistered = TRUE;
    }
    if (!found)
        return false;
    CloseHandle(probe);
    return true;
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
    m_DevNotify = RegisterDeviceNotificationW(m_NotifyWnd, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    return m_DevNotify != nullptr ? TRUE : FALSE;
}

bool CHid::Open()
{
    CloseHandles();
    m_WriteHandle = CreateFileW(m_DevicePath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (m_WriteHandle == INVALID_HANDLE_VALUE)
        return false;
    m_ReadHandle = CreateFileW(m_DevicePath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (m_ReadHandle == INVALID_HANDLE_VALUE)
        return false;
    SetTimeout(CONNECTION_OPEN_TIMEOUT_MS);
    return true;
}

std::string CHid::DevicePath() const
{
    return Utf8(m_DevicePath);
}

uint32_t CHid::ReadReport(uint8_t* data, uint8_t length)
{
    // A report with a number other than 0 is not the controller's: skip it and wait on within
    // the same time-out.
    const ULONGLONG deadline = GetTickCount64() + m_Timeout;
    DWORD timeout = m_Timeout;
    for (uint32_t skipped = 0;; ++skipped) {
        uint8_t reportId = 0;
        uint8_t payload[REPORT_PAYLOAD_LENGTH] = {};
        const uint32_t result = ReadAnyReport(payload, reportId, timeout);
        if (result != WAIT_OBJECT_0 || reportId == 0) {
            if (result == WAIT_OBJECT_0 && length != 0)
                std::memcpy(data, payload, length > REPORT_PAYLOAD_LENGTH ? REPORT_PAYLOAD_LENGTH : length);
            return result;
        }
        if (skipped == DISCARD_REPORT_LIMIT)
            return WAIT_TIMEOUT;
        const ULONGLONG now = GetTickCount64();
        timeout = now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
    }
}

void CHid::DiscardPendingReports()
{
    // The driver keeps a queue of input reports; replies that wait there are no answers to the
    // next request.
    if (m_ReadHandle != INVALID_HANDLE_VALUE)
        HidD_FlushQueue(m_ReadHandle);
}

uint32_t CHid::ReadAnyReport(uint8_t* payload, uint8_t& reportId, DWORD timeout)
{
    if (m_ReadHandle == INVALID_HANDLE_VALUE)
        return REPORT_READ_CLOSED;

    HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    if (event == nullptr)
        return WAIT_FAILED;
    uint8_t report[REPORT_LENGTH] = {};
    OVERLAPPED overlapped{};
    overlapped.Offset = 0;
    overlapped.OffsetHigh = 0;
    overlapped.hEvent = event;

    // A read that fails at once never resets the event, which starts signalled: the wait would
    // report a report that never came.
    if (!ReadFile(m_ReadHandle, report, REPORT_LENGTH, nullptr, &overlapped) && GetLastError() != ERROR_IO_PENDING) {
        CloseHandle(event);
        return REPORT_READ_CLOSED;
    }

    DWORD result = WaitForSingleObject(event, timeout);
    DWORD transferred = 0;
    if (result != WAIT_OBJECT_0) {
        // The buffer and the event must outlive the request: cancel it and wait until it has
        // finished. A report that completed meanwhile is delivered rather than dropped.
        CancelIoEx(m_ReadHandle, &overlapped);
        if (GetOverlappedResult(m_ReadHandle, &overlapped, &transferred, TRUE))
            result = WAIT_OBJECT_0;
    } else if (!GetOverlappedResult(m_ReadHandle, &overlapped, &transferred, FALSE)) {
        // The system completed the read with an error: the device has gone.
        result = REPORT_READ_CLOSED;
    }
    if (result == WAIT_OBJECT_0) {
        reportId = report[0];
        std::memcpy(payload, report + 1, REPORT_PAYLOAD_LENGTH);
    }
    CloseHandle(event);
    return result;
}

bool CHid::WriteOutputReport(const output_report& report)
{
    if (m_WriteHandle == INVALID_HANDLE_VALUE)
        return false;
    // Windows expects the length of the longest output report (plus the report number) even
    // when the data is shorter.
    DWORD written = 0;
    return WriteFile(m_WriteHandle, report.data(), REPORT_LENGTH, &written, nullptr) != FALSE;
}

bool CHid::WriteReport(const uint8_t* data, uint8_t reportId, uint8_t length)
{
    output_report report;
    FillOutputReport(report, reportId, data, length);
    return WriteOutputReport(report);
}

bool CHid::WriteSharedReport(const uint8_t* data, uint8_t length)
{
    FillOutputReport(sharedOutputReport, 0, data, length);
    return WriteOutputReport(sharedOutputReport);
}

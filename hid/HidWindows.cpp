#include "hid/HidWindows.h"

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

// The detail record with room for a path of the size the system asked for, suitably aligned.
class CInterfaceDetail {
public:
    bool Empty() const { return m_Storage.empty(); }
    void Allocate(DWORD bytes)
    {
        m_Storage.assign((bytes + sizeof(uint64_t) - 1) / sizeof(uint64_t), 0);
        m_Bytes = bytes;
        Record()->cbSize = DETAIL_FIXED_SIZE;
    }
    void Release()
    {
        m_Storage.clear();
        m_Bytes = 0;
    }
    SP_DEVICE_INTERFACE_DETAIL_DATA_W* Record()
    {
        return reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(m_Storage.data());
    }
    DWORD Bytes() const { return m_Bytes; }

private:
    std::vector<uint64_t> m_Storage;
    DWORD m_Bytes = 0;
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
    GUID hidGuid;
    HidD_GetHidGuid(&hidGuid);
    HDEVINFO interfaces = SetupDiGetClassDevsW(&hidGuid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (interfaces == INVALID_HANDLE_VALUE)
        return FALSE;

    SP_DEVICE_INTERFACE_DATA interfaceData{};
    interfaceData.cbSize = sizeof(interfaceData);
    CInterfaceDetail detail;
    // The index the detail buffer was last sized for: a detail query that fails right after
    // sizing would fail for ever, so that interface is passed over.
    DWORD sizedFor = MAXDWORD;

    for (DWORD index = 0;;) {
        if (!SetupDiEnumDeviceInterfaces(interfaces, nullptr, &hidGuid, index, &interfaceData)) {
            SetupDiDestroyDeviceInfoList(interfaces);
            return FALSE;
        }
        if (detail.Empty()) {
            DWORD required = 0;
            SetupDiGetDeviceInterfaceDetailW(interfaces, &interfaceData, nullptr, 0, &required, nullptr);
            if (required < DETAIL_FIXED_SIZE) {
                ++index;
                continue;
            }
            detail.Allocate(required);
            sizedFor = index;
        }
        // The buffer has the size an earlier interface needed; a longer path does not fit.
        if (!SetupDiGetDeviceInterfaceDetailW(interfaces, &interfaceData, detail.Record(), detail.Bytes(), nullptr,
                                              nullptr)) {
            detail.Release();
            if (sizedFor == index)
                ++index;
            continue;
        }

        probe = CreateFileW(detail.Record()->DevicePath, GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
        if (probe == INVALID_HANDLE_VALUE) {
            ++index;
            continue;
        }
        HIDD_ATTRIBUTES attributes{};
        attributes.Size = sizeof(attributes);
        HidD_GetAttributes(probe, &attributes);
        if (attributes.VendorID != CONTROLLER_VENDOR_ID || attributes.ProductID != CONTROLLER_PRODUCT_ID) {
            CloseHandle(probe);
            probe = INVALID_HANDLE_VALUE;
            ++index;
            continue;
        }

        m_DevicePath = detail.Record()->DevicePath;
        const std::wstring trace = L"m_DevicePath:" + m_DevicePath + L"\n";
        OutputDebugStringW(trace.c_str());
        SetupDiDestroyDeviceInfoList(interfaces);
        return TRUE;
    }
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

    DWORD result = WaitForSingleObject(event, m_Timeout);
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
    if (result == WAIT_OBJECT_0 && length != 0)
        std::memcpy(data, report + 1, length > REPORT_PAYLOAD_LENGTH ? REPORT_PAYLOAD_LENGTH : length);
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

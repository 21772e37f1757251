#include "hid/hidapi/HidapiApi.h"

#include <hidapi.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace {

void AppendUtf8(std::string& out, char32_t c)
{
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        c = 0xFFFD;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// hidapi hands out wchar_t texts, which are UTF-32 on Linux and macOS.
std::string ToUtf8(const wchar_t* text)
{
    std::string out;
    if (text == nullptr)
        return out;
    for (; *text != L'\0'; ++text)
        AppendUtf8(out, static_cast<char32_t>(*text));
    return out;
}

// The USB device behind a hidraw node: /sys/class/hidraw/hidrawN/device is the HID device,
// below the USB interface, below the USB device. Empty anywhere else (other systems, other buses).
std::string UsbDevicePath(const std::string& path)
{
    const std::filesystem::path node(path);
    if (node.parent_path() != "/dev" || node.filename().string().rfind("hidraw", 0) != 0)
        return {};
    std::error_code error;
    const std::filesystem::path hidDevice =
        std::filesystem::canonical(std::filesystem::path("/sys/class/hidraw") / node.filename() / "device", error);
    if (error)
        return {};
    const std::filesystem::path usbDevice = hidDevice.parent_path().parent_path();
    if (!std::filesystem::exists(usbDevice / "busnum", error) || !std::filesystem::exists(usbDevice / "devnum", error))
        return {};
    return usbDevice.string();
}

class CHidapiDevice : public IHidapiDevice {
public:
    explicit CHidapiDevice(hid_device* device) : m_Device(device) {}
    ~CHidapiDevice() override { hid_close(m_Device); }
    CHidapiDevice(const CHidapiDevice&) = delete;
    CHidapiDevice& operator=(const CHidapiDevice&) = delete;

    int Write(const uint8_t* data, size_t length) override
    {
        errno = 0;
        const int written = hid_write(m_Device, data, length);
        if (written < 0)
            m_LastErrorNumber = errno;
        return written;
    }

    int ReadTimeout(uint8_t* data, size_t length, int milliseconds) override
    {
        errno = 0;
        const int read = hid_read_timeout(m_Device, data, length, milliseconds);
        if (read < 0)
            m_LastErrorNumber = errno;
        return read;
    }

    int LastErrorNumber() const override { return m_LastErrorNumber; }

    std::string Error() const override { return ToUtf8(hid_error(m_Device)); }

private:
    hid_device* m_Device;
    int m_LastErrorNumber = 0;
};

class CSystemHidapi : public IHidapi {
public:
    CSystemHidapi() : m_Initialised(hid_init() == 0) {}
    ~CSystemHidapi() override
    {
        if (m_Initialised)
            hid_exit();
    }
    CSystemHidapi(const CSystemHidapi&) = delete;
    CSystemHidapi& operator=(const CSystemHidapi&) = delete;

    std::vector<hid_interface_info> Enumerate() override
    {
        std::vector<hid_interface_info> interfaces;
        if (!m_Initialised)
            return interfaces;
        hid_device_info* const first = hid_enumerate(0, 0);
        for (const hid_device_info* info = first; info != nullptr; info = info->next) {
            hid_interface_info entry;
            entry.path = info->path != nullptr ? info->path : "";
            entry.vendorId = info->vendor_id;
            entry.productId = info->product_id;
            entry.serialNumber = ToUtf8(info->serial_number);
            entry.productName = ToUtf8(info->product_string);
            entry.interfaceNumber = info->interface_number;
            entry.usagePage = info->usage_page;
            entry.usage = info->usage;
            entry.devicePath = UsbDevicePath(entry.path);
            interfaces.push_back(std::move(entry));
        }
        hid_free_enumeration(first);
        return interfaces;
    }

    std::unique_ptr<IHidapiDevice> OpenPath(const std::string& path, int& errorNumber) override
    {
        errorNumber = 0;
        if (!m_Initialised)
            return nullptr;
        errno = 0;
        hid_device* const device = hid_open_path(path.c_str());
        if (device == nullptr) {
            errorNumber = errno;
            return nullptr;
        }
        return std::make_unique<CHidapiDevice>(device);
    }

    std::string Error() override
    {
        if (!m_Initialised)
            return "the HID library could not be initialised";
        return ToUtf8(hid_error(nullptr));
    }

private:
    bool m_Initialised;
};

} // namespace

IHidapi& SystemHidapi()
{
    static CSystemHidapi hidapi;
    return hidapi;
}

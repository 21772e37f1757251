/*
 * Implements the hidapi interface on the real library. CSystemHidapi initialises it once, copies
 * its device list into entries completed with platform details, and opens devices; each open
 * yields a CHidapiDevice that owns both the handle and the locks. An open takes the locks first,
 * then calls the library, and a close undoes this in reverse. Failures travel as an errno value
 * plus a text from Error(), which describes the most recent open and so should be read before the
 * next one.
 */
#include "hid/hidapi/HidapiApi.h"

#include "hid/TextEncoding.h"
#include "hid/hidapi/HidOpenFailure.h"
#include "hid/hidapi/ReportDescriptor.h"
#include "hid/hidapi/UsbLocation.h"

#include <hidapi.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <system_error>

namespace tavisk {

namespace {

// hidapi hands out wchar_t texts, UTF-32 on Linux and macOS, and null where it has none.
std::string HidapiText(const wchar_t* text)
{
    // The null check must come first, because building a view from a null pointer would read
    // through it.
    return text != nullptr ? ToUtf8(std::wstring_view(text)) : std::string();
}

class CHidapiDevice : public IHidapiDevice {
public:
    // Takes over an already open, non-null handle together with the locks that were taken before
    // it was opened.
    CHidapiDevice(hid_device* device, std::unique_ptr<CDeviceLock> lock) : m_Device(device), m_Lock(std::move(lock)) {}
    ~CHidapiDevice() override { hid_close(m_Device); }
    CHidapiDevice(const CHidapiDevice&) = delete;
    CHidapiDevice& operator=(const CHidapiDevice&) = delete;

    int Write(const uint8_t* data, size_t length) override
    {
        // Successful calls need not reset errno, so a stale value could otherwise be taken for
        // this call's error; 0 then means the failure gave none.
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
        // A timeout returns 0 and is no failure, so it leaves the last error number as it was.
        if (read < 0)
            m_LastErrorNumber = errno;
        return read;
    }

    int LastErrorNumber() const override { return m_LastErrorNumber; }

    std::string Error() const override { return HidapiText(hid_error(m_Device)); }

private:
    hid_device* m_Device;
    // Released after the device is closed (members are destroyed after the destructor's body).
    std::unique_ptr<CDeviceLock> m_Lock;
    int m_LastErrorNumber = 0;
};

class CSystemHidapi : public IHidapi {
public:
    // If initialisation fails the object still works: Enumerate gives an empty list, OpenLocked
    // gives null with error 0, and Error() says why.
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
            // Paths and texts are copied into strings here because the library's list is freed
            // before this function returns.
            entry.path = info->path != nullptr ? info->path : "";
            entry.vendorId = info->vendor_id;
            entry.productId = info->product_id;
            entry.serialNumber = HidapiText(info->serial_number);
            entry.productName = HidapiText(info->product_string);
            entry.interfaceNumber = info->interface_number;
            entry.usagePage = info->usage_page;
            entry.usage = info->usage;
            entry.devicePath = UsbDeviceOf(entry.path);
            // The report lengths stay 0 where no collection is found, which means unknown. The
            // usage page is filled in only when the library gave 0, so a page it did report is
            // kept.
            if (const std::optional<hid_collection> collection = HidrawCollection(entry.path, entry.usagePage)) {
                entry.inputReportLength = collection->inputReportLength;
                entry.outputReportLength = collection->outputReportLength;
                if (entry.usagePage == 0)
                    entry.usagePage = collection->usagePage;
            }
            interfaces.push_back(std::move(entry));
        }
        hid_free_enumeration(first);
        return interfaces;
    }

    std::unique_ptr<IHidapiDevice> OpenLocked(const std::string& path, const std::vector<std::string>& lockPaths,
                                              int& errorNumber) override
    {
        errorNumber = 0;
        if (!m_Initialised)
            return nullptr;
        // Cleared on each attempt, so that Error() does not blame an earlier lock conflict for
        // this failure.
        m_LastBusy = false;
        // Locked before the library opens it: a second updater must not even open the node, nor
        // another node of the same controller.
        auto lock = std::make_unique<CDeviceLock>(lockPaths);
        // Returning here destroys `lock`, and the device has not been touched.
        if (lock->Busy()) {
            m_LastBusy = true;
            errorNumber = EBUSY;
            return nullptr;
        }
        errno = 0;
        hid_device* const device = hid_open_path(path.c_str());
        if (device == nullptr) {
            // Saved at once, since the calls that follow may change errno. An exclusive-access
            // refusal becomes EBUSY but leaves m_LastBusy false, so Error() still passes on the
            // library's own words.
            errorNumber = errno;
            // macOS opens devices exclusively and says so only in words.
            if (errorNumber == 0 && IsExclusiveAccessRefusal(HidapiText(hid_error(nullptr))))
                errorNumber = EBUSY;
            return nullptr;
        }
        // The locks move into the device and last as long as it does; on the failure paths above
        // they end with this function.
        return std::make_unique<CHidapiDevice>(device, std::move(lock));
    }

    node_holder LockHolder(const std::string& path) override { return NodeLockHolder(path); }

    std::string Error() override
    {
        if (!m_Initialised)
            return "the HID library could not be initialised";
        // A lock conflict never reached hid_open_path, so the library has no text for it and
        // hid_error could describe something older.
        if (m_LastBusy)
            return "the device is in use by another updater";
        return HidapiText(hid_error(nullptr));
    }

private:
    bool m_Initialised;
    bool m_LastBusy = false;
};

} // namespace

IHidapi& SystemHidapi()
{
    // Constructed on the first call, which C++ guarantees happens once even when several threads
    // arrive together.
    static CSystemHidapi hidapi;
    return hidapi;
}

} // namespace tavisk

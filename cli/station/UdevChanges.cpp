#include "cli/station/UsbWatcher.h"

#include <libudev.h>
#include <poll.h>

namespace tavisk {

namespace {

// Events read per wake-up at most, so that a flood of them never holds the station.
constexpr int EVENTS_PER_WAKE = 64;

// udev's monitor of hidraw devices, after udev has applied its rules (the access rule included):
// a blocking wait on its socket, so an idle station uses no CPU.
class CUdevChanges : public IDeviceChanges {
public:
    CUdevChanges()
    {
        m_Udev = udev_new();
        if (m_Udev == nullptr)
            return;
        m_Monitor = udev_monitor_new_from_netlink(m_Udev, "udev");
        if (m_Monitor == nullptr || udev_monitor_filter_add_match_subsystem_devtype(m_Monitor, "hidraw", nullptr) < 0 ||
            udev_monitor_enable_receiving(m_Monitor) < 0)
            return;
        m_Fd = udev_monitor_get_fd(m_Monitor);
    }
    ~CUdevChanges() override
    {
        if (m_Monitor != nullptr)
            udev_monitor_unref(m_Monitor);
        if (m_Udev != nullptr)
            udev_unref(m_Udev);
    }
    CUdevChanges(const CUdevChanges&) = delete;
    CUdevChanges& operator=(const CUdevChanges&) = delete;

    bool Watching() const { return m_Fd >= 0; }

    bool WaitForChange(uint32_t maxMs) override
    {
        pollfd entry{m_Fd, POLLIN, 0};
        if (::poll(&entry, 1, static_cast<int>(maxMs)) <= 0)
            return false;
        bool changed = false;
        // The socket does not block: receiving stops when nothing is queued.
        for (int i = 0; i < EVENTS_PER_WAKE; ++i) {
            udev_device* device = udev_monitor_receive_device(m_Monitor);
            if (device == nullptr)
                break;
            changed = true;
            udev_device_unref(device);
        }
        return changed;
    }

private:
    udev* m_Udev = nullptr;
    udev_monitor* m_Monitor = nullptr;
    int m_Fd = -1;
};

} // namespace

std::unique_ptr<IDeviceChanges> UdevChanges()
{
    auto changes = std::make_unique<CUdevChanges>();
    if (!changes->Watching())
        return nullptr;
    return changes;
}

} // namespace tavisk

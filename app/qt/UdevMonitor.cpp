#include "app/qt/UdevMonitor.h"

#include <libudev.h>

#include <cstring>

namespace tavisk {

namespace {

// Devices read per wake-up at most; the rest wait for the next one, so that a flood of events
// never holds the window.
constexpr int CHANGES_PER_WAKE = 64;

} // namespace

CUdevMonitor::CUdevMonitor(change_handler onChange) : m_OnChange(std::move(onChange))
{
    m_Udev = udev_new();
    if (m_Udev == nullptr)
        return;
    m_Monitor = udev_monitor_new_from_netlink(m_Udev, "udev");
    if (m_Monitor == nullptr || udev_monitor_filter_add_match_subsystem_devtype(m_Monitor, "hidraw", nullptr) < 0 ||
        udev_monitor_enable_receiving(m_Monitor) < 0)
        return;
    const int fd = udev_monitor_get_fd(m_Monitor);
    if (fd < 0)
        return;
    m_Notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QObject::connect(m_Notifier.get(), &QSocketNotifier::activated, [this] { ReadChanges(); });
}

CUdevMonitor::~CUdevMonitor()
{
    m_Notifier.reset();
    if (m_Monitor != nullptr)
        udev_monitor_unref(m_Monitor);
    if (m_Udev != nullptr)
        udev_unref(m_Udev);
}

void CUdevMonitor::ReadChanges()
{
    // The monitor's socket is non-blocking: receiving stops when nothing is queued.
    for (int i = 0; i < CHANGES_PER_WAKE; ++i) {
        udev_device* device = udev_monitor_receive_device(m_Monitor);
        if (device == nullptr)
            return;
        const char* action = udev_device_get_action(device);
        if (action != nullptr && std::strcmp(action, "add") == 0)
            m_OnChange(EChange::Arrival);
        else if (action != nullptr && std::strcmp(action, "remove") == 0)
            m_OnChange(EChange::Removal);
        udev_device_unref(device);
    }
}

} // namespace tavisk

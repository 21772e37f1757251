#pragma once
// Arrivals and removals of hidraw devices, from a libudev monitor read on the Qt main loop: what
// the Windows dialog gets as device-change notifications.
#include <QObject>
#include <QSocketNotifier>

#include <functional>
#include <memory>

struct udev;
struct udev_monitor;

namespace tavisk {

class CUdevMonitor {
public:
    enum class EChange { Arrival, Removal };
    using change_handler = std::function<void(EChange)>;

    // Starts watching; Watching() is false when udev could not be reached (the program then only
    // sees the controller that is there at start).
    explicit CUdevMonitor(change_handler onChange);
    ~CUdevMonitor();
    CUdevMonitor(const CUdevMonitor&) = delete;
    CUdevMonitor& operator=(const CUdevMonitor&) = delete;

    bool Watching() const { return m_Notifier != nullptr; }

private:
    void ReadChanges();

    change_handler m_OnChange;
    udev* m_Udev = nullptr;
    udev_monitor* m_Monitor = nullptr;
    std::unique_ptr<QSocketNotifier> m_Notifier;
};

} // namespace tavisk

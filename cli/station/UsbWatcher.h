#pragma once
// Controllers on USB. What is attached is asked of the USB library (hidapi), and compared with
// what was attached before; when to ask is told by udev on Linux (a blocking wait on its monitor
// of hidraw devices) and by a look twice a second elsewhere.
#include "cli/station/ControllerWatcher.h"
#include "hid/Clock.h"
#include "hid/hidapi/HidapiApi.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tavisk {

// What changed between two lists of attached controllers, by name.
class CAttachedControllers {
public:
    std::vector<plug_event> Update(const std::vector<controller_place>& now);

private:
    std::vector<controller_place> m_Attached;
};

// The controllers attached in update mode, one each however many interfaces it shows.
std::vector<controller_place> AttachedControllers(IHidapi& hidapi);

// Tells when the attached devices may have changed: true when they may have, false after
// `maxMs` of nothing.
class IDeviceChanges {
public:
    virtual ~IDeviceChanges() = default;
    virtual bool WaitForChange(uint32_t maxMs) = 0;
};

// Device changes by looking: every WATCH_POLL_INTERVAL_MS counts as a possible change.
class CPolledChanges : public IDeviceChanges {
public:
    explicit CPolledChanges(IClock& clock) : m_Clock(clock) {}
    bool WaitForChange(uint32_t maxMs) override;

private:
    IClock& m_Clock;
    uint64_t m_Waited = 0;
};

// udev's hidraw monitor; nothing when udev cannot be reached (or on systems without it).
std::unique_ptr<IDeviceChanges> UdevChanges();

class CUsbWatcher : public IControllerWatcher {
public:
    CUsbWatcher(std::unique_ptr<IDeviceChanges> changes, std::function<std::vector<controller_place>()> attached);

    std::vector<plug_event> Wait(uint32_t maxMs) override;

private:
    std::unique_ptr<IDeviceChanges> m_Changes;
    std::function<std::vector<controller_place>()> m_AttachedNow;
    CAttachedControllers m_Attached;
    bool m_Started = false;
};

} // namespace tavisk

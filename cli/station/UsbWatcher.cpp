/*
 * Turns repeated lists of attached controllers into arrival and departure events. CUsbWatcher
 * waits on its IDeviceChanges and, on a possible change, fetches a fresh list for
 * CAttachedControllers to compare with the one kept from before. A wake-up is only a hint, so Wait
 * can return no events after one.
 */
#include "cli/station/UsbWatcher.h"

#include "hid/hidapi/ControllerEnumeration.h"

#include <algorithm>

namespace tavisk {

std::vector<plug_event> CAttachedControllers::Update(const std::vector<controller_place>& now)
{
    const auto named = [](const std::vector<controller_place>& places, const std::string& name) {
        return std::any_of(places.begin(), places.end(), [&](const controller_place& p) { return p.name == name; });
    };
    std::vector<plug_event> changes;
    // Departures are queued before arrivals: going from {A, B} to {B, C} gives Left A, then
    // Arrived C.
    for (const controller_place& before : m_Attached)
        if (!named(now, before.name))
            changes.push_back({plug_event::EKind::Left, before});
    for (const controller_place& place : now)
        if (!named(m_Attached, place.name))
            changes.push_back({plug_event::EKind::Arrived, place});
    m_Attached = now;
    return changes;
}

std::vector<controller_place> AttachedControllers(IHidapi& hidapi)
{
    std::vector<controller_place> places;
    for (const controller_device& device : EnumerateControllerDevices(hidapi)) {
        const hid_interface_info& first = device.interfaces.front();
        controller_place place;
        place.name = first.path;
        place.serial = first.serialNumber;
        place.location = first.devicePath;
        places.push_back(place);
    }
    return places;
}

bool CPolledChanges::WaitForChange(uint32_t maxMs)
{
    // Every look counts as a change, the first one at once.
    const uint32_t step = std::min<uint32_t>(maxMs, static_cast<uint32_t>(WATCH_POLL_INTERVAL_MS - m_Waited));
    // m_Waited carries over between calls, so several waits shorter than the interval still add up
    // to one look.
    m_Clock.Sleep(step);
    m_Waited += step;
    if (m_Waited < WATCH_POLL_INTERVAL_MS)
        return false;
    m_Waited = 0;
    return true;
}

CUsbWatcher::CUsbWatcher(std::unique_ptr<IDeviceChanges> changes,
                         std::function<std::vector<controller_place>()> attached)
    : m_Changes(std::move(changes)), m_AttachedNow(std::move(attached))
{
}

std::vector<plug_event> CUsbWatcher::Wait(uint32_t maxMs)
{
    // The first call does not wait: it compares with an empty list, so controllers already plugged
    // in come out as Arrived.
    if (!m_Started) {
        m_Started = true;
        return m_Attached.Update(m_AttachedNow());
    }
    if (!m_Changes->WaitForChange(maxMs))
        return {};
    return m_Attached.Update(m_AttachedNow());
}

} // namespace tavisk

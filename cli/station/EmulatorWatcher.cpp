/*
 * Turns repeated connection attempts into plug events. Wait spaces the rounds and ProbeAll
 * compares each answer with the last known state, reporting only differences. SetInUse may come
 * from other threads, so the flags are guarded by a mutex that is released while a probe runs.
 */
#include "cli/station/EmulatorWatcher.h"

#include "hid/tcp/EmulatorLink.h"

#include <algorithm>

namespace tavisk {

CEmulatorWatcher::CEmulatorWatcher(const std::vector<std::string>& addresses, IClock& clock,
                                   std::function<bool(const std::string&)> probe)
    : m_Clock(clock), m_Probe(std::move(probe))
{
    for (const std::string& address : addresses)
        m_Watched.push_back({address});
}

std::vector<plug_event> CEmulatorWatcher::Wait(uint32_t maxMs)
{
    // Unset before the first call, which therefore probes at once and reports what is already
    // there.
    if (m_LastProbeMs) {
        const uint64_t since = m_Clock.NowMs() - *m_LastProbeMs;
        if (since < WATCH_POLL_INTERVAL_MS) {
            // With 200 ms since the last round, 300 remain: a maxMs of 100 sleeps 100 and returns
            // nothing, while 1000 sleeps 300 and probes.
            const uint64_t rest = WATCH_POLL_INTERVAL_MS - since;
            m_Clock.Sleep(static_cast<uint32_t>(std::min<uint64_t>(rest, maxMs)));
            if (rest > maxMs)
                return {};
        }
    }
    return ProbeAll();
}

std::vector<plug_event> CEmulatorWatcher::ProbeAll()
{
    m_LastProbeMs = m_Clock.NowMs();
    std::vector<plug_event> changes;
    // Entries are added only in the constructor, so an index stays valid while the lock is
    // released.
    for (size_t i = 0; i < m_Watched.size(); ++i) {
        std::string address;
        {
            const std::lock_guard<std::mutex> guard(m_Lock);
            if (m_Watched[i].inUse)
                continue;
            address = m_Watched[i].address;
        }
        // Outside the lock: a connection may take its time, and an attempt that ends meanwhile
        // must not wait for it.
        const bool present = m_Probe(address);
        const std::lock_guard<std::mutex> guard(m_Lock);
        watched& one = m_Watched[i];
        // Taken by an attempt while probed: the attempt answers for it now.
        if (one.inUse || present == one.present)
            continue;
        one.present = present;
        plug_event event;
        event.kind = present ? plug_event::EKind::Arrived : plug_event::EKind::Left;
        event.place.name = one.address;
        event.place.address = one.address;
        changes.push_back(event);
    }
    return changes;
}

void CEmulatorWatcher::SetInUse(const std::string& controller, bool inUse)
{
    const std::lock_guard<std::mutex> guard(m_Lock);
    for (watched& one : m_Watched)
        if (one.address == controller)
            one.inUse = inUse;
}

bool EmulatorAnswers(const std::string& address)
{
    // An address that does not parse counts as absent.
    const std::optional<emulator_address> parsed = ParseEmulatorAddress(address);
    if (!parsed)
        return false;
    CEmulatorLink link(*parsed);
    return link.CheckPresent();
}

} // namespace tavisk

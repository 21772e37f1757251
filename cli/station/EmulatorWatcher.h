#pragma once
// Emulator addresses watched by connecting: a controller is plugged in while its address accepts
// a connection, unplugged once the connection is refused or lost. Each address is probed at
// most twice a second, and not at all while the station holds it open.
#include "cli/station/ControllerWatcher.h"
#include "hid/Clock.h"

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tavisk {

class CEmulatorWatcher : public IControllerWatcher {
public:
    // `probe` connects to an address and closes at once: true when a connection was made.
    CEmulatorWatcher(const std::vector<std::string>& addresses, IClock& clock,
                     std::function<bool(const std::string& address)> probe);

    std::vector<plug_event> Wait(uint32_t maxMs) override;
    void SetInUse(const std::string& controller, bool inUse) override;

private:
    std::vector<plug_event> ProbeAll();

    struct watched {
        std::string address;
        bool present = false;
        bool inUse = false;
    };
    // SetInUse comes from the attempts' threads.
    std::mutex m_Lock;
    std::vector<watched> m_Watched;
    IClock& m_Clock;
    std::function<bool(const std::string&)> m_Probe;
    std::optional<uint64_t> m_LastProbeMs;
};

// The probe of a real address: CEmulatorLink's presence check.
bool EmulatorAnswers(const std::string& address);

} // namespace tavisk

#pragma once
// What the station watches: controllers plugged in and out. One watcher per kind of place (USB
// through udev or by enumeration, emulator addresses by connecting); tests script one.
#include <cstdint>
#include <string>
#include <vector>

namespace tavisk {

// Where a controller is plugged in, as far as the system tells.
struct controller_place {
    std::string name;     // what the station calls it: the USB path (as `list` shows it) or tcp:HOST:PORT
    std::string serial;   // the USB serial number, when the controller has one
    std::string location; // the USB device it is (sysfs folder, location ID), when the system tells
    std::string address;  // the emulator's address, for a controller behind one
};

struct plug_event {
    enum class EKind { Arrived, Left };
    EKind kind = EKind::Arrived;
    controller_place place;
};

class IControllerWatcher {
public:
    virtual ~IControllerWatcher() = default;
    // Blocks until something was plugged in or out, or at most `maxMs`; what changed, in order.
    // The first call reports what is plugged in already.
    virtual std::vector<plug_event> Wait(uint32_t maxMs) = 0;
    // The station holds this controller open (an update runs on it): it is not probed meanwhile,
    // since its own attempt finds out when it goes. Called from any thread (an attempt lets go
    // of its controller on its own thread).
    virtual void SetInUse(const std::string& /*controller*/, bool /*inUse*/) {}
};

// How often a watcher without notifications looks again: at most twice a second.
constexpr uint32_t WATCH_POLL_INTERVAL_MS = 500;

} // namespace tavisk

#pragma once
// Serves a virtual controller over TCP, one connection (one controller session) at a time, with
// the reports of the emulator link: exactly 65 bytes each way, nothing else. The controller
// and its flash outlive every session, as a real controller's flash outlives a reconnection.
#include "hid/EmulatorLink.h"
#include "hid/TcpSocket.h"
#include "sim/VirtualController.h"

#include <atomic>
#include <functional>
#include <string>

// How often a waiting server looks at its stop flag.
constexpr uint32_t EMULATOR_POLL_MS = 100;

class CEmulatorServer {
public:
    // `flashOut`, when not empty, receives the written region (flash bytes 0 up to the region
    // length of the last write) after each session that wrote and after each end of update.
    CEmulatorServer(CVirtualController& controller, std::string flashOut);

    bool Listen(const emulator_address& where);
    uint16_t Port() const { return m_Listener.Port(); }

    // Serves sessions until `stop` is set; returns within about EMULATOR_POLL_MS of it.
    // False when the listener fails.
    bool Run(const std::atomic<bool>& stop);

    // Notices for the operator (a session began or ended, a dump could not be written).
    void SetNotice(std::function<void(const std::string&)> notice) { m_Notice = std::move(notice); }

    uint32_t Sessions() const { return m_Sessions; }

private:
    void Serve(CTcpSocket& client, const std::atomic<bool>& stop);
    // Feeds one report to the controller and sends its answers; false when the session ends.
    bool HandleReport(CTcpSocket& client, const uint8_t* report, bool& wrote);
    void DumpFlash();
    void Notice(const std::string& text) const;

    CVirtualController& m_Controller;
    std::string m_FlashOut;
    CTcpListener m_Listener;
    std::function<void(const std::string&)> m_Notice;
    uint32_t m_Sessions = 0;
};

#pragma once
// Serves a virtual controller over TCP, one connection (one controller session) at a time, with
// the reports of the emulator link: exactly 65 bytes each way, nothing else. A new connection
// that sends a request while the current session is idle takes over from it: a client that
// stopped talking but kept its connection never locks the controller away from the next one. The controller
// and its flash outlive every session, as a real controller's flash outlives a reconnection.
#include "hid/Clock.h"
#include "hid/tcp/EmulatorLink.h"
#include "hid/tcp/TcpSocket.h"
#include "sim/ChunkPace.h"
#include "sim/VirtualController.h"

#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace tavisk {

// How often a waiting server looks at its stop flag.
constexpr uint32_t EMULATOR_POLL_MS = 100;
// A session silent this long is idle and yields to a new connection that sends a request. An
// updater in the middle of an update is never silent that long except in the pause before it
// ends the update, when the update has already been judged.
constexpr uint32_t EMULATOR_IDLE_MS = 500;

class CEmulatorServer {
public:
    // `flashOut`, when not empty, receives the written region (flash bytes 0 up to the region
    // length of the last write) after each session that wrote and after each end of update.
    // `idleClock` measures how long a session has been silent (the process's steady clock when
    // none is given; tests pass a virtual one).
    CEmulatorServer(CVirtualController& controller, std::string flashOut, const IClock* idleClock = nullptr);

    bool Listen(const emulator_address& where);
    uint16_t Port() const { return m_Listener.Port(); }

    // Serves sessions until `stop` is set; returns within about EMULATOR_POLL_MS of it.
    // False when the listener fails.
    bool Run(const std::atomic<bool>& stop);

    // Notices for the operator (a session ended, and the pace of its data chunks; a dump could
    // not be written).
    void SetNotice(std::function<void(const std::string&)> notice) { m_Notice = std::move(notice); }

    uint32_t Sessions() const { return m_Sessions; }

private:
    // Serves one session. Returns the connection that takes over from it, if one does, with
    // the bytes it has sent so far in `firstBytes`.
    CTcpSocket Serve(CTcpSocket& client, std::vector<uint8_t> pending, const std::atomic<bool>& stop,
                     std::vector<uint8_t>& firstBytes);
    // Looks for a new connection that has sent a request; keeps one that has not yet in m_Candidate.
    bool CandidateTakesOver(std::vector<uint8_t>& firstBytes);
    // Feeds one report to the controller and sends its answers; false when the session ends.
    bool HandleReport(CTcpSocket& client, const uint8_t* report, bool& wrote);
    void DumpFlash();
    void Notice(const std::string& text) const;

    CVirtualController& m_Controller;
    std::string m_FlashOut;
    CSteadyClock m_SteadyClock;
    const IClock& m_IdleClock;
    CTcpListener m_Listener;
    CTcpSocket m_Candidate; // a connection waiting for the current session to fall idle
    std::function<void(const std::string&)> m_Notice;
    uint32_t m_Sessions = 0;
    CChunkPace m_Pace; // the current session's data chunks
};

} // namespace tavisk

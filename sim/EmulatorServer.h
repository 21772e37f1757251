#pragma once
// Serves a virtual controller over TCP, one connection (one controller session) at a time, with
// the reports of the emulator link: exactly 65 bytes each way, nothing else. One controller takes
// one updater: a connection that comes while the current session is alive (it has sent a
// request, and not been silent for EMULATOR_IDLE_MS since) is refused with
// EMULATOR_BUSY_REFUSAL and let go, and the session goes on undisturbed. A session that has been
// silent longer than any updater ever is (EMULATOR_IDLE_MS) counts as abandoned: a new connection
// that sends a request then takes over from it, so a client that stopped talking but kept its
// connection never locks the controller away for good. A presence check (a connection closed
// without a word) neither disturbs nor takes over anything. The controller and its flash outlive
// every session, as a real controller's flash outlives a reconnection.
#include "hid/Clock.h"
#include "hid/ControllerConnection.h"
#include "protocol/ControllerSession.h"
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
// The longest an updater is ever silent within a session is the pause before it ends an update
// (END_UPDATE_DELAY_MS) after a read that waited its whole time-out; a session silent this much
// longer than that, by a margin for a slow machine, has been abandoned.
constexpr uint32_t EMULATOR_IDLE_MARGIN_MS = 800;
constexpr uint32_t EMULATOR_IDLE_MS = END_UPDATE_DELAY_MS + CONNECTION_OPEN_TIMEOUT_MS + EMULATOR_IDLE_MARGIN_MS;
// How long a refused connection is kept, reading and dropping what it sends, for its peer to
// read the refusal and close first (a socket closed on unread bytes would reset the connection,
// and some systems then drop the refusal unread).
constexpr uint32_t EMULATOR_REFUSAL_LINGER_MS = 2000;
// Refused connections kept at once; the oldest is let go for a new one.
constexpr size_t EMULATOR_REFUSED_KEPT = 16;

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
    // The data chunks' arrivals of each session that sent any, when it ends (benches pool them).
    void SetPaceSink(std::function<void(const CChunkPace&)> sink) { m_PaceSink = std::move(sink); }

    uint32_t Sessions() const { return m_Sessions; }
    // Connections refused because a session was alive (presence checks among them).
    uint32_t Refusals() const { return m_Refusals; }

private:
    // Serves one session. Returns the connection that takes over from it, if one does, with
    // the bytes it has sent so far in `firstBytes`.
    CTcpSocket Serve(CTcpSocket& client, std::vector<uint8_t> pending, const std::atomic<bool>& stop,
                     std::vector<uint8_t>& firstBytes);
    // Looks for a new connection that has sent a request; keeps one that has not yet in m_Candidate.
    bool CandidateTakesOver(std::vector<uint8_t>& firstBytes);
    // Feeds one report to the controller and sends its answers; false when the session ends.
    bool HandleReport(CTcpSocket& client, const uint8_t* report, bool& wrote);
    // Refuses every connection waiting to be accepted, and a candidate: the session is alive.
    void RefuseNewcomers();
    void Refuse(CTcpSocket client);
    // Reads and drops what refused connections send; lets go of those closed or kept long enough.
    void LetRefusedGo();
    void DumpFlash();
    void Notice(const std::string& text) const;

    CVirtualController& m_Controller;
    std::string m_FlashOut;
    CSteadyClock m_SteadyClock;
    const IClock& m_IdleClock;
    CTcpListener m_Listener;
    CTcpSocket m_Candidate; // a connection waiting for the current session to fall idle
    std::function<void(const std::string&)> m_Notice;
    std::function<void(const CChunkPace&)> m_PaceSink;
    uint32_t m_Sessions = 0;
    uint32_t m_Refusals = 0;
    struct refused_connection {
        CTcpSocket socket;
        uint64_t sinceMs = 0; // on m_SteadyClock
    };
    std::vector<refused_connection> m_Refused;
    CChunkPace m_Pace; // the current session's data chunks
};

} // namespace tavisk

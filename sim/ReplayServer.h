#pragma once
// Serves a replayed controller (ReplayController.h) over TCP with the emulator link's reports,
// to one updater at a time: the first connection that sends a request is the session; while it
// lasts any other connection is closed at once. A connection that closes without a word (a
// presence check) is no session. The server stops once the replay is over, or once the last
// recorded session has ended.
#include "hid/Clock.h"
#include "hid/tcp/EmulatorLink.h"
#include "hid/tcp/TcpSocket.h"
#include "sim/ReplayController.h"

#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace tavisk {

class CReplayServer {
public:
    explicit CReplayServer(CReplayController& replay) : m_Replay(replay) {}

    bool Listen(const emulator_address& where);
    uint16_t Port() const { return m_Listener.Port(); }

    // Serves until the replay is over and its last session has ended, or until `stop` is set.
    // False when the listener fails.
    bool Run(const std::atomic<bool>& stop);

    void SetNotice(std::function<void(const std::string&)> notice) { m_Notice = std::move(notice); }

private:
    struct timed_step {
        uint64_t dueUs = 0;
        late_report late;
    };
    // Waits for a connection that sends something; false when none came before `stop`.
    bool NextSession(CTcpSocket& session, std::vector<uint8_t>& firstBytes, const std::atomic<bool>& stop);
    void Serve(CTcpSocket& client, std::vector<uint8_t> pending, const std::atomic<bool>& stop);
    // Sends the steps due by now; false when the link ended.
    bool SendDue(CTcpSocket& client, std::vector<timed_step>& steps, bool all);
    void Queue(std::vector<timed_step>& steps);
    void RefuseOthers();
    void Notice(const std::string& text) const;

    CReplayController& m_Replay;
    CTcpListener m_Listener;
    CSteadyClock m_Clock;
    std::vector<CTcpSocket> m_Candidates;
    std::function<void(const std::string&)> m_Notice;
    uint32_t m_Sessions = 0;
};

} // namespace tavisk

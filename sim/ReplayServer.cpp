/*
 * Runs the TCP side of a replay on one thread, one session after another. Run waits in NextSession
 * for a client that sends something, then gives the socket and those first bytes to Serve. Serve
 * cuts the byte stream into reports, passes each to the replay, and keeps the replies in a list
 * sorted by due time that Queue fills and SendDue empties. All waits are short polls, so the stop
 * flag and other connections are looked at regularly.
 */
#include "sim/ReplayServer.h"

#include <algorithm>

namespace tavisk {

namespace {
constexpr size_t RECEIVE_CHUNK = 4096;
constexpr uint32_t POLL_MS = 10;
constexpr uint32_t SEND_TIMEOUT_MS = 5000;
} // namespace

bool CReplayServer::Listen(const emulator_address& where)
{
    return m_Listener.Listen(where.host, where.port);
}

void CReplayServer::Notice(const std::string& text) const
{
    if (m_Notice)
        m_Notice(text);
}

bool CReplayServer::Run(const std::atomic<bool>& stop)
{
    while (!stop.load() && !m_Replay.Over()) {
        CTcpSocket session;
        std::vector<uint8_t> firstBytes;
        // False has two causes, and the stop flag tells them apart: a requested stop counts as a
        // normal end, a failed listener does not.
        if (!NextSession(session, firstBytes, stop))
            return stop.load(); // stopped, or the listener failed
        Serve(session, std::move(firstBytes), stop);
        // An updater that stopped early will not come back for the rest.
        if (!m_Replay.SessionsLeft())
            break;
    }
    return true;
}

// Silent connections are parked in m_Candidates and polled in turn, so one that never speaks can't
// keep a later one from becoming the session. The bytes read to find that out are returned in
// firstBytes, because they already belong to the first request.
bool CReplayServer::NextSession(CTcpSocket& session, std::vector<uint8_t>& firstBytes, const std::atomic<bool>& stop)
{
    while (!stop.load()) {
        CTcpSocket client;
        const ETcpAccept accepted = m_Listener.Accept(client, POLL_MS);
        if (accepted == ETcpAccept::Failed)
            return false;
        if (accepted == ETcpAccept::Accepted)
            m_Candidates.push_back(std::move(client));
        for (auto candidate = m_Candidates.begin(); candidate != m_Candidates.end();) {
            uint8_t chunk[RECEIVE_CHUNK];
            size_t received = 0;
            // A zero time-out: the only waiting in this loop is in Accept.
            const ETcpReceive result = candidate->Receive(chunk, sizeof chunk, 0, received);
            if (result == ETcpReceive::Closed) {
                candidate = m_Candidates.erase(candidate);
                continue;
            }
            if (result == ETcpReceive::Data) {
                session = std::move(*candidate);
                // This invalidates the iterator, which is harmless only because the function
                // returns without using it again.
                m_Candidates.erase(candidate);
                firstBytes.assign(chunk, chunk + received);
                // One updater at a time: the others wait no longer.
                m_Candidates.clear();
                return true;
            }
            ++candidate;
        }
    }
    return false;
}

void CReplayServer::RefuseOthers()
{
    CTcpSocket other;
    while (m_Listener.Accept(other, 0) == ETcpAccept::Accepted) {
        Notice("another connection was refused: the controller serves one updater at a time");
        other.Close();
    }
}

// Delays count from now, so this has to run right after the replay handled the event that caused
// them. The stable sort keeps reports with equal due times in the order they were queued.
void CReplayServer::Queue(std::vector<timed_step>& steps)
{
    const uint64_t now = m_Clock.NowUs();
    for (const late_report& late : m_Replay.TakeLateReports())
        steps.push_back({now + uint64_t{late.delayMs} * 1000, late});
    std::stable_sort(steps.begin(), steps.end(),
                     [](const timed_step& a, const timed_step& b) { return a.dueUs < b.dueUs; });
}

// Gathers the steps to send into one buffer, up to the first that ends the link. With report, end,
// report in the list, the first report is still sent, two steps are removed and the result is
// false. With `all` set, due times are ignored.
bool CReplayServer::SendDue(CTcpSocket& client, std::vector<timed_step>& steps, bool all)
{
    const uint64_t now = m_Clock.NowUs();
    std::vector<uint8_t> bytes;
    size_t sent = 0;
    bool open = true;
    for (; sent < steps.size() && (all || steps[sent].dueUs <= now); ++sent) {
        if (steps[sent].late.endsLink) {
            open = false;
            ++sent;
            break;
        }
        bytes.insert(bytes.end(), steps[sent].late.report.begin(), steps[sent].late.report.end());
    }
    // Removed before sending, so a failed send is not repeated; the false result ends the session
    // anyway.
    steps.erase(steps.begin(), steps.begin() + static_cast<std::ptrdiff_t>(sent));
    if (!bytes.empty() && !client.SendAll(bytes.data(), bytes.size(), SEND_TIMEOUT_MS))
        return false;
    return open;
}

// Does not ask whether the replay is over: the session lasts until the client closes, a step ends
// the link, sending fails or `stop` is set. Reports still waiting after the last request thus get
// their time to go out.
void CReplayServer::Serve(CTcpSocket& client, std::vector<uint8_t> pending, const std::atomic<bool>& stop)
{
    ++m_Sessions;
    m_Replay.BeginSession();
    std::vector<timed_step> steps;
    Queue(steps);
    // The replay counts matches over all sessions; the difference at the end gives this session's
    // share.
    const size_t matchedBefore = m_Replay.MatchedRequests();
    bool open = true;
    while (open && !stop.load()) {
        open = SendDue(client, steps, false);
        if (!open)
            break;
        RefuseOthers();
        size_t used = 0;
        // TCP keeps no message boundaries, so `pending` may hold several reports or part of one.
        // With 65-byte reports, 150 bytes give two requests and leave 20 for the next round.
        while (pending.size() - used >= REPORT_LENGTH) {
            // What was due before this request goes first, whenever it was due: order is kept.
            if (!(open = SendDue(client, steps, true)))
                break;
            // Noted before the call so that the notice comes once, at the request that diverged,
            // and not again for those after it.
            const bool wentAnotherWay = m_Replay.Divergence().has_value();
            m_Replay.HandleOutputReport(std::span<const uint8_t>(pending.data() + used, REPORT_LENGTH));
            // Said when it happens: the operator watches the updater's side at the same time.
            if (!wentAnotherWay && m_Replay.Divergence())
                Notice(m_Replay.Verdict());
            Queue(steps);
            used += REPORT_LENGTH;
        }
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(used));
        if (!open)
            break;
        // Sends replies with no delay now, not after the wait below.
        open = SendDue(client, steps, false);
        if (!open)
            break;
        uint32_t waitMs = POLL_MS;
        if (!steps.empty()) {
            const uint64_t now = m_Clock.NowUs();
            const uint64_t untilUs = steps.front().dueUs > now ? steps.front().dueUs - now : 0;
            // Rounded down so the loop wakes early rather than late: a step due in 3700 us gives a
            // wait of 3 ms, and the last fraction is polled with 0. The cap keeps `stop` and other
            // connections from waiting on a distant step.
            waitMs = static_cast<uint32_t>(std::min<uint64_t>(untilUs / 1000, POLL_MS));
        }
        uint8_t chunk[RECEIVE_CHUNK];
        size_t received = 0;
        const ETcpReceive result = client.Receive(chunk, sizeof chunk, waitMs, received);
        if (result == ETcpReceive::Closed)
            break;
        pending.insert(pending.end(), chunk, chunk + received);
    }
    client.Close();
    Notice("session " + std::to_string(m_Sessions) + " ended after " +
           std::to_string(m_Replay.MatchedRequests() - matchedBefore) + " requests as recorded");
}

} // namespace tavisk

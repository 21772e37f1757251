/*
 * Plays a recorded script back to whoever sends the requests. BeginSession puts a session's
 * opening reports in m_Due; HandleOutputReport compares each request with the next recorded
 * exchange and, on a match, puts that exchange's steps there; TakeLateReports hands them over. The
 * caller must therefore collect after each of the first two calls, since both start by emptying
 * m_Due. The first divergence is kept for good: from then on requests are neither compared nor
 * answered, and Verdict describes it.
 */
#include "sim/ReplayController.h"

#include <algorithm>
#include <cstdio>

namespace tavisk {

namespace {

// Delays beyond this are cut to it: a session that waited a day replays in an hour.
constexpr uint64_t MAX_DELAY_MS = 60 * 60 * 1000;

std::string ByteText(uint8_t value)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%02x", value);
    return text;
}

std::string FrameText(const report_payload& frame)
{
    std::string text;
    for (size_t i = 0; i < frame.size(); ++i) {
        char byte[4];
        std::snprintf(byte, sizeof byte, "%02x", frame[i]);
        text += (i == 0 ? "" : " ") + std::string(byte);
    }
    return text;
}

} // namespace

CReplayController::CReplayController(const recording& recorded, EReplayPace pace)
    : m_Sessions(BuildReplayScript(recorded, pace))
{
    // The total spans all sessions, as m_Matched does, so comparing the two tells whether the
    // whole recording was replayed.
    for (const replay_session& session : m_Sessions)
        m_RecordedRequests += session.exchanges.size();
}

// Appends steps in script order with delays in milliseconds: 1500 us gives (1500 + 999) / 1000 = 2
// ms. The cap is applied before the narrowing to 32 bits, so the cast loses nothing.
void CReplayController::Take(const std::vector<replay_step>& steps)
{
    for (const replay_step& step : steps) {
        // Rounded up: never earlier than recorded.
        const uint64_t ms = std::min<uint64_t>((step.afterUs + 999) / 1000, MAX_DELAY_MS);
        m_Due.push_back({.report = step.report, .delayMs = static_cast<uint32_t>(ms), .endsLink = step.endsLink});
    }
}

void CReplayController::BeginSession()
{
    m_Due.clear();
    m_Exchange = 0;
    // The counter moves on even when there is nothing to play, so a session opened after the last
    // recorded one ends up with no script instead of reusing the last.
    if (m_Divergence || m_Session >= m_Sessions.size()) {
        ++m_Session;
        return;
    }
    Take(m_Sessions[m_Session].atStart);
    ++m_Session;
}

std::vector<input_report> CReplayController::HandleOutputReport(std::span<const uint8_t> report)
{
    m_Due.clear();
    if (m_Divergence || report.size() != REPORT_LENGTH)
        return {};
    // The first byte of the report is the report ID; only the frame behind it is compared, as the
    // recording holds frames without it.
    report_payload received{};
    std::copy(report.begin() + 1, report.end(), received.begin());
    // m_Session is already one past the current session, so 0 means that none has begun and a
    // value above the size means that the recording had no such session.
    const replay_session* session = m_Session >= 1 && m_Session <= m_Sessions.size() ? &m_Sessions[m_Session - 1] : nullptr;
    if (session == nullptr || m_Exchange >= session->exchanges.size()) {
        replay_divergence past;
        // Request numbers are 1-based and m_Matched counts across sessions: after 7 matches the
        // request that fails is number 8.
        past.request = m_Matched + 1;
        past.pastEnd = true;
        past.receivedFrame = received;
        m_Divergence = past;
        return {};
    }
    const replay_exchange& exchange = session->exchanges[m_Exchange];
    // Both frames have the same fixed size, so one end iterator bounds the two; the pair returned
    // points at the first differing byte on each side, which gives offset and values.
    const auto differs = std::mismatch(exchange.request.begin(), exchange.request.end(), received.begin());
    if (differs.first != exchange.request.end()) {
        replay_divergence diverged;
        diverged.request = m_Matched + 1;
        diverged.line = exchange.line;
        diverged.offset = static_cast<size_t>(differs.first - exchange.request.begin());
        diverged.recorded = *differs.first;
        diverged.received = *differs.second;
        diverged.recordedFrame = exchange.request;
        diverged.receivedFrame = received;
        m_Divergence = diverged;
        return {};
    }
    ++m_Matched;
    ++m_Exchange;
    Take(exchange.steps);
    return {};
}

std::vector<late_report> CReplayController::TakeLateReports()
{
    std::vector<late_report> due;
    // The swap leaves m_Due empty, so no report is handed out twice.
    due.swap(m_Due);
    return due;
}

std::string CReplayController::Verdict() const
{
    // Tested before the general case because a request past the end has no recorded line, offset
    // or frame to print.
    if (m_Divergence && m_Divergence->pastEnd)
        return "request " + std::to_string(m_Divergence->request) + " came after the last recorded one (the recording "
               "has " + std::to_string(m_RecordedRequests) + "); nothing more was answered\n  received: " +
               FrameText(m_Divergence->receivedFrame);
    if (m_Divergence)
        return "request " + std::to_string(m_Divergence->request) + " (line " + std::to_string(m_Divergence->line) +
               " of the recording) differs from the recorded one at frame byte " +
               std::to_string(m_Divergence->offset) + " (report byte " + std::to_string(m_Divergence->offset + 1) +
               "): recorded " + ByteText(m_Divergence->recorded) + ", received " + ByteText(m_Divergence->received) +
               "; nothing more was answered\n  recorded: " + FrameText(m_Divergence->recordedFrame) +
               "\n  received: " + FrameText(m_Divergence->receivedFrame);
    if (m_Matched == m_RecordedRequests)
        return "the recording was replayed exactly: " + std::to_string(m_Matched) + " requests, each as recorded";
    return "the updater sent " + std::to_string(m_Matched) + " of the " + std::to_string(m_RecordedRequests) +
           " recorded requests, each as recorded, and stopped";
}

} // namespace tavisk

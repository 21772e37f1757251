#pragma once
// A controller that answers as a recorded one did: to each request the reports the updater read
// after it then, at their times (ReplayScript.h). A request that differs from the recorded one
// is named (its number, the first differing byte, both values) and nothing more is answered.
#include "hid/recording/RecordingReader.h"
#include "sim/ControllerModel.h"
#include "sim/ReplayScript.h"

#include <optional>
#include <string>
#include <vector>

namespace tavisk {

struct replay_divergence {
    size_t request = 0;   // 1-based, counted over the whole recording
    size_t line = 0;      // of the recorded request; 0 past the recording's end
    bool pastEnd = false; // the recording had no more requests
    size_t offset = 0;    // the first differing byte of the frame (report byte offset + 1)
    uint8_t recorded = 0;
    uint8_t received = 0;
    report_payload recordedFrame{};
    report_payload receivedFrame{};
};

class CReplayController : public IControllerModel {
public:
    CReplayController(const recording& recorded, EReplayPace pace);

    void BeginSession() override;
    // Answers nothing at once: every report comes through TakeLateReports, at its time.
    std::vector<input_report> HandleOutputReport(std::span<const uint8_t> report) override;
    std::vector<late_report> TakeLateReports() override;
    bool CloseRequested() const override { return false; }

    size_t RecordedRequests() const { return m_RecordedRequests; }
    size_t MatchedRequests() const { return m_Matched; }
    const std::optional<replay_divergence>& Divergence() const { return m_Divergence; }
    // Every recorded request came, each as recorded, and nothing else.
    bool Exact() const { return !m_Divergence && m_Matched == m_RecordedRequests; }
    // Nothing more will be answered: the replay diverged or every recorded request came.
    bool Over() const { return m_Divergence.has_value() || m_Matched == m_RecordedRequests; }
    // The recording has a session not yet begun (the updater opened the connection more than once).
    bool SessionsLeft() const { return m_Session < m_Sessions.size(); }
    // What became of the replay, for the operator: exact, where it diverged, or how far it got.
    std::string Verdict() const;

private:
    void Take(const std::vector<replay_step>& steps);

    std::vector<replay_session> m_Sessions;
    size_t m_RecordedRequests = 0;
    size_t m_Session = 0;  // the next session to begin, then the current one plus one
    size_t m_Exchange = 0; // in the current session
    size_t m_Matched = 0;
    std::optional<replay_divergence> m_Divergence;
    std::vector<late_report> m_Due;
};

} // namespace tavisk

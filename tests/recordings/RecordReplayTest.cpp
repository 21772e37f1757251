// Each fixture session recorded afresh, then replayed through the same command: the replay
// gives the same exit code and the very same log, at the recorded pace and fast; and a
// recording with one byte of one request changed stops the replay at that request, naming it.
#include "fixtures/RecordedRun.h"
#include "fixtures/TempDir.h"
#include "recordings/Scenarios.h"

#include <gtest/gtest.h>

namespace tavisk {

namespace {

namespace fs = std::filesystem;

class RecordReplay : public ::testing::TestWithParam<recorded_scenario> {
protected:
    void SetUp() override
    {
        m_Image = m_Dir.Path() / RECORDED_IMAGE_NAME;
        const std::vector<uint8_t> bytes = RecordedImageBytes();
        std::ofstream(m_Image, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    // The scenario against the virtual controller, recorded.
    command_run Record()
    {
        CVirtualController controller;
        for (const fault_rule& fault : GetParam().faults)
            controller.AddFault(fault);
        CVirtualClock clock;
        CSimulatedConnection connection(controller, clock);
        recording_header header;
        header.program = "tests";
        header.command = ModeCommand(GetParam().mode);
        return RecordRun(connection, clock, {m_Image, m_Dir.Path() / "recorded.txt", GetParam().mode}, header);
    }

    command_run Replay(CReplayController& replay, const std::string& name)
    {
        return ReplayRun(replay, SIMULATED_DEVICE_PATH, {m_Image, m_Dir.Path() / (name + ".txt"), GetParam().mode});
    }

    CTempDir m_Dir{"record-replay"};
    fs::path m_Image;
};

TEST_P(RecordReplay, ReplayGivesTheSameOutcomeAndTheSameLog)
{
    const command_run recorded = Record();
    std::string why;
    const std::optional<recording> parsed = ParseRecording(recorded.recording, why);
    ASSERT_TRUE(parsed) << why;
    EXPECT_FALSE(parsed->cutShort);
    for (const EReplayPace pace : {EReplayPace::Recorded, EReplayPace::Fast}) {
        SCOPED_TRACE(pace == EReplayPace::Fast ? "fast" : "at the recorded pace");
        CReplayController replay(*parsed, pace);
        const command_run replayed = Replay(replay, pace == EReplayPace::Fast ? "fast" : "paced");
        EXPECT_EQ(replayed.code, recorded.code);
        EXPECT_EQ(replayed.log, recorded.log) << "the replay's log differs from the recorded run's";
        EXPECT_TRUE(replay.Exact()) << replay.Verdict();
        EXPECT_GT(replay.RecordedRequests(), 0u);
    }
}

TEST_P(RecordReplay, OneChangedByteOfOneRequestStopsTheReplayThereAndNamesIt)
{
    const command_run recorded = Record();
    std::string why;
    std::optional<recording> parsed = ParseRecording(recorded.recording, why);
    ASSERT_TRUE(parsed) << why;
    // A request in the middle of the recording, at a byte every request has.
    std::vector<recorded_event*> requests;
    for (recorded_event& event : parsed->events)
        if (event.kind == ERecordedKind::Write && event.ok)
            requests.push_back(&event);
    ASSERT_GE(requests.size(), 2u);
    const size_t changed = requests.size() / 2;
    constexpr size_t OFFSET = CMD_TOTAL_LEN_OFFSET;
    const uint8_t sent = requests[changed]->frame[OFFSET];
    requests[changed]->frame[OFFSET] = static_cast<uint8_t>(sent ^ 0x40);

    CReplayController replay(*parsed, EReplayPace::Fast);
    Replay(replay, "changed");
    ASSERT_TRUE(replay.Divergence()) << replay.Verdict();
    const replay_divergence& diverged = *replay.Divergence();
    EXPECT_EQ(diverged.request, changed + 1);
    EXPECT_EQ(diverged.line, requests[changed]->line);
    EXPECT_EQ(diverged.offset, OFFSET);
    EXPECT_EQ(diverged.recorded, sent ^ 0x40);
    EXPECT_EQ(diverged.received, sent);
    EXPECT_EQ(replay.MatchedRequests(), changed) << "nothing after the differing request is taken as recorded";
    EXPECT_FALSE(replay.Exact());
    EXPECT_NE(replay.Verdict().find("request " + std::to_string(changed + 1) + " (line " +
                                    std::to_string(requests[changed]->line) + " of the recording) differs from the "
                                    "recorded one at frame byte 9"),
              std::string::npos)
        << replay.Verdict();
}

INSTANTIATE_TEST_SUITE_P(Sessions, RecordReplay, ::testing::ValuesIn(RecordedScenarios()),
                         [](const ::testing::TestParamInfo<recorded_scenario>& param) {
                             std::string name;
                             for (const char c : param.param.name)
                                 name.push_back(c == '-' ? '_' : c);
                             return name;
                         });

} // namespace

} // namespace tavisk

// The pace the emulator notes at the end of a session that sent data chunks: what an update
// through any front end is measured by. Served in this process, on loopback.
#include "hid/tcp/EmulatorLink.h"
#include "protocol/ControllerSession.h"
#include "sim/EmulatorServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace tavisk {

namespace {

// A server on its own thread, collecting its notices; stopped and joined however the test ends.
class CServedEmulator {
public:
    CServedEmulator() : m_Controller(controller_config{.recordReports = false}), m_Server(m_Controller, "")
    {
        m_Server.SetNotice([this](const std::string& text) {
            std::lock_guard guard(m_Lock);
            m_Notices.push_back(text);
            m_Changed.notify_all();
        });
        m_Server.SetPaceSink([this](const CChunkPace& pace) {
            std::lock_guard guard(m_Lock);
            m_PacedIntervals.push_back(pace.IntervalsMs().size());
            m_Changed.notify_all();
        });
        m_Listening = m_Server.Listen({"127.0.0.1", 0});
        if (m_Listening)
            m_Thread = std::thread([this] { m_Server.Run(m_Stop); });
    }
    ~CServedEmulator()
    {
        m_Stop = true;
        if (m_Thread.joinable())
            m_Thread.join();
    }
    CServedEmulator(const CServedEmulator&) = delete;
    CServedEmulator& operator=(const CServedEmulator&) = delete;

    bool Listening() const { return m_Listening; }
    emulator_address Address() const { return {"127.0.0.1", m_Server.Port()}; }

    // The notices so far, once one of them starts with `prefix` or five seconds have passed.
    std::vector<std::string> AwaitNotice(const std::string& prefix)
    {
        std::unique_lock guard(m_Lock);
        m_Changed.wait_for(guard, std::chrono::seconds(5), [&] {
            for (const std::string& notice : m_Notices)
                if (notice.rfind(prefix, 0) == 0)
                    return true;
            return false;
        });
        return m_Notices;
    }

    // How many chunk times the pace sink was given for each session it was told of.
    std::vector<size_t> PacedIntervals()
    {
        std::unique_lock guard(m_Lock);
        return m_PacedIntervals;
    }

private:
    CVirtualController m_Controller;
    CEmulatorServer m_Server;
    bool m_Listening = false;
    std::atomic<bool> m_Stop{false};
    std::thread m_Thread;
    std::mutex m_Lock;
    std::condition_variable m_Changed;
    std::vector<std::string> m_Notices;
    std::vector<size_t> m_PacedIntervals;
};

bool Holds(const std::vector<std::string>& notices, const std::string& prefix)
{
    for (const std::string& notice : notices)
        if (notice.rfind(prefix, 0) == 0)
            return true;
    return false;
}

TEST(EmulatorServerPace, NotesTheTimeBetweenDataChunksOnlyForASessionThatSentThem)
{
    CServedEmulator emulator;
    ASSERT_TRUE(emulator.Listening());
    CVirtualClock clock; // the pauses cost nothing; reads wait on the socket
    CMemoryLog log;
    {
        CEmulatorLink link(emulator.Address());
        CControllerSession session(link, clock, log);
        ASSERT_TRUE(link.Open());
        uint16_t type = 0;
        ASSERT_TRUE(session.QueryControllerType(type));
        ASSERT_TRUE(session.EraseUnit(0, 4096));
        const std::vector<uint8_t> region(3 * MAX_FRAME_DATA, 0x5A);
        for (uint32_t at = 0; at < region.size(); at += MAX_FRAME_DATA)
            ASSERT_TRUE(session.WriteDataChunk(region.data() + at, at, MAX_FRAME_DATA, 3 * MAX_FRAME_DATA));
    }
    std::vector<std::string> notices = emulator.AwaitNotice("session 1: ");
    EXPECT_TRUE(Holds(notices, "session 1: 3 data chunks, from one to the next: median ")) << notices.back();

    {
        CEmulatorLink link(emulator.Address());
        CControllerSession session(link, clock, log);
        ASSERT_TRUE(link.Open());
        uint16_t type = 0;
        ASSERT_TRUE(session.QueryControllerType(type));
    }
    notices = emulator.AwaitNotice("session 2 ended");
    EXPECT_TRUE(Holds(notices, "session 2 ended after 1 requests; no head committed"));
    EXPECT_FALSE(Holds(notices, "session 2: ")) << "no data chunks, no pace";
    // Session 1's three chunks, two times between them, told before session 2 began; nothing of
    // session 2.
    EXPECT_EQ(emulator.PacedIntervals(), std::vector<size_t>{2});
}

} // namespace

} // namespace tavisk

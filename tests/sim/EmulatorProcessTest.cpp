// tavisk-emulator as a separate process, reached through the emulator link: the whole command
// exchange over a real socket, faults named on its command line, flash that outlives a
// session, the dump of the written region, and a clean end on SIGTERM and SIGINT.
#include "EmulatorProcess.h"
#include "fixtures/TempDir.h"
#include "hid/tcp/EmulatorLink.h"
#include "protocol/ControllerSession.h"
#include "protocol/Identification.h"
#include "fixtures/ServingEmulator.h"
#include "protocol/Crc16.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <fstream>

namespace tavisk {

namespace {

// A scratch file, in a folder of its own that is removed whatever happens.
class CTempFile {
public:
    explicit CTempFile(const std::string& name) : m_Dir(name), m_Path(m_Dir.Path() / (name + ".bin")) {}
    std::string Path() const { return m_Path.string(); }

    // The file's bytes once it holds `size` of them; fewer when the bound passes first.
    std::vector<uint8_t> AwaitBytes(size_t size) const
    {
        std::vector<uint8_t> bytes;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(EMULATOR_WAIT_MS);
        while (std::chrono::steady_clock::now() < end) {
            std::ifstream in(m_Path, std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            if (bytes.size() >= size)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return bytes;
    }

private:
    CTempDir m_Dir;
    std::filesystem::path m_Path;
};

std::vector<uint8_t> Pattern(size_t size)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(0x30 + i * 3);
    return bytes;
}

// The controller's first block after an erase of `erased` bytes and a write of `written`.
uint16_t ExpectedBlockCrc(const std::vector<uint8_t>& written, uint32_t erased)
{
    std::vector<uint8_t> block(FLASH_BLOCK_SIZE, 0x00);
    std::fill_n(block.begin(), erased, 0xFF);
    std::copy(written.begin(), written.end(), block.begin());
    return crc16_modbus(block.data(), static_cast<int32_t>(block.size()));
}

struct session_parts {
    CVirtualClock clock; // waits between requests cost nothing; reads wait on the socket
    CMemoryLog log;
};

TEST(EmulatorProcess, AnswersTheWholeCommandExchangeAndDumpsTheWrittenRegion)
{
    CTempFile dump("tavisk-emulator-dump");
    CEmulatorProcess emulator({"--listen", "127.0.0.1:0", "--type", "0x2016", "--base-offset", "0x2000",
                               "--erase-unit", "2048", "--flash-out", dump.Path()});
    ASSERT_TRUE(emulator.Started());
    const std::optional<uint16_t> port = emulator.ListeningPort();
    ASSERT_TRUE(port.has_value()) << "the first line names the port";
    ASSERT_NE(*port, 0);

    CEmulatorLink link({"127.0.0.1", *port});
    ASSERT_TRUE(link.CheckPresent());
    ASSERT_TRUE(link.Open());
    session_parts parts;
    CControllerSession session(link, parts.clock, parts.log);

    uint16_t type = 0;
    ASSERT_TRUE(session.QueryControllerType(type));
    EXPECT_EQ(type, 0x2016);
    flash_info info;
    ASSERT_TRUE(session.ReadFlashInfo(info));
    EXPECT_EQ(info.baseOffset, 0x2000u);
    EXPECT_EQ(info.eraseUnitSize, 2048u);
    ASSERT_TRUE(session.EraseUnit(0, 2048));

    const std::vector<uint8_t> region = Pattern(100);
    for (uint32_t at = 0; at < region.size(); at += MAX_FRAME_DATA) {
        const uint32_t length = std::min<uint32_t>(MAX_FRAME_DATA, static_cast<uint32_t>(region.size()) - at);
        ASSERT_TRUE(session.WriteDataChunk(region.data() + at, at, length, 100)) << at;
    }
    uint16_t crc = 0;
    ASSERT_TRUE(session.ReadBlockCrc(0, crc, BLOCK_CRC_WAIT_MS));
    EXPECT_EQ(crc, ExpectedBlockCrc(region, 2048));
    ASSERT_TRUE(session.SaveHead());
    ASSERT_TRUE(session.EndUpdate());

    EXPECT_EQ(dump.AwaitBytes(region.size()), region) << "the end of the update dumps the region";

    const std::optional<int> status = emulator.Stop(SIGTERM);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "SIGTERM ends it cleanly";
}

TEST(EmulatorProcess, ALateCopyComesAfterTheNextRequestAtOnceOrAfterItsDelay)
{
    // Block 0 is erased and holds one chunk, block 1 the older firmware: their CRCs differ.
    const std::vector<uint8_t> chunk = Pattern(MAX_FRAME_DATA);
    const uint16_t block0 = ExpectedBlockCrc(chunk, 4096);
    const uint16_t block1 = crc16_modbus(std::vector<uint8_t>(4096, 0).data(), 4096);
    const struct {
        const char* name;
        const char* fault;
        std::vector<uint16_t> afterSecondRequest; // the CRCs read, in order
    } cases[] = {
        {"at once: ahead of the next answer", "0xc3:1:late-copy", {block0, block1}},
        {"30 ms after the next request: behind its answer", "0xc3:1:late-copy:30", {block1, block0}},
        {"copy-ahead: a copy of block 0's answer at once, block 1's own 30 ms later", "0xc3:2:copy-ahead:30",
         {block0, block1}},
        {"differing-second: block 1's answer, then one that differs 20 ms later", "0xc3:2:differing-second:20",
         {block1, static_cast<uint16_t>(block1 ^ 1)}},
    };
    for (const auto& c : cases) {
        CEmulatorProcess emulator({"--listen", "127.0.0.1:0", "--fault", c.fault});
        const std::optional<uint16_t> port = emulator.ListeningPort();
        ASSERT_TRUE(port.has_value()) << c.name;
        CEmulatorLink link({"127.0.0.1", *port});
        ASSERT_TRUE(link.Open()) << c.name;
        session_parts parts;
        CControllerSession session(link, parts.clock, parts.log);
        ASSERT_TRUE(session.EraseUnit(0, 4096)) << c.name;
        ASSERT_TRUE(session.WriteDataChunk(chunk.data(), 0, MAX_FRAME_DATA, MAX_FRAME_DATA)) << c.name;
        uint16_t crc = 0;
        ASSERT_TRUE(session.ReadBlockCrc(0, crc, 0)) << c.name;
        EXPECT_EQ(crc, block0) << c.name;

        std::array<uint8_t, 12> request{};
        WriteLe32(&request[0], 4096);
        WriteLe32(&request[4], 4096);
        ASSERT_TRUE(session.SendShortFrame(
            {.code = CMD_BLOCK_CRC, .data = request.data(), .length = 12, .totalLen = 12}))
            << c.name;
        link.SetTimeout(1000);
        std::vector<uint16_t> read;
        for (size_t i = 0; i < c.afterSecondRequest.size(); ++i) {
            reply_frame reply;
            ASSERT_EQ(link.ReadReport(reply.bytes), EReportRead::Received) << c.name << " read " << i;
            EXPECT_EQ(reply.cmd(), CMD_BLOCK_CRC) << c.name;
            read.push_back(ReadLe16(reply.payload()));
        }
        EXPECT_EQ(read, c.afterSecondRequest) << c.name;
    }
}

TEST(EmulatorProcess, FaultsFromTheCommandLineAndFlashThatOutlivesTheSession)
{
    CTempFile dump("tavisk-emulator-faults");
    CEmulatorProcess emulator({"--listen", "127.0.0.1:0", "--fault", "4:1:stale-ack", "--fault", "0xc3:1:wrong-crc",
                               "--fault", "3:2:close", "--flash-out", dump.Path()});
    ASSERT_TRUE(emulator.Started());
    const std::optional<uint16_t> port = emulator.ListeningPort();
    ASSERT_TRUE(port.has_value());
    CEmulatorLink link({"127.0.0.1", *port});
    session_parts parts;
    CControllerSession session(link, parts.clock, parts.log);
    const std::vector<uint8_t> region = Pattern(92);

    ASSERT_TRUE(link.Open());
    ASSERT_TRUE(session.EraseUnit(0, 4096)) << "the stale acknowledgement of 0xC1 is read past";
    ASSERT_TRUE(session.WriteDataChunk(region.data(), 0, MAX_FRAME_DATA, 92));
    EXPECT_FALSE(session.WriteDataChunk(region.data() + MAX_FRAME_DATA, MAX_FRAME_DATA, MAX_FRAME_DATA, 92))
        << "the controller hung up instead of answering";
    EXPECT_TRUE(session.LinkLost());
    EXPECT_EQ(dump.AwaitBytes(92).size(), 92u) << "a session that wrote leaves a dump when it ends";

    // A new session finds the flash as the last one left it: the first chunk only.
    ASSERT_TRUE(link.Open());
    const std::vector<uint8_t> firstChunk(region.begin(), region.begin() + MAX_FRAME_DATA);
    const uint16_t expected = ExpectedBlockCrc(firstChunk, 4096);
    uint16_t crc = 0;
    ASSERT_TRUE(session.ReadBlockCrc(0, crc, 0));
    EXPECT_EQ(crc, static_cast<uint16_t>(expected + 1)) << "the first block CRC answer is off by one";
    ASSERT_TRUE(session.ReadBlockCrc(0, crc, 0));
    EXPECT_EQ(crc, expected);

    const std::optional<int> status = emulator.Stop(SIGINT);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "SIGINT ends it cleanly";
}

// Virtual time for the server's idle rule, and a way to know that the server has looked at it:
// every look is one NowMs call.
class CObservedClock : public IClock {
public:
    void Sleep(uint32_t) override {}
    uint64_t NowMs() const override
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        ++m_Looks;
        m_Looked.notify_all();
        return m_NowMs;
    }
    void Advance(uint64_t ms)
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        m_NowMs += ms;
    }
    // Waits until the server has looked at the time twice after now: the second look came after
    // whatever it did on the first one (safety bound only).
    bool AwaitTwoMoreLooks() const
    {
        std::unique_lock<std::mutex> guard(m_Lock);
        const uint64_t target = m_Looks + 2;
        return m_Looked.wait_for(guard, std::chrono::milliseconds(EMULATOR_WAIT_MS), [&] { return m_Looks >= target; });
    }

private:
    mutable std::mutex m_Lock;
    mutable std::condition_variable m_Looked;
    mutable uint64_t m_Looks = 0;
    uint64_t m_NowMs = 0;
};

// The server behind tavisk-emulator, in this process with virtual time for its idle rule: a
// session is idle when the test says so, not after a real pause that a busy machine may stretch.
TEST(EmulatorProcess, ANewConnectionTakesOverFromAnAbandonedSessionButAPresenceCheckDoesNot)
{
    CVirtualController controller;
    CObservedClock idleClock;
    CServingEmulator server(controller, &idleClock);
    ASSERT_TRUE(server.Start());
    const uint16_t port = server.Port();

    CEmulatorLink idle({"127.0.0.1", port});
    session_parts idleParts;
    CControllerSession idleSession(idle, idleParts.clock, idleParts.log);
    uint16_t type = 0;
    ASSERT_TRUE(idle.Open());
    idle.SetTimeout(EMULATOR_WAIT_MS); // a bound only: the answers come when the server gets to them
    ASSERT_TRUE(idleSession.QueryControllerType(type));

    CEmulatorLink probe({"127.0.0.1", port});
    EXPECT_TRUE(probe.CheckPresent());
    // The session falls idle with the probe waiting, and the server looks at the probe.
    idleClock.Advance(EMULATOR_IDLE_MS);
    ASSERT_TRUE(idleClock.AwaitTwoMoreLooks());
    ASSERT_TRUE(idleSession.QueryControllerType(type)) << "a presence check takes nothing over";

    // The session falls silent past the longest silence of an updater: it is abandoned.
    idleClock.Advance(EMULATOR_IDLE_MS);
    ASSERT_TRUE(idleClock.AwaitTwoMoreLooks());
    CEmulatorLink next({"127.0.0.1", port});
    session_parts nextParts;
    CControllerSession nextSession(next, nextParts.clock, nextParts.log);
    ASSERT_TRUE(next.Open());
    next.SetTimeout(EMULATOR_WAIT_MS);
    uint16_t nextType = 0;
    EXPECT_TRUE(nextSession.QueryControllerType(nextType)) << "the new updater is answered";
    EXPECT_EQ(nextType, 0x2015);
    EXPECT_FALSE(next.ControllerBusy());

    idle.SetTimeout(200);
    EXPECT_FALSE(idleSession.QueryControllerType(type));
    EXPECT_TRUE(idleSession.LinkLost()) << "the idle session was ended";
}

// A second updater while the first one's session is alive, however long the first has been
// silent short of abandoning it (the pause before the end of an update): refused at once, told as
// busy, and the first session goes on as if nothing had happened.
TEST(EmulatorProcess, ASecondUpdaterIsRefusedAsBusyWhileTheSessionIsAlive)
{
    const uint32_t silences[] = {0, END_UPDATE_DELAY_MS + CONNECTION_OPEN_TIMEOUT_MS};
    for (const uint32_t silence : silences) {
        SCOPED_TRACE(silence);
        CVirtualController controller;
        CObservedClock idleClock;
        CServingEmulator server(controller, &idleClock);
        ASSERT_TRUE(server.Start());
        const uint16_t port = server.Port();

        CEmulatorLink first({"127.0.0.1", port});
        session_parts firstParts;
        CControllerSession firstSession(first, firstParts.clock, firstParts.log);
        uint16_t type = 0;
        ASSERT_TRUE(first.Open());
        first.SetTimeout(EMULATOR_WAIT_MS);
        ASSERT_TRUE(firstSession.QueryControllerType(type));
        idleClock.Advance(silence);
        ASSERT_TRUE(idleClock.AwaitTwoMoreLooks());

        CEmulatorLink second({"127.0.0.1", port});
        EXPECT_TRUE(second.CheckPresent()) << "the controller is there, only busy";
        session_parts secondParts;
        CControllerSession secondSession(second, secondParts.clock, secondParts.log);
        ASSERT_TRUE(second.Open());
        second.SetTimeout(EMULATOR_WAIT_MS); // a bound only: the refusal comes at the server's next look
        uint16_t secondType = 0;
        EXPECT_FALSE(secondSession.QueryControllerType(secondType));
        EXPECT_TRUE(second.ControllerBusy());
        EXPECT_FALSE(second.IsOpen());

        EXPECT_TRUE(firstSession.QueryControllerType(type)) << "the first session goes on";
        EXPECT_FALSE(first.ControllerBusy());
        server.Stop();
        EXPECT_EQ(controller.TotalRequests(), 2u) << "only the first updater's requests reach the controller";
        EXPECT_EQ(server.Server().Sessions(), 1u);
        EXPECT_EQ(server.Server().Refusals(), 2u) << "the presence check and the second updater";
    }
}

TEST(EmulatorProcess, RefusesABadCommandLine)
{
    const std::vector<std::vector<std::string>> cases = {
        {"--listen", "127.0.0.1"},
        {"--listen", "127.0.0.1:70000"},
        {"--listen", "127.0.0.1:0", "--fault", "3:1:explode"},
        {"--listen", "127.0.0.1:0", "--fault", "3:1:status:0"},
        {"--listen", "127.0.0.1:0", "--type", "0x10000"},
        {"--listen", "127.0.0.1:0", "--erase-unit", "-1"},
        {"--type", "0x2015"},
    };
    for (const auto& arguments : cases) {
        CEmulatorProcess emulator(arguments);
        ASSERT_TRUE(emulator.Started());
        EXPECT_FALSE(emulator.FirstLine().has_value()) << arguments.back() << ": nothing is listening";
        const std::optional<int> status = emulator.Wait();
        ASSERT_TRUE(status.has_value()) << arguments.back();
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) != 0) << arguments.back();
    }
}

} // namespace

} // namespace tavisk

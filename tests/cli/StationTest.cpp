// The station against virtual controllers in virtual time: controllers plugged in and out as a
// script says, each updated once per plug-in on its own thread, Ctrl-C in each state, and what
// the summary, the exit code and the record of attempts make of it.
#include "cli/commands/StationCommand.h"
#include "fixtures/Faults.h"
#include "fixtures/MemoryImage.h"
#include "fixtures/TempDir.h"
#include "fixtures/TerminalScreen.h"
#include "protocol/FrameLayout.h"
#include "sim/SimulatedConnection.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

namespace tavisk {

namespace {

namespace fs = std::filesystem;

// Something a scripted connection does once the controller has received the n-th request of a
// command: press Ctrl-C, or hold the update there until the script lets it go.
struct hook {
    enum class EKind { CtrlC, Hold };
    EKind kind = EKind::CtrlC;
    uint8_t command = 0;
    uint32_t occurrence = 0;
};

// The controllers' side of the rig, shared by the script and every connection: who is held,
// who has the controller open.
class CRigState {
public:
    std::atomic<bool> interrupted{false};

    void SetInUse(const std::string& controller, bool inUse)
    {
        const std::lock_guard<std::mutex> guard(m_Lock);
        if (inUse)
            m_InUse.insert(controller);
        else
            m_InUse.erase(controller);
        m_Changed.notify_all();
    }
    // Until no attempt holds a controller open.
    void Settle()
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        m_Changed.wait(lock, [this] { return m_InUse.empty(); });
    }
    // Called by a held connection: blocks until Release.
    void Hold()
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        ++m_Held;
        m_Changed.notify_all();
        m_Changed.wait(lock, [this] { return m_Released; });
    }
    void WaitUntilHeld(size_t count)
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        m_Changed.wait(lock, [this, count] { return m_Held >= count; });
    }
    void Release()
    {
        const std::lock_guard<std::mutex> guard(m_Lock);
        m_Released = true;
        m_Changed.notify_all();
    }

private:
    std::mutex m_Lock;
    std::condition_variable m_Changed;
    std::set<std::string> m_InUse;
    size_t m_Held = 0;
    bool m_Released = false;
};

class CHookedConnection : public CSimulatedConnection {
public:
    CHookedConnection(CVirtualController& controller, IClock& clock, CRigState& rig, std::optional<hook> action)
        : CSimulatedConnection(controller, clock), m_Controller(controller), m_Rig(rig), m_Hook(action)
    {
    }
    bool WriteReport(std::span<const uint8_t> payload) override
    {
        const bool written = CSimulatedConnection::WriteReport(payload);
        if (m_Hook && m_Controller.CommandCount(m_Hook->command) >= m_Hook->occurrence) {
            const hook fired = *m_Hook;
            m_Hook.reset();
            if (fired.kind == hook::EKind::CtrlC)
                m_Rig.interrupted = true;
            else
                m_Rig.Hold();
        }
        return written;
    }

private:
    CVirtualController& m_Controller;
    CRigState& m_Rig;
    std::optional<hook> m_Hook;
};

// The plugging hands of the script. Each call of Wait plays one step, its words in order:
// "+A" / "-A" plug controller A in / out (returned together as the step's changes), "settle"
// waits until no attempt runs, "held" until an update is held ("held2": two), "release" lets
// them go, "ctrl-c"
// presses Ctrl-C, "rewrite" replaces the image file. Past the last step: settle, then Ctrl-C.
class CScriptedWatcher : public IControllerWatcher {
public:
    CScriptedWatcher(CRigState& rig, std::vector<std::string> steps, std::function<void()> rewrite)
        : m_Rig(rig), m_Steps(std::move(steps)), m_Rewrite(std::move(rewrite))
    {
    }

    std::vector<plug_event> Wait(uint32_t /*maxMs*/) override
    {
        ++m_Calls;
        if (m_Next == m_Steps.size()) {
            m_Rig.Settle();
            m_Rig.interrupted = true;
            return {};
        }
        std::istringstream words(m_Steps[m_Next++]);
        std::vector<plug_event> changes;
        for (std::string word; words >> word;) {
            if (word == "settle")
                m_Rig.Settle();
            else if (word == "held")
                m_Rig.WaitUntilHeld(1);
            else if (word == "held2")
                m_Rig.WaitUntilHeld(2);
            else if (word == "release")
                m_Rig.Release();
            else if (word == "ctrl-c")
                m_Rig.interrupted = true;
            else if (word == "rewrite")
                m_Rewrite();
            else {
                plug_event event;
                event.kind = word[0] == '+' ? plug_event::EKind::Arrived : plug_event::EKind::Left;
                event.place.name = word.substr(1);
                event.place.serial = "serial-" + event.place.name;
                changes.push_back(event);
            }
        }
        return changes;
    }
    void SetInUse(const std::string& controller, bool inUse) override { m_Rig.SetInUse(controller, inUse); }

    size_t Calls() const { return m_Calls; }

private:
    CRigState& m_Rig;
    std::vector<std::string> m_Steps;
    std::function<void()> m_Rewrite;
    size_t m_Next = 0;
    size_t m_Calls = 0;
};

// One controller per name, the same one at every plug-in; a fresh connection and virtual clock
// for each attempt.
struct CStationRig {
    explicit CStationRig(std::vector<std::string> steps)
        : watcher(state, std::move(steps), [this] { WriteImage(MakeImageBytes(8192, SUPPORTED_GAMEPAD_TYPE)); })
    {
        request.image = dir.Path() / "firmware.dat";
        request.logDirectory = dir.Path() / "logs";
        request.watching = "the script";
        imageBytes = MakeImageBytes(16384);
        WriteImage(imageBytes);
    }

    void WriteImage(const std::vector<uint8_t>& bytes)
    {
        std::ofstream(request.image, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    CVirtualController& Controller(const std::string& name)
    {
        auto& controller = controllers[name];
        if (!controller) {
            controller = std::make_shared<CVirtualController>();
            for (const fault_rule& fault : faults[name])
                controller->AddFault(fault);
        }
        return *controller;
    }

    station_connection Connect(const controller_place& place)
    {
        const std::lock_guard<std::mutex> guard(lock);
        ++attempts[place.name];
        station_connection link;
        auto clock = std::make_shared<CVirtualClock>();
        std::optional<hook> action;
        if (const auto found = hooks.find(place.name); found != hooks.end()) {
            action = found->second;
            hooks.erase(found); // the first attempt only
        }
        link.connection = std::make_unique<CHookedConnection>(Controller(place.name), *clock, state, action);
        link.clock = clock;
        return link;
    }

    EExitCode Run()
    {
        station_services services{watcher, [this](const controller_place& place) { return Connect(place); }, language,
                                  out, err};
        services.interrupted = &state.interrupted;
        services.boardClock = &boardClock;
        services.record = [this](const station_record& record) { records.push_back(record); };
        return RunStation(request, services);
    }

    std::vector<uint8_t> Flash(const std::string& name, uint32_t length)
    {
        std::vector<uint8_t> bytes;
        Controller(name).Flash().Read(0, length, bytes);
        return bytes;
    }

    CTempDir dir{"station"};
    CRigState state;
    CScriptedWatcher watcher;
    station_request request;
    std::vector<uint8_t> imageBytes;
    std::mutex lock;
    std::map<std::string, std::shared_ptr<CVirtualController>> controllers;
    std::map<std::string, std::vector<fault_rule>> faults;
    std::map<std::string, hook> hooks;
    std::map<std::string, int> attempts;
    std::vector<station_record> records;
    CFixedLanguage language{0x0409};
    CVirtualClock boardClock;
    std::ostringstream out;
    std::ostringstream err;
};

const hook CTRL_C_WHILE_WRITING{hook::EKind::CtrlC, CMD_WRITE_DATA, 5};
const hook CTRL_C_AT_HEAD_COMMIT{hook::EKind::CtrlC, CMD_SAVE_HEAD, 1};
const hook HOLD_WHILE_WRITING{hook::EKind::Hold, CMD_WRITE_DATA, 1};
const hook HOLD_WHILE_WRITING_LATER{hook::EKind::Hold, CMD_WRITE_DATA, 5};
const hook HOLD_AT_HEAD_COMMIT{hook::EKind::Hold, CMD_SAVE_HEAD, 1};

TEST(Station, EachControllerIsUpdatedOncePerPlugIn)
{
    const struct {
        const char* name;
        std::vector<std::string> script;
        std::map<std::string, std::vector<fault_rule>> faults;
        std::map<std::string, hook> hooks;
        std::map<std::string, int> attempts;
        EExitCode code;
        size_t updated, failed, interrupted;
    } cases[] = {
        {"plugged in", {"+A"}, {}, {}, {{"A", 1}}, EExitCode::Success, 1, 0, 0},
        {"stays plugged in after its update", {"+A", "settle", "settle", "settle"}, {}, {}, {{"A", 1}},
         EExitCode::Success, 1, 0, 0},
        {"seen again without leaving", {"+A", "settle +A", "settle"}, {}, {}, {{"A", 1}}, EExitCode::Success, 1, 0, 0},
        {"unplugged and plugged in again", {"+A", "settle -A", "+A", "settle -A", "+A"}, {}, {}, {{"A", 3}},
         EExitCode::Success, 3, 0, 0},
        {"a failed one stays failed until replugged", {"+A", "settle", "settle"},
         {{"A", {Fault(CMD_ERASE_UNIT, 1, EFaultKind::Status)}}}, {}, {{"A", 1}}, EExitCode::SomeFailed, 0, 1, 0},
        {"a failed one replugged is tried again", {"+A", "settle -A", "+A"},
         {{"A", {Fault(CMD_ERASE_UNIT, 1, EFaultKind::Status)}}}, {}, {{"A", 2}}, EExitCode::SomeFailed, 1, 1, 0},
        {"several at once, one failing", {"+A +B +C", "settle"},
         {{"B", {Fault(CMD_WRITE_DATA, 30, EFaultKind::CloseConnection)}}}, {}, {{"A", 1}, {"B", 1}, {"C", 1}},
         EExitCode::SomeFailed, 2, 1, 0},
        {"unplugged during its update: forgotten once it ends", {"+A", "held -A", "release settle", "+A"}, {},
         {{"A", HOLD_WHILE_WRITING}}, {{"A", 2}}, EExitCode::Success, 2, 0, 0},
        {"unplugged and back during its update: updated again", {"+A", "held -A +A", "release settle", "settle"},
         {}, {{"A", HOLD_WHILE_WRITING}}, {{"A", 2}}, EExitCode::Success, 2, 0, 0},
        {"Ctrl-C while waiting", {"ctrl-c"}, {}, {}, {}, EExitCode::Success, 0, 0, 0},
        {"Ctrl-C while waiting for the next one", {"+A", "settle ctrl-c"}, {}, {}, {{"A", 1}}, EExitCode::Success, 1,
         0, 0},
        {"Ctrl-C then a controller", {"ctrl-c +A"}, {}, {}, {}, EExitCode::Success, 0, 0, 0},
        {"Ctrl-C before the head commit", {"+A", "settle"}, {}, {{"A", CTRL_C_WHILE_WRITING}}, {{"A", 1}},
         EExitCode::Interrupted, 0, 0, 1},
        {"Ctrl-C after the head commit", {"+A", "settle"}, {}, {{"A", CTRL_C_AT_HEAD_COMMIT}}, {{"A", 1}},
         EExitCode::Success, 1, 0, 0},
        {"Ctrl-C with one before and one after the head commit", {"+A +B", "held2 ctrl-c release settle"}, {},
         {{"A", HOLD_WHILE_WRITING_LATER}, {"B", HOLD_AT_HEAD_COMMIT}}, {{"A", 1}, {"B", 1}}, EExitCode::Interrupted, 1,
         0, 1},
    };
    for (const auto& c : cases) {
        CStationRig rig(c.script);
        rig.faults = c.faults;
        rig.hooks = c.hooks;
        EXPECT_EQ(rig.Run(), c.code) << c.name << "\n" << rig.out.str() << rig.err.str();
        EXPECT_EQ(rig.attempts, c.attempts) << c.name;
        size_t updated = 0;
        size_t failed = 0;
        size_t interrupted = 0;
        for (const station_record& record : rig.records) {
            updated += record.exitCode == 0;
            interrupted += record.exitCode == ToInt(EExitCode::Interrupted);
            failed += record.exitCode != 0 && record.exitCode != ToInt(EExitCode::Interrupted);
        }
        EXPECT_EQ(updated, c.updated) << c.name;
        EXPECT_EQ(failed, c.failed) << c.name;
        EXPECT_EQ(interrupted, c.interrupted) << c.name;
        const std::string summary = fmt::format("The station ended: {} updated, {} failed, {} interrupted", c.updated,
                                                c.failed, c.interrupted);
        EXPECT_NE((rig.out.str() + rig.err.str()).find(summary), std::string::npos)
            << c.name << "\n" << rig.out.str() << rig.err.str();
        // The station itself updates a controller plugged in again: it never sends the user to
        // another command.
        EXPECT_EQ(rig.err.str().find("tavisk-update flash"), std::string::npos) << c.name << "\n" << rig.err.str();
    }
}

// Stopped before its head commit, an update leaves the controller uncommitted; past it, the
// update is finished (the end command goes out) and counts as updated.
TEST(Station, CtrlCStopsUpdatesBeforeTheirHeadCommitAndLetsThoseAfterItFinish)
{
    CStationRig rig({"+A +B", "held2 ctrl-c release settle"});
    rig.hooks = {{"A", HOLD_WHILE_WRITING_LATER}, {"B", HOLD_AT_HEAD_COMMIT}};
    EXPECT_EQ(rig.Run(), EExitCode::Interrupted);
    EXPECT_EQ(rig.Controller("A").CommandCount(CMD_WRITE_DATA), HOLD_WHILE_WRITING_LATER.occurrence)
        << "nothing sent after the exchange in flight";
    EXPECT_EQ(rig.Controller("A").CommandCount(CMD_SAVE_HEAD), 0u);
    EXPECT_FALSE(rig.Controller("A").UpdateEnded());
    EXPECT_TRUE(rig.Controller("B").UpdateEnded());
    EXPECT_EQ(rig.Flash("B", 16384),
              std::vector<uint8_t>(rig.imageBytes.begin() + 28, rig.imageBytes.begin() + 28 + 16384));
}

// The image is read once, at the start: a file replaced while the station runs changes nothing
// for the controllers plugged in after it.
TEST(Station, EveryControllerGetsTheImageAsReadAtTheStart)
{
    CStationRig rig({"+A", "settle rewrite +B", "settle"});
    EXPECT_EQ(rig.Run(), EExitCode::Success) << rig.err.str();
    const std::vector<uint8_t> region(rig.imageBytes.begin() + 28, rig.imageBytes.begin() + 28 + 16384);
    EXPECT_EQ(rig.Flash("A", 16384), region);
    EXPECT_EQ(rig.Flash("B", 16384), region);
}

TEST(Station, ARefusedImageEndsTheStationBeforeAnyControllerIsWatched)
{
    CStationRig rig({"+A"});
    rig.WriteImage(MakeImageBytes(8192, 0x200F));
    EXPECT_EQ(rig.Run(), EExitCode::ImageRefused);
    EXPECT_EQ(rig.watcher.Calls(), 0u);
    EXPECT_TRUE(rig.attempts.empty());
    EXPECT_NE(rig.err.str().find("built for controller type 0x200f"), std::string::npos) << rig.err.str();
}

// Each attempt reaches the record of attempts once it has ended, with what it learnt.
TEST(Station, EveryAttemptIsRecordedWithItsFacts)
{
    CStationRig rig({"+A +B", "settle"});
    rig.faults = {{"B", {Fault(CMD_BLOCK_CRC, 2, EFaultKind::WrongCrc)}}};
    EXPECT_EQ(rig.Run(), EExitCode::SomeFailed);
    ASSERT_EQ(rig.records.size(), 2u);
    std::map<std::string, station_record> byController;
    for (const station_record& record : rig.records)
        byController[record.devicePath] = record;
    const station_record& updated = byController["A"];
    EXPECT_EQ(updated.outcome, "success");
    EXPECT_EQ(updated.exitCode, 0);
    EXPECT_EQ(updated.controllerSerial, "serial-A");
    EXPECT_EQ(updated.controllerType, std::optional<uint16_t>(0x2015));
    EXPECT_EQ(updated.failedPhase, "");
    EXPECT_EQ(updated.command, "station");
    EXPECT_GE(updated.durationMs, END_UPDATE_DELAY_MS) << "the controller's own virtual time";
    EXPECT_TRUE(fs::exists(updated.log)) << updated.log;
    EXPECT_EQ(updated.log.parent_path(), rig.request.logDirectory / "A");
    const station_record& failed = byController["B"];
    EXPECT_EQ(failed.outcome, "verify-failed");
    EXPECT_EQ(failed.exitCode, 9);
    EXPECT_EQ(failed.failedPhase, "verify");
    EXPECT_EQ(failed.failedBlock, std::optional<uint32_t>(4)) << "the second body block, after the two head blocks";
    EXPECT_LE(failed.started, failed.ended);
}

// --json: each controller's events carry its name; the station's own say what was plugged in and
// out; the last line sums the afternoon up.
TEST(Station, JsonTagsEachControllersEventsAndEndsWithTheSummary)
{
    CStationRig rig({"+A +B", "settle -A", "+A", "settle"});
    rig.faults = {{"B", {Fault(CMD_ERASE_UNIT, 1, EFaultKind::Status)}}};
    rig.request.json = true;
    rig.request.progress = EProgressStyle::Quiet;
    EXPECT_EQ(rig.Run(), EExitCode::SomeFailed);
    std::vector<nlohmann::json> events;
    std::istringstream lines(rig.out.str());
    for (std::string line; std::getline(lines, line);)
        events.push_back(nlohmann::json::parse(line));
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front()["event"], "station");
    std::map<std::string, std::vector<std::string>> perController;
    for (size_t i = 1; i + 1 < events.size(); ++i) {
        ASSERT_TRUE(events[i].contains("controller")) << events[i].dump();
        perController[events[i]["controller"]].push_back(events[i]["event"]);
    }
    const std::vector<std::string>& a = perController["A"];
    EXPECT_EQ(std::count(a.begin(), a.end(), "plugged"), 2);
    EXPECT_EQ(std::count(a.begin(), a.end(), "unplugged"), 1);
    EXPECT_EQ(std::count(a.begin(), a.end(), "result"), 2);
    EXPECT_NE(std::find(a.begin(), a.end(), "progress"), a.end());
    const nlohmann::json& result = events.back();
    EXPECT_EQ(result["event"], "result");
    EXPECT_EQ(result["exitCode"], 14);
    EXPECT_EQ(result["outcome"], "some-failed");
    EXPECT_EQ(result["updated"], 2);
    EXPECT_EQ(result["failed"], 1);
    EXPECT_EQ(result["interrupted"], 0);
    EXPECT_TRUE(result["medianMilliseconds"].is_number());
    EXPECT_EQ(result["controllers"].size(), 3u);
}

// On a terminal each controller plugged in has a row (its progress, then its outcome and "unplug
// it") until it is unplugged; a status line sums up below them.
TEST(Station, OnTheBoardAControllerKeepsItsRowUntilItIsUnplugged)
{
    CStationRig rig({"+A +B", "settle", "-A", "settle"});
    rig.faults = {{"B", {Fault(CMD_ERASE_UNIT, 1, EFaultKind::Status)}}};
    rig.request.progress = EProgressStyle::Bar;
    EXPECT_EQ(rig.Run(), EExitCode::SomeFailed);
    CTerminalScreen screen;
    screen.Feed(rig.out.str());
    const std::vector<std::string> lines = screen.Lines();
    // The summary table follows the board.
    const auto summary = std::find_if(lines.begin(), lines.end(),
                                      [](const std::string& line) { return line.rfind("controller  ", 0) == 0; });
    ASSERT_NE(summary, lines.end()) << rig.out.str();
    const auto rowOf = [&](const std::string& name) {
        return std::find_if(lines.begin(), summary,
                            [&](const std::string& line) { return line.rfind(name + "  ", 0) == 0; });
    };
    EXPECT_EQ(rowOf("A"), summary) << "A was unplugged:\n" << rig.out.str();
    ASSERT_NE(rowOf("B"), summary) << rig.out.str();
    EXPECT_NE(rowOf("B")->find("failed: erase failed; unplug it"), std::string::npos) << *rowOf("B");
    EXPECT_EQ(rowOf("B") + 1, summary) << "the status line goes with the board";
}

} // namespace

} // namespace tavisk

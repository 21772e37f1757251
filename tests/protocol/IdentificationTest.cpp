// Asking the controller its type: ten exchanges, whatever the answers.
#include "fixtures/ScriptedPort.h"
#include "protocol/Identification.h"

#include <gtest/gtest.h>

#include <functional>

namespace tavisk {

namespace {

// Builds an identification reply with the type low byte first, so 0x2015 is sent as 15 20. The
// defaults give a valid acknowledgement, and a case overrides the status or the echo to spoil it.
reply_frame TypeReply(uint16_t type, uint16_t status = 0, uint16_t echo = CMD_IDENTIFY)
{
    return MakeReply(0, 5, status, echo, {static_cast<uint8_t>(type & 0xFF), static_cast<uint8_t>(type >> 8)});
}

// The script fills the port before the run. The acceptances count calls of the callback, which may
// exceed one because an accepted answer does not end the run.
struct identify_case {
    const char* name;
    std::function<void(CScriptedPort&)> script;
    bool accepted;
    int acceptances;
    bool linkLost = false;
};

TEST(Identification, AcceptsTheThreeKnownTypesAndMakesAllTenExchanges)
{
    // An exchange with nothing scripted times out. The 0x2016 case thus has one answer and nine
    // time-outs and is still accepted, with a single callback.
    const identify_case cases[] = {
        {"type 0x2015 every time", [](CScriptedPort& p) { for (int i = 0; i < 10; ++i) p.Answer(TypeReply(0x2015)); }, true, 10},
        {"type 0x2016", [](CScriptedPort& p) { p.Answer(TypeReply(0x2016)); }, true, 1},
        {"type 0x2017", [](CScriptedPort& p) { p.Answer(TypeReply(0x2017)); }, true, 1},
        {"type 0x2018", [](CScriptedPort& p) { p.Answer(TypeReply(0x2018)); }, false, 0},
        {"status 1", [](CScriptedPort& p) { p.Answer(TypeReply(0x2015, 1)); }, false, 0},
        {"echo of another command", [](CScriptedPort& p) { p.Answer(TypeReply(0x2015, 0, CMD_FLASH_INFO)); }, false, 0},
        {"only the seventh answer",
         [](CScriptedPort& p) {
             // Each exchange uses up one scripted read, so six time-outs put the good answer in
             // the seventh.
             for (int i = 0; i < 6; ++i)
                 p.Fail(EReportRead::TimedOut);
             p.Answer(TypeReply(0x2015));
         },
         true, 1},
        {"no answer", [](CScriptedPort&) {}, false, 0},
        // An answer already waiting before the request is no answer to it.
        {"an accepted answer waiting before the first request",
         [](CScriptedPort& p) { p.Waiting(TypeReply(0x2015)); }, false, 0},
        {"the link closes", [](CScriptedPort& p) { for (int i = 0; i < 10; ++i) p.Fail(EReportRead::LinkFailed); }, false, 0,
         true},
        {"the link closes after an unsupported type",
         [](CScriptedPort& p) {
             p.Answer(TypeReply(0x2018));
             // One answer and nine failures cover the ten exchanges. The rejected type must not
             // hide the lost link in the result.
             for (int i = 0; i < 9; ++i)
                 p.Fail(EReportRead::LinkFailed);
         },
         false, 0, true},
    };
    for (const auto& c : cases) {
        CVirtualClock clock;
        CScriptedPort port(clock);
        CNullLog log;
        CControllerSession session(port, clock, log);
        c.script(port);
        int acceptances = 0;
        const identify_result result = RunIdentification(session, [&](uint16_t) { ++acceptances; });
        EXPECT_EQ(result.accepted, c.accepted) << c.name;
        EXPECT_EQ(acceptances, c.acceptances) << c.name;
        // The number of requests is the same in every case, even after an acceptance or a failed
        // link.
        EXPECT_EQ(port.Written().size(), IDENTIFY_ATTEMPTS) << c.name;
        EXPECT_EQ(port.DiscardCount(), IDENTIFY_ATTEMPTS) << c.name << ": before every request";
        EXPECT_EQ(result.linkLost, c.linkLost) << c.name;
    }
}

TEST(Identification, ASilentControllerCostsTenReadTimeOuts)
{
    CVirtualClock clock;
    CScriptedPort port(clock);
    CNullLog log;
    CControllerSession session(port, clock, log);
    RunIdentification(session, [](uint16_t) {});
    // Ten read time-outs of 200 ms make 2000 ms, so the ten sleeps counted below add nothing to
    // the clock: each one is a zero wait.
    EXPECT_EQ(clock.NowMs(), 2000u);
    EXPECT_EQ(clock.SleepCalls(), 10u) << "no pause between exchanges beyond the read time-outs";
}

} // namespace

} // namespace tavisk

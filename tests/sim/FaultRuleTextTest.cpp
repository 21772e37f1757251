// Fault rules and numbers as the emulator's command line takes them.
#include "sim/FaultRuleText.h"

#include <gtest/gtest.h>

namespace tavisk {

namespace {

// Feeds single lines of rule text to ParseFaultRule and checks both outcomes: a filled rule for
// text it accepts, and no rule but a written reason for text it refuses. Every table row is parsed
// on its own, so rows share no state and their order is free. The accepted rows also pin what a
// rule carries when its text has no fourth part, so a change to one of those defaults has to be
// made here too.
TEST(FaultRuleText, ReadsEveryKindWithItsValue)
{
    const struct {
        const char* text;
        uint16_t command;
        uint32_t occurrence;
        EFaultKind kind;
        // Checked in every row, including kinds that take no status: "4:1:status" gives 1 and
        // "4:1:status:0x7" gives 7, while staleEcho stays at 0xC1 in both.
        uint16_t status;
        uint16_t staleEcho;
        // Rows that stop before this field take its initializer, so they expect a delay of 0.
        uint32_t delayMs = 0;
    } cases[] = {
        {"3:100:no-reply", 3, 100, EFaultKind::NoReply, 1, 0xC1},
        {"0xc3:0:wrong-crc", 0xC3, 0, EFaultKind::WrongCrc, 1, 0xC1},
        {"4:1:status", 4, 1, EFaultKind::Status, 1, 0xC1},
        {"4:1:status:0x7", 4, 1, EFaultKind::Status, 7, 0xC1},
        {"4:2:stale-ack", 4, 2, EFaultKind::StaleAckFirst, 1, 0xC1},
        {"4:2:StaleAckFirst:8", 4, 2, EFaultKind::StaleAckFirst, 1, 8},
        {"3:5:close", 3, 5, EFaultKind::CloseConnection, 1, 0xC1},
        {"3:5:CloseConnection", 3, 5, EFaultKind::CloseConnection, 1, 0xC1},
        {"0xC2:1:SILENCE", 0xC2, 1, EFaultKind::Silence, 1, 0xC1},
        {"7:1:no_reply", 7, 1, EFaultKind::NoReply, 1, 0xC1},
        {"3:0:doubled", 3, 0, EFaultKind::Doubled, 1, 0xC1},
        {"0xc3:2:numbered", 0xC3, 2, EFaultKind::NumberedFirst, 1, 0xC1},
        {"0xc3:5:late-copy", 0xC3, 5, EFaultKind::LateCopy, 1, 0xC1, 0},
        {"0xc3:5:LateCopy:8", 0xC3, 5, EFaultKind::LateCopy, 1, 0xC1, 8},
        {"4:0:late_copy:60000", 4, 0, EFaultKind::LateCopy, 1, 0xC1, 60000},
        {"0xc3:4:slow:25", 0xC3, 4, EFaultKind::Slow, 1, 0xC1, 25},
        {"0xc3:4:copy-ahead:180", 0xC3, 4, EFaultKind::CopyAhead, 1, 0xC1, 180},
        {"4:2:CopyAhead", 4, 2, EFaultKind::CopyAhead, 1, 0xC1, 0},
        {"0xc1:1:differing-second:60", 0xC1, 1, EFaultKind::DifferingSecond, 1, 0xC1, 60},
        {"4:6:ack-only", 4, 6, EFaultKind::AckOnly, 1, 0xC1},
    };
    for (const auto& c : cases) {
        std::string why;
        const std::optional<fault_rule> rule = ParseFaultRule(c.text, &why);
        // The checks below dereference the optional, so a refused row has to end the test here.
        ASSERT_TRUE(rule.has_value()) << c.text << ": " << why;
        EXPECT_EQ(rule->command, c.command) << c.text;
        EXPECT_EQ(rule->occurrence, c.occurrence) << c.text;
        EXPECT_EQ(rule->kind, c.kind) << c.text;
        EXPECT_EQ(rule->status, c.status) << c.text;
        EXPECT_EQ(rule->staleEcho, c.staleEcho) << c.text;
        EXPECT_EQ(rule->delayMs, c.delayMs) << c.text;
    }
}

// Several rows sit one past a limit: 0x10000 no longer fits the 16-bit command, and 60001 follows
// the 60000 that the accepted table lets through.
TEST(FaultRuleText, RejectsMalformedRulesWithAReason)
{
    const struct {
        const char* text;
        const char* reasonPart;
    } cases[] = {
        {"3:1", "is not CMD:OCCURRENCE:KIND"},
        {"3:1:status:1:2", "is not CMD:OCCURRENCE:KIND"},
        {"write:1:status", "the command must be"},
        {"0x10000:1:status", "the command must be"},
        {"3:-1:status", "the occurrence must be"},
        {"3:first:status", "the occurrence must be"},
        {"3:1:explode", "the kind must be one of"},
        {"3:1:status:0", "status must be a number from 1"},
        {"3:1:status:x", "status must be a number from 1"},
        {"3:1:stale-ack:0x10000", "echoed command"},
        {"3:1:no-reply:5", "only status, stale-ack, late-copy, slow, copy-ahead and differing-second"},
        {"0xc3:2:slow:60001", "the delay must be a number of milliseconds from 0 to 60000"},
        {"4:2:ack-only:3", "only status, stale-ack, late-copy, slow, copy-ahead and differing-second"},
        {"3:1:late-copy:60001", "the delay must be a number of milliseconds"},
        {"3:1:late-copy:soon", "the delay must be a number of milliseconds"},
    };
    for (const auto& c : cases) {
        std::string why;
        EXPECT_FALSE(ParseFaultRule(c.text, &why).has_value()) << c.text;
        // The reason is matched by a fragment, so the words around it may change; a reason left
        // empty fails, because no fragment is found in it.
        EXPECT_NE(why.find(c.reasonPart), std::string::npos) << c.text << ": " << why;
    }
}

} // namespace

} // namespace tavisk

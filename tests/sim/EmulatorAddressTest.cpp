// Emulator addresses: what is accepted, and a reason for everything that is not.
#include "hid/tcp/EmulatorLink.h"

#include <gtest/gtest.h>

namespace tavisk {

namespace {

// An IPv6 host stands in brackets, which keep its own colons apart from the one before the port.
// The parsed host comes without them, and leading zeros in a port are accepted: 00080 is 80.
TEST(EmulatorAddress, AcceptsHostsAndPortsInTheirUsualForms)
{
    const struct {
        const char* text;
        const char* host;
        uint16_t port;
    } cases[] = {
        {"tcp:127.0.0.1:5000", "127.0.0.1", 5000},
        {"tcp:localhost:1", "localhost", 1},
        {"tcp:emulator.lab.example:65535", "emulator.lab.example", 65535},
        {"tcp:[::1]:7000", "::1", 7000},
        {"tcp:host:00080", "host", 80},
    };
    for (const auto& c : cases) {
        std::string why;
        const std::optional<emulator_address> address = ParseEmulatorAddress(c.text, &why);
        ASSERT_TRUE(address.has_value()) << c.text << ": " << why;
        EXPECT_EQ(address->host, c.host) << c.text;
        EXPECT_EQ(address->port, c.port) << c.text;
    }
    // Formatting puts the brackets back for a host with colons, so the result can be parsed again.
    EXPECT_EQ(FormatEmulatorAddress({"::1", 7000}), "tcp:[::1]:7000");
    EXPECT_EQ(FormatEmulatorAddress({"127.0.0.1", 5000}), "tcp:127.0.0.1:5000");
}

// Each case names a fragment of the reason, so the rest of the message can be reworded freely. A
// trailing colon with nothing after it counts as a bad port, not as a missing one, and signs,
// spaces and letters in a port are refused rather than skipped.
TEST(EmulatorAddress, RejectsMalformedAddressesWithAReason)
{
    const struct {
        const char* text;
        const char* reasonPart;
    } cases[] = {
        {"127.0.0.1:5000", "starts with tcp:"},
        {"TCP:127.0.0.1:5000", "starts with tcp:"},
        {"tcp:127.0.0.1", "needs a port"},
        {"tcp:127.0.0.1:", "port must be"},
        {"tcp::5000", "host is empty"},
        {"tcp:[]:5000", "host is empty"},
        {"tcp:host:0", "from 1 to 65535"},
        {"tcp:host:65536", "from 1 to 65535"},
        {"tcp:host:123456", "port must be"},
        {"tcp:host:50a", "port must be"},
        {"tcp:host:+50", "port must be"},
        {"tcp:host:-1", "port must be"},
        {"tcp:host: 50", "port must be"},
        {"tcp:::1:5000", "in brackets"},
        {"tcp:[::1:5000", "closing bracket"},
        {"tcp:[::1]5000", "needs a port"},
        {"tcp:my host:5000", "space"},
        {"tcp:host/path:5000", "one of"},
        {"", "starts with tcp:"},
    };
    for (const auto& c : cases) {
        // Fresh for each case, so a reason left by the one before cannot satisfy the check.
        std::string why;
        EXPECT_FALSE(ParseEmulatorAddress(c.text, &why).has_value()) << c.text;
        EXPECT_NE(why.find(c.reasonPart), std::string::npos) << c.text << ": " << why;
    }
}

// ParseHostPort takes the address without the tcp: prefix. Its flag lowers the smallest port from
// 1 to 0 and leaves the upper bound at 65535; the reason names the range that applied.
TEST(EmulatorAddress, AListenAddressMayAskForAnyFreePort)
{
    const std::optional<emulator_address> any = ParseHostPort("127.0.0.1:0", true);
    ASSERT_TRUE(any.has_value());
    EXPECT_EQ(any->port, 0);
    std::string why;
    EXPECT_FALSE(ParseHostPort("127.0.0.1:0", false, &why).has_value());
    EXPECT_NE(why.find("from 1"), std::string::npos);
    EXPECT_FALSE(ParseHostPort("127.0.0.1:65536", true, &why).has_value());
    EXPECT_NE(why.find("from 0"), std::string::npos);
}

} // namespace

} // namespace tavisk

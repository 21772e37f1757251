// The emulator's option texts: numbers, fault rules and addresses. Every text is either taken
// with values that keep their promises or refused with a reason; an address that is taken
// reads back the same from the form the updater prints.
#include "fuzz/FuzzCheck.h"
#include "hid/tcp/EmulatorLink.h"
#include "sim/FaultRuleText.h"

#include <string>
#include <string_view>

namespace tavisk {

namespace {

// A value that parses is written in plain decimal and parsed again under the same maximum, so
// whatever spelling the parser takes must agree with its decimal form. A refusal ends the check,
// as ParseUnsigned hands back no reason to look at.
void CheckNumber(std::string_view text, uint32_t maximum)
{
    const std::optional<uint32_t> number = ParseUnsigned(text, maximum);
    if (!number)
        return;
    // The text is raw fuzzer input without a terminating zero, so it is printed with an explicit
    // length.
    FUZZ_CHECK(*number <= maximum, "'%.*s' gave %u above %u", static_cast<int>(text.size()), text.data(), *number,
               maximum);
    const std::string decimal = std::to_string(*number);
    FUZZ_CHECK(ParseUnsigned(decimal, maximum) == number, "%s does not read back", decimal.c_str());
}

void CheckFaultRule(std::string_view text)
{
    std::string why;
    const std::optional<fault_rule> rule = ParseFaultRule(text, &why);
    if (!rule) {
        FUZZ_CHECK(!why.empty(), "fault rule refused without a reason");
        return;
    }
    FUZZ_CHECK(rule->kind != EFaultKind::Status || rule->status != CONTROLLER_STATUS_OK,
               "a status fault that answers with acceptance");
    // A fresh controller for each rule, so no earlier rule can affect whether AddFault takes this
    // one.
    CVirtualController controller;
    FUZZ_CHECK(controller.AddFault(*rule), "the controller refuses a rule the text gave");
}

void CheckAddress(std::string_view text)
{
    // Both settings run on the same text: port 0 may come back only when the caller allows it.
    for (const bool allowPortZero : {false, true}) {
        std::string why;
        const std::optional<emulator_address> address = ParseHostPort(text, allowPortZero, &why);
        if (!address) {
            FUZZ_CHECK(!why.empty(), "address refused without a reason");
            continue;
        }
        FUZZ_CHECK(!address->host.empty(), "an empty host was taken");
        FUZZ_CHECK(allowPortZero || address->port != 0, "port 0 was taken");
        // ParseEmulatorAddress has no switch for port 0, so reading back is asked only of
        // addresses with a real port.
        if (address->port == 0)
            continue;
        const std::string shown = FormatEmulatorAddress(*address);
        const std::optional<emulator_address> again = ParseEmulatorAddress(shown, &why);
        FUZZ_CHECK(again && again->host == address->host && again->port == address->port,
                   "%s does not read back: %s", shown.c_str(), why.c_str());
    }
    std::string why;
    const std::optional<emulator_address> full = ParseEmulatorAddress(text, &why);
    // One direction only: a text that parsed must carry the scheme, while a text with the scheme
    // may still be refused.
    FUZZ_CHECK(!full || IsEmulatorAddress(text), "an address without the scheme was taken");
    FUZZ_CHECK(full || !why.empty(), "emulator address refused without a reason");
}

} // namespace

} // namespace tavisk

using namespace tavisk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    CheckNumber(text, UINT32_MAX);
    CheckNumber(text, 0xFFFF);
    // With a maximum of 0, zero is the only value that may be taken.
    CheckNumber(text, 0);
    CheckFaultRule(text);
    CheckAddress(text);
    return 0;
}

#pragma once
// Fault rules as the emulator's command line writes them; its numbers are read as hid/NumberText.h says.
#include "hid/NumberText.h"
#include "sim/VirtualController.h"

#include <optional>
#include <string>
#include <string_view>

namespace tavisk {

// CMD:OCCURRENCE:KIND[:VALUE]. KIND is no-reply, status, stale-ack, wrong-crc, close, silence,
// doubled or numbered
// (the EFaultKind names are accepted too). VALUE is the status of a status fault (default 1) or
// the command a stale acknowledgement echoes (default 0xc1); other kinds take none.
std::optional<fault_rule> ParseFaultRule(std::string_view text, std::string* why = nullptr);

// The form ParseFaultRule reads, for messages and help.
constexpr const char* FAULT_RULE_FORMAT = "CMD:OCCURRENCE:KIND[:VALUE]";
constexpr const char* FAULT_KIND_NAMES = "no-reply, status, stale-ack, wrong-crc, close, silence, doubled, numbered";

} // namespace tavisk

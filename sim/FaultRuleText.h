#pragma once
// Fault rules as the emulator's command line writes them; its numbers are read as hid/NumberText.h says.
#include "hid/NumberText.h"
#include "sim/VirtualController.h"

#include <optional>
#include <string>
#include <string_view>

namespace tavisk {

// CMD:OCCURRENCE:KIND[:VALUE]. KIND is no-reply, status, stale-ack, wrong-crc, close, silence,
// doubled, late-copy or numbered
// (the EFaultKind names are accepted too). VALUE is the status of a status fault (default 1),
// the command a stale acknowledgement echoes (default 0xc1), or the milliseconds after the next
// request at which a late copy comes (default 0: ahead of that request's answer); other kinds
// take none.
std::optional<fault_rule> ParseFaultRule(std::string_view text, std::string* why = nullptr);

// The form ParseFaultRule reads, for messages and help.
constexpr const char* FAULT_RULE_FORMAT = "CMD:OCCURRENCE:KIND[:VALUE]";
constexpr const char* FAULT_KIND_NAMES =
    "no-reply, status, stale-ack, wrong-crc, close, silence, doubled, late-copy, numbered";
// A late copy comes at most this long after the next request (a minute).
constexpr uint32_t LATE_COPY_DELAY_LIMIT_MS = 60000;

} // namespace tavisk

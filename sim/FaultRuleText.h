#pragma once
// Fault rules as the emulator's command line writes them; its numbers are read as hid/NumberText.h says.
#include "hid/NumberText.h"
#include "sim/VirtualController.h"

#include <optional>
#include <string>
#include <string_view>

namespace tavisk {

// CMD:OCCURRENCE:KIND[:VALUE]. KIND is no-reply, status, stale-ack, wrong-crc, close, silence,
// doubled, late-copy, numbered, ack-only, slow, copy-ahead or differing-second (the EFaultKind names are
// accepted too). VALUE is the status of a status fault (default 1), the command a stale
// acknowledgement echoes (default 0xc1), or milliseconds: after the next request for a late
// copy (default 0: ahead of that request's answer), after the request for a slow answer and for
// the answer behind a copy-ahead, after the answer for a differing second one; other kinds take
// none. Slow and copy-ahead say when the answer comes and combine with one rule of another kind
// for the same request.
std::optional<fault_rule> ParseFaultRule(std::string_view text, std::string* why = nullptr);

// The form ParseFaultRule reads, for messages and help.
constexpr const char* FAULT_RULE_FORMAT = "CMD:OCCURRENCE:KIND[:VALUE]";
constexpr const char* FAULT_KIND_NAMES =
    "no-reply, status, stale-ack, wrong-crc, close, silence, doubled, late-copy, numbered, ack-only, slow, "
    "copy-ahead, differing-second";
// A late copy, a slow answer or a second one comes at most this long after its moment (a minute).
constexpr uint32_t LATE_COPY_DELAY_LIMIT_MS = 60000;

} // namespace tavisk

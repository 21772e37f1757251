#pragma once
// The ledger's times: UTC as text that sorts as time does ("2026-12-14T09:53:45.120Z"), the same
// in every backend, and the forms --since accepts.
#include "record/Ledger.h"

#include <optional>
#include <string>
#include <string_view>

namespace tavisk {

// "2026-12-14T09:53:45.120Z": UTC, milliseconds, always 24 characters.
std::string UtcText(ledger_time when);

// The time a UtcText wrote, or what a user typed: "2026-12-14", "2026-12-14T09:53",
// "2026-12-14 09:53:45", "2026-12-14T09:53:45.120Z" (UTC; a "T" or a space between date and
// time, a trailing "Z" optional). Nothing for anything else, an impossible date included.
std::optional<ledger_time> ParseUtcText(std::string_view text);

} // namespace tavisk

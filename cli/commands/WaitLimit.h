#pragma once
// The --timeout of `flash --wait`: a number of seconds, checked with a plain reason.
#include <cstdint>
#include <optional>
#include <string>

namespace tavisk {

// The longest wait --timeout accepts; without --timeout the wait has no end.
constexpr double MAX_WAIT_SECONDS = 86400;

// Milliseconds for a text such as "30" or "2.5"; nothing, with `why` filled, for anything that is
// not a number of seconds above 0 and at most MAX_WAIT_SECONDS.
std::optional<uint64_t> ParseWaitLimit(const std::string& text, std::string& why);

} // namespace tavisk

/*
 * Turns the text of a time limit in seconds into whole milliseconds, or into a reason that can be
 * shown to the user.
 */
#include "cli/commands/WaitLimit.h"

#include "cli/messages/Messages.h"

#include <charconv>
#include <cmath>

namespace tavisk {

std::optional<uint64_t> ParseWaitLimit(const std::string& text, std::string& why)
{
    double seconds = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, seconds, std::chars_format::fixed);
    // The number must fill the whole text: "30s" parses as 30 but leaves stop before end, so it is
    // refused.
    if (text.empty() || error != std::errc() || stop != end || !std::isfinite(seconds) || seconds <= 0 ||
        seconds > MAX_WAIT_SECONDS) {
        // A long run of digits is shown as what it is, not repeated.
        const std::string shown = text.empty()         ? std::string("\"\"")
                                  : text.size() <= 12 ? text
                                                      : TrFormat("(a {}-character value)", text.size());
        why = TrFormat("--timeout {}: give the number of seconds to wait, more than 0 and at most {} (one day), such "
                       "as 30 or 2.5",
                       shown, static_cast<int>(MAX_WAIT_SECONDS));
        return std::nullopt;
    }
    const auto ms = static_cast<uint64_t>(std::llround(seconds * 1000));
    // A tiny limit such as 0.0004 rounds to 0 ms; it becomes 1, so an accepted limit is never 0.
    // "2.5" gives 2500.
    return ms == 0 ? 1 : ms;
}

} // namespace tavisk

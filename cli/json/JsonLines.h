#pragma once
// --json: JSON Lines on standard output, one object per line, each with an "event" key.
#include "update/UpdateView.h"

#include <nlohmann/json.hpp>

#include <ostream>

namespace tavisk {

// Writes one event as one line and flushes it, so that a reader sees it at once. Text that is not
// valid UTF-8 (a path, say) is written with replacement characters instead of failing.
void WriteJsonLine(std::ostream& out, const nlohmann::json& event);

// "erase", "write"...: a phase as the events name it.
const char* PhaseKey(EUpdatePhase phase);

} // namespace tavisk

/*
 * Writes events as single lines of JSON and gives update phases their fixed names in them.
 */
#include "cli/json/JsonLines.h"

namespace tavisk {

void WriteJsonLine(std::ostream& out, const nlohmann::json& event)
{
    // The indent of -1 keeps the object on one line, and line breaks inside strings are escaped,
    // so one event cannot spread over two lines.
    out << event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n" << std::flush;
}

const char* PhaseKey(EUpdatePhase phase)
{
    switch (phase) {
    case EUpdatePhase::TypeCheck: return "typeCheck";
    case EUpdatePhase::FlashInfo: return "flashInfo";
    case EUpdatePhase::Erase: return "erase";
    case EUpdatePhase::Write: return "write";
    case EUpdatePhase::Verify: return "verify";
    case EUpdatePhase::HeadCommit: return "headCommit";
    case EUpdatePhase::HeadVerify: return "headVerify";
    case EUpdatePhase::Finish: return "finish";
    }
    return "unknown";
}

} // namespace tavisk

#pragma once
// `tavisk-update history`: the attempts the ledger holds, newest first: one line each for people,
// or one JSON object per line, or CSV.
#include "cli/messages/ExitCodes.h"
#include "record/Ledger.h"

#include <ostream>
#include <string>

namespace tavisk {

enum class EHistoryFormat { Lines, Json, Csv };

struct history_request {
    std::string ledger; // as ChosenLedgerLocation gives it
    attempt_filter filter;
    EHistoryFormat format = EHistoryFormat::Lines;
    // The terminal's width for the lines; 0: no terminal, lines are not cut.
    int columns = 0;
};

// Reads the ledger and prints what the filter keeps. Success (also when nothing matches, or no
// ledger has been written yet); LedgerUnreadable with a message on `err` when it cannot be read.
EExitCode RunHistory(const history_request& request, std::ostream& out, std::ostream& err);

// --since as typed: a UTC date or date and time ("2026-12-14", "2026-12-14T09:30"); nothing, with
// `why`, for anything else.
std::optional<ledger_time> ParseSince(const std::string& text, std::string& why);

// --outcome as typed: one of the outcome names --json uses; false, with `why`, for any other.
bool CheckOutcomeName(const std::string& text, std::string& why);

} // namespace tavisk

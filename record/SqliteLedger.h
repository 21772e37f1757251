#pragma once
// The ledger in an SQLite file: the default, one per user.
#include "record/Ledger.h"

#include <filesystem>

namespace tavisk {

// Opens the file (making it and its folder on first use) and brings its schema up to date.
// Nothing, with `why`, when it cannot.
std::unique_ptr<ILedger> OpenSqliteLedger(const std::filesystem::path& file, std::string& why);

} // namespace tavisk

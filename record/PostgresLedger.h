#pragma once
// The ledger on a PostgreSQL server that many desks share, reached through libpq.
#include "record/Ledger.h"

namespace tavisk {

// Connects to `url` ("postgresql://desk@ledger.example/shop"; the password from the URL,
// PGPASSFILE or the environment, as libpq reads them) and creates the schema on first use.
// Nothing, with `why` (which never holds the password), when it cannot.
std::unique_ptr<ILedger> OpenPostgresLedger(const std::string& url, std::string& why);

} // namespace tavisk

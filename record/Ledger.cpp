#include "record/Ledger.h"

#include "record/PostgresLedger.h"
#include "record/SqliteLedger.h"

#include <cstdlib>
#include <exception>
#include <filesystem>

namespace tavisk {

namespace {

bool IsPostgresUrl(const std::string& location)
{
    return location.starts_with("postgresql://") || location.starts_with("postgres://");
}

} // namespace

std::string DefaultLedgerLocation()
{
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data != nullptr && *data == '/')
        return (std::filesystem::path(data) / "tavisk-update" / "ledger.sqlite3").string();
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home == '/')
        return (std::filesystem::path(home) / ".local" / "share" / "tavisk-update" / "ledger.sqlite3").string();
    return {};
}

std::string ChosenLedgerLocation(const std::string& option)
{
    if (!option.empty())
        return option;
    const char* environment = std::getenv("TAVISK_LEDGER");
    if (environment != nullptr && *environment != '\0')
        return environment;
    return DefaultLedgerLocation();
}

std::string RedactedLedgerLocation(const std::string& location)
{
    if (!IsPostgresUrl(location))
        return location;
    // scheme://[user[:password]@]host...: the password is what lies between the first ':' after
    // the scheme and the last '@' before the path.
    const size_t authority = location.find("://") + 3;
    const size_t pathStart = location.find_first_of("/?", authority);
    const std::string_view userInfo = std::string_view(location).substr(
        authority, (pathStart == std::string::npos ? location.size() : pathStart) - authority);
    const size_t at = userInfo.rfind('@');
    std::string shown = location;
    if (at != std::string_view::npos) {
        const size_t colon = userInfo.substr(0, at).find(':');
        if (colon != std::string_view::npos)
            shown.replace(authority + colon + 1, at - colon - 1, "***");
    }
    // A password given as a parameter (?password=...) goes too.
    for (size_t key = shown.find("password=", authority); key != std::string::npos;
         key = shown.find("password=", key + 1)) {
        const size_t value = key + 9;
        const size_t end = shown.find('&', value);
        shown.replace(value, (end == std::string::npos ? shown.size() : end) - value, "***");
    }
    return shown;
}

std::unique_ptr<ILedger> OpenLedger(const std::string& location, std::string& why)
{
    if (location.empty()) {
        why = "no place for it is known: set XDG_DATA_HOME or HOME, or give --ledger";
        return nullptr;
    }
    if (IsPostgresUrl(location))
        return OpenPostgresLedger(location, why);
    return OpenSqliteLedger(location, why);
}

std::string RecordAttempt(const attempt_record& attempt, const std::string& location)
{
    return RecordAttempts({attempt}, location);
}

std::string RecordAttempts(const std::vector<attempt_record>& attempts, const std::string& location)
{
    std::string first;
    try {
        std::unique_ptr<ILedger> ledger = OpenLedger(location, first);
        if (!ledger)
            return first.empty() ? std::string("unknown error") : first;
        for (const attempt_record& attempt : attempts) {
            std::string why;
            if (!ledger->Record(attempt, why) && first.empty())
                first = why.empty() ? std::string("unknown error") : why;
        }
    } catch (const std::exception& e) {
        first = e.what();
    }
    return first;
}

} // namespace tavisk

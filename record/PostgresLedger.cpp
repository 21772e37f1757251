/*
 * Keeps update attempts in a shared PostgreSQL table, one row each, and reads them back newest
 * first. OpenPostgresLedger connects, then Migrate brings the schema up to date and Prepare names
 * two statements on the connection; only then is the ledger handed out, and Record and Read merely
 * fill in parameters. Values travel as text both ways, with casts in the SQL and parsing on
 * return. The methods share one libpq connection, whose last error becomes the caller's `why`,
 * flattened to one line; while opening, the password is masked in it too.
 */
#include "record/PostgresLedger.h"

#include "record/LedgerTime.h"

#include <libpq-fe.h>

#include <array>
#include <cstdlib>
#include <string_view>

namespace tavisk {

namespace {

// Gives up on a server that does not answer; a URL's own connect_timeout overrides it.
constexpr const char* CONNECT_TIMEOUT_S = "5";

// Taken by whoever brings the schema up to date, so that two desks meeting an empty database
// take turns. The number is this program's own ("tavisk" in ASCII).
constexpr std::string_view SCHEMA_LOCK = "SELECT pg_advisory_xact_lock(128034371283307)";

// The schema, one step per version; tavisk_ledger_schema says which steps a database has. Never
// change a step; add one.
constexpr std::array<std::string_view, 1> MIGRATIONS = {
    R"(CREATE TABLE tavisk_attempts (
         id BIGSERIAL PRIMARY KEY,
         started_at TIMESTAMPTZ NOT NULL,
         ended_at TIMESTAMPTZ NOT NULL,
         duration_ms BIGINT NOT NULL,
         host TEXT NOT NULL,
         controller_serial TEXT NOT NULL,
         controller_location TEXT NOT NULL,
         controller_type TEXT NOT NULL,
         image_name TEXT NOT NULL,
         image_size BIGINT NOT NULL,
         image_sha256 TEXT NOT NULL,
         image_version TEXT NOT NULL,
         command TEXT NOT NULL,
         outcome TEXT NOT NULL,
         exit_code INTEGER NOT NULL,
         failed_at TEXT NOT NULL,
         log_path TEXT NOT NULL);
       CREATE INDEX tavisk_attempts_by_start ON tavisk_attempts (started_at))",
};

// The order of $1 to $16 is the order of the array in Record, so a new column has to enter both at
// the same place. The values arrive as text and the casts name the type the server turns them
// into: $9 accepts "1048576" as a bigint.
constexpr const char* INSERT_ATTEMPT =
    "INSERT INTO tavisk_attempts (started_at, ended_at, duration_ms, host, controller_serial, controller_location, "
    "controller_type, image_name, image_size, image_sha256, image_version, command, outcome, exit_code, failed_at, "
    "log_path) VALUES ($1::timestamptz, $2::timestamptz, $3::bigint, $4, $5, $6, $7, $8, $9::bigint, $10, $11, $12, "
    "$13, $14::integer, $15, $16)";

// A missing value matches everything; no limit is NULL.
constexpr const char* SELECT_ATTEMPTS =
    "SELECT id, to_char(started_at AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"'), "
    "to_char(ended_at AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"'), host, controller_serial, "
    "controller_location, controller_type, image_name, image_size, image_sha256, image_version, command, outcome, "
    "exit_code, failed_at, log_path FROM tavisk_attempts "
    "WHERE ($1::timestamptz IS NULL OR started_at >= $1::timestamptz) "
    "AND ($2::text IS NULL OR controller_serial = $2 OR controller_location = $2) "
    "AND ($3::text IS NULL OR outcome = $3) "
    "ORDER BY started_at DESC, id DESC LIMIT $4::bigint";

// libpq wants PQfinish even for a connection attempt that failed, so the deleter serves both
// outcomes.
struct connection_closer {
    void operator()(PGconn* connection) const { PQfinish(connection); }
};
// Results belong to the caller whatever their status, and are freed with PQclear, not delete.
struct result_clearer {
    void operator()(PGresult* result) const { PQclear(result); }
};
using unique_result = std::unique_ptr<PGresult, result_clearer>;

// libpq's message on one line, without its trailing newline.
std::string OneLine(const char* message)
{
    // libpq breaks its messages into indented lines ("...failed: Connection refused\n\tIs the
    // server running..."): one space for each run of line breaks and tabs.
    std::string text;
    // A null message is read as an empty one. Blanks at the start are dropped because nothing has
    // been written yet, so a leading line break and tab leave no trace.
    for (const char* c = message != nullptr ? message : ""; *c != '\0'; ++c) {
        const bool blank = *c == '\n' || *c == '\r' || *c == '\t' || *c == ' ';
        if (!blank)
            text += *c;
        else if (!text.empty() && text.back() != ' ')
            text += ' ';
    }
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text.empty() ? std::string("unknown error") : text;
}

// Owns the connection from construction on, even one that failed to open. Migrate has to succeed
// before Prepare, and Prepare before Record or Read, because those two run statements by the names
// Prepare gave them.
class CPostgresLedger : public ILedger {
public:
    explicit CPostgresLedger(PGconn* connection) : m_Connection(connection) {}

    // Applies the missing steps in a single transaction, so a database gets either all of them
    // with their version rows or none. An empty database reads as version 0: step 0 runs and a row
    // with 1 is written; the next open reads 1 and runs nothing.
    bool Migrate(std::string& why)
    {
        if (!Execute("BEGIN", why))
            return false;
        int version = 0;
        // The lock lasts until the transaction ends, which is why BEGIN precedes it. It is taken
        // before the version table is created and read, so a second desk waits here and then finds
        // the versions the first one committed.
        const bool read =
            Execute(std::string(SCHEMA_LOCK), why) &&
            Execute("CREATE TABLE IF NOT EXISTS tavisk_ledger_schema (version INTEGER NOT NULL)", why);
        if (read) {
            unique_result current(PQexec(Raw(), "SELECT coalesce(max(version), 0) FROM tavisk_ledger_schema"));
            if (PQresultStatus(current.get()) == PGRES_TUPLES_OK)
                version = std::atoi(PQgetvalue(current.get(), 0, 0));
        }
        bool good = read;
        // With one step known, a database at version 2 is refused, since its tables may no longer
        // match the statements here.
        if (good && version > static_cast<int>(MIGRATIONS.size())) {
            why = "it was made by a newer tavisk-update (schema version " + std::to_string(version) + ")";
            good = false;
        }
        // The version doubles as the index of the first missing step, because step i leads to
        // version i + 1.
        for (size_t step = static_cast<size_t>(version); good && step < MIGRATIONS.size(); ++step)
            good = Execute(std::string(MIGRATIONS[step]), why) &&
                   Execute("INSERT INTO tavisk_ledger_schema (version) VALUES (" + std::to_string(step + 1) + ")", why);
        if (!good) {
            // The rollback gets a string of its own so that the reason for the failure stays in
            // `why`.
            std::string ignored;
            Execute("ROLLBACK", ignored);
            return false;
        }
        return Execute("COMMIT", why);
    }

    bool Prepare(std::string& why)
    {
        // The server checks a statement against the tables when it prepares it, so the schema must
        // exist by now.
        return PrepareOne("insert_attempt", INSERT_ATTEMPT, why) && PrepareOne("select_attempts", SELECT_ATTEMPTS, why);
    }

    bool Record(const attempt_record& a, std::string& why) override
    {
        // Index i fills parameter i + 1: the image size at index 8 is $9, the exit code at index
        // 13 is $14.
        const std::array<std::string, 16> values = {UtcText(a.started),
                                                    UtcText(a.ended),
                                                    std::to_string(a.Duration().count()),
                                                    a.host,
                                                    a.controllerSerial,
                                                    a.controllerLocation,
                                                    a.controllerType,
                                                    a.imageName,
                                                    std::to_string(a.imageSize),
                                                    a.imageSha256,
                                                    a.imageVersion,
                                                    a.command,
                                                    a.outcome,
                                                    std::to_string(a.exitCode),
                                                    a.failedAt,
                                                    a.logPath};
        // These point into `values`, which has to outlive the call below. Null lengths and formats
        // tell libpq that the parameters are NUL-terminated text.
        std::array<const char*, 16> pointers{};
        for (size_t i = 0; i < values.size(); ++i)
            pointers[i] = values[i].c_str();
        unique_result result(PQexecPrepared(Raw(), "insert_attempt", static_cast<int>(pointers.size()), pointers.data(),
                                            nullptr, nullptr, 0));
        // An INSERT without RETURNING reports COMMAND_OK. A null result counts as a fatal error in
        // PQresultStatus, so it ends up here too.
        if (PQresultStatus(result.get()) != PGRES_COMMAND_OK) {
            why = OneLine(PQerrorMessage(Raw()));
            return false;
        }
        return true;
    }

    // Turns an unset or empty filter field into SQL NULL, which the query takes as no condition.
    // No matching row gives an empty vector; nullopt means the query failed.
    std::optional<std::vector<attempt_record>> Read(const attempt_filter& filter, std::string& why) override
    {
        const std::string since = filter.since ? UtcText(*filter.since) : std::string();
        const std::string limit = filter.limit ? std::to_string(*filter.limit) : std::string();
        // An empty string would not do for an unset time or limit: the server would try to convert
        // it and fail. `since` and `limit` are named variables because the pointers must stay
        // valid during the call.
        const std::array<const char*, 4> values = {filter.since ? since.c_str() : nullptr,
                                                   filter.controller.empty() ? nullptr : filter.controller.c_str(),
                                                   filter.outcome.empty() ? nullptr : filter.outcome.c_str(),
                                                   filter.limit ? limit.c_str() : nullptr};
        unique_result result(PQexecPrepared(Raw(), "select_attempts", static_cast<int>(values.size()), values.data(),
                                            nullptr, nullptr, 0));
        if (PQresultStatus(result.get()) != PGRES_TUPLES_OK) {
            why = OneLine(PQerrorMessage(Raw()));
            return std::nullopt;
        }
        PGresult* r = result.get();
        std::vector<attempt_record> rows;
        for (int row = 0; row < PQntuples(r); ++row) {
            const auto text = [&](int column) { return std::string(PQgetvalue(r, row, column)); };
            attempt_record a;
            // Column numbers follow the SELECT list, not the INSERT: it starts with id and leaves
            // out duration_ms, so host is column 3 and image_size column 8.
            a.id = std::atoll(PQgetvalue(r, row, 0));
            // The SELECT writes times in UtcText's form. One that does not parse becomes the
            // default ledger_time, and the row is kept.
            a.started = ParseUtcText(text(1)).value_or(ledger_time{});
            a.ended = ParseUtcText(text(2)).value_or(ledger_time{});
            a.host = text(3);
            a.controllerSerial = text(4);
            a.controllerLocation = text(5);
            a.controllerType = text(6);
            a.imageName = text(7);
            a.imageSize = std::strtoull(PQgetvalue(r, row, 8), nullptr, 10);
            a.imageSha256 = text(9);
            a.imageVersion = text(10);
            a.command = text(11);
            a.outcome = text(12);
            a.exitCode = std::atoi(PQgetvalue(r, row, 13));
            a.failedAt = text(14);
            a.logPath = text(15);
            rows.push_back(std::move(a));
        }
        return rows;
    }

private:
    PGconn* Raw() const { return m_Connection.get(); }

    // Runs SQL without parameters. A string with several statements, such as a migration step,
    // stops at the first that fails.
    bool Execute(const std::string& sql, std::string& why)
    {
        unique_result result(PQexec(Raw(), sql.c_str()));
        const ExecStatusType status = PQresultStatus(result.get());
        // DDL and INSERT end with COMMAND_OK, the SELECT that takes the lock with TUPLES_OK.
        if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK)
            return true;
        why = OneLine(PQerrorMessage(Raw()));
        return false;
    }

    bool PrepareOne(const char* name, const char* sql, std::string& why)
    {
        // Passing no parameter types leaves the server to infer them from the casts and the
        // columns.
        unique_result result(PQprepare(Raw(), name, sql, 0, nullptr));
        if (PQresultStatus(result.get()) == PGRES_COMMAND_OK)
            return true;
        why = OneLine(PQerrorMessage(Raw()));
        return false;
    }

    std::unique_ptr<PGconn, connection_closer> m_Connection;
};

// libpq's messages name the host and the user, never the password; should a server echo the
// URL back, its password goes all the same.
std::string WithoutPassword(std::string message, PGconn* connection)
{
    const char* password = connection != nullptr ? PQpass(connection) : nullptr;
    if (password == nullptr || *password == '\0')
        return message;
    const std::string secret = password;
    // Resuming three characters on skips the mask just written. With "*" as the password, a search
    // from `at` would find the mask itself and never end.
    for (size_t at = message.find(secret); at != std::string::npos; at = message.find(secret, at + 3))
        message.replace(at, secret.size(), "***");
    return message;
}

} // namespace

std::unique_ptr<ILedger> OpenPostgresLedger(const std::string& url, std::string& why)
{
    // The URL comes last so that its own settings win; libpq reads the password from it, from
    // PGPASSWORD or from PGPASSFILE, and never asks.
    const std::array<const char*, 4> keywords = {"connect_timeout", "application_name", "dbname", nullptr};
    const std::array<const char*, 4> values = {CONNECT_TIMEOUT_S, "tavisk-update", url.c_str(), nullptr};
    // The final 1 makes libpq expand the URL given as dbname into its separate settings instead of
    // taking it for a plain database name.
    PGconn* raw = PQconnectdbParams(keywords.data(), values.data(), 1);
    // The ledger takes the connection before any check, so a failing return below also closes it.
    auto ledger = std::make_unique<CPostgresLedger>(raw);
    if (raw == nullptr) {
        why = "out of memory";
        return nullptr;
    }
    if (PQstatus(raw) != CONNECTION_OK) {
        why = WithoutPassword(OneLine(PQerrorMessage(raw)), raw);
        return nullptr;
    }
    // Notices ("relation already exists, skipping") are not for the user.
    PQsetNoticeProcessor(raw, [](void*, const char*) {}, nullptr);
    if (!ledger->Migrate(why) || !ledger->Prepare(why)) {
        why = WithoutPassword(why, raw);
        return nullptr;
    }
    return ledger;
}

} // namespace tavisk

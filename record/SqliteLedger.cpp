/*
 * Stores update attempts in a local SQLite file and returns them newest first. OpenSqliteLedger
 * makes the folder, opens the file, switches it to write-ahead logging, migrates the schema and
 * compiles the two statements that Record and Read reuse for the ledger's whole life. Times are
 * stored as UTC text of fixed width, so comparing the text orders them by time. Several processes
 * may use the file at once; the busy time-out and a retry loop make them wait for each other
 * instead of failing at the first lock.
 */
#include "record/SqliteLedger.h"

#include "record/LedgerTime.h"

#include <sqlite3.h>

#include <array>
#include <chrono>
#include <string_view>
#include <system_error>
#include <thread>

namespace tavisk {

namespace {

// How long a writer waits for another updater's write to end before it gives up. Writes are one
// short row, so a wait this long means something else holds the file.
constexpr int BUSY_TIMEOUT_MS = 10000;
// The pause between two tries in ExecuteWhenFree, which leaves room for about 2000 of them before
// BUSY_TIMEOUT_MS is up.
constexpr int BUSY_RETRY_MS = 5;

// The schema, one step per version: a file at version N gets the steps after N, in one
// transaction, and PRAGMA user_version says which it has. Never change a step; add one.
constexpr std::array<std::string_view, 1> MIGRATIONS = {
    R"(CREATE TABLE attempts (
         id INTEGER PRIMARY KEY,
         started_at TEXT NOT NULL,
         ended_at TEXT NOT NULL,
         duration_ms INTEGER NOT NULL,
         host TEXT NOT NULL,
         controller_serial TEXT NOT NULL,
         controller_location TEXT NOT NULL,
         controller_type TEXT NOT NULL,
         image_name TEXT NOT NULL,
         image_size INTEGER NOT NULL,
         image_sha256 TEXT NOT NULL,
         image_version TEXT NOT NULL,
         command TEXT NOT NULL,
         outcome TEXT NOT NULL,
         exit_code INTEGER NOT NULL,
         failed_at TEXT NOT NULL,
         log_path TEXT NOT NULL);
       CREATE INDEX attempts_by_start ON attempts (started_at);)",
};

// Record binds these by counting up from 1, so the column order here and the order of its calls
// must stay the same.
constexpr std::string_view INSERT_ATTEMPT =
    "INSERT INTO attempts (started_at, ended_at, duration_ms, host, controller_serial, controller_location, "
    "controller_type, image_name, image_size, image_sha256, image_version, command, outcome, exit_code, failed_at, "
    "log_path) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16)";

// A missing value matches everything; a limit of -1 is none.
constexpr std::string_view SELECT_ATTEMPTS =
    "SELECT id, started_at, ended_at, host, controller_serial, controller_location, controller_type, image_name, "
    "image_size, image_sha256, image_version, command, outcome, exit_code, failed_at, log_path FROM attempts "
    "WHERE (?1 IS NULL OR started_at >= ?1) "
    "AND (?2 IS NULL OR controller_serial = ?2 OR controller_location = ?2) "
    "AND (?3 IS NULL OR outcome = ?3) "
    "ORDER BY started_at DESC, id DESC LIMIT ?4";

struct database_closer {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct statement_finalizer {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using unique_statement = std::unique_ptr<sqlite3_stmt, statement_finalizer>;

// SQLite returns null for a NULL column, read here as empty. The text is copied because SQLite's
// own buffer does not outlast the next step or reset.
std::string Text(sqlite3_stmt* statement, int column)
{
    const unsigned char* text = sqlite3_column_text(statement, column);
    return text == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(text));
}

// Holds the database and its two compiled statements. Migrate has to run before Prepare, because
// SQLite resolves table and column names when it compiles. The statements carry bindings and a
// cursor, so one Record or Read has to finish before the next begins.
class CSqliteLedger : public ILedger {
public:
    explicit CSqliteLedger(sqlite3* db) : m_Db(db) {}

    bool Prepare(std::string& why)
    {
        m_Insert = Compile(INSERT_ATTEMPT, why);
        // Not tried after a failed insert, so `why` keeps the first error.
        m_Select = m_Insert ? Compile(SELECT_ATTEMPTS, why) : nullptr;
        return m_Insert && m_Select;
    }

    bool Migrate(std::string& why)
    {
        // IMMEDIATE: two updaters meeting a new file take turns; the second sees the first's schema.
        if (!Execute("BEGIN IMMEDIATE", why))
            return false;
        int version = 0;
        // A new file has user_version 0. The statement is finalized at the end of this `if`, so it
        // is no longer open when the transaction ends.
        if (unique_statement read = Compile("PRAGMA user_version", why); read && sqlite3_step(read.get()) == SQLITE_ROW)
            version = sqlite3_column_int(read.get(), 0);
        if (version > static_cast<int>(MIGRATIONS.size())) {
            why = "it was made by a newer tavisk-update (schema version " + std::to_string(version) + ")";
            // Execute sets its string only on failure, so the message above survives a rollback
            // that works.
            Execute("ROLLBACK", why);
            return false;
        }
        // At version 0, step 0 runs and user_version becomes 1; a file at 1 skips the loop. The
        // version is part of the transaction, so a rollback takes it back together with the
        // tables.
        for (size_t step = static_cast<size_t>(version); step < MIGRATIONS.size(); ++step) {
            if (!Execute(std::string(MIGRATIONS[step]), why) ||
                !Execute("PRAGMA user_version = " + std::to_string(step + 1), why)) {
                std::string ignored;
                Execute("ROLLBACK", ignored);
                return false;
            }
        }
        return Execute("COMMIT", why);
    }

    bool Record(const attempt_record& a, std::string& why) override
    {
        sqlite3_stmt* s = m_Insert.get();
        // Values can be bound only to a statement that has been reset. A reset keeps the old
        // bindings, which is why they are cleared separately.
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
        int column = 0;
        const auto text = [&](const std::string& value) {
            // SQLITE_TRANSIENT makes SQLite copy the text. The strings UtcText returns need that:
            // they are gone before the statement runs.
            sqlite3_bind_text(s, ++column, value.c_str(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
        };
        const auto number = [&](int64_t value) { sqlite3_bind_int64(s, ++column, value); };
        text(UtcText(a.started));
        text(UtcText(a.ended));
        number(a.Duration().count());
        text(a.host);
        text(a.controllerSerial);
        text(a.controllerLocation);
        text(a.controllerType);
        text(a.imageName);
        // SQLite integers are signed 64-bit; Read casts back, so the stored size returns
        // unchanged.
        number(static_cast<int64_t>(a.imageSize));
        text(a.imageSha256);
        text(a.imageVersion);
        text(a.command);
        text(a.outcome);
        number(a.exitCode);
        text(a.failedAt);
        text(a.logPath);
        // An INSERT yields no rows, so success is SQLITE_DONE at the first step.
        if (sqlite3_step(s) != SQLITE_DONE) {
            why = sqlite3_errmsg(m_Db.get());
            sqlite3_reset(s);
            return false;
        }
        sqlite3_reset(s);
        return true;
    }

    std::optional<std::vector<attempt_record>> Read(const attempt_filter& filter, std::string& why) override
    {
        sqlite3_stmt* s = m_Select.get();
        sqlite3_reset(s);
        // Cleared parameters are NULL, which the query takes as no condition. Without this, a
        // `since` from the previous Read would still apply.
        sqlite3_clear_bindings(s);
        const std::string since = filter.since ? UtcText(*filter.since) : std::string();
        if (filter.since)
            sqlite3_bind_text(s, 1, since.c_str(), -1, SQLITE_TRANSIENT);
        if (!filter.controller.empty())
            sqlite3_bind_text(s, 2, filter.controller.c_str(), -1, SQLITE_TRANSIENT);
        if (!filter.outcome.empty())
            sqlite3_bind_text(s, 3, filter.outcome.c_str(), -1, SQLITE_TRANSIENT);
        // Unlike the other three, the limit is bound every time: SQLite reads a negative LIMIT as
        // none but rejects NULL.
        sqlite3_bind_int64(s, 4, filter.limit ? static_cast<int64_t>(*filter.limit) : -1);
        std::vector<attempt_record> rows;
        int step = SQLITE_ROW;
        // The last code is kept to tell the end of the rows from an error, after which the rows
        // already read are dropped.
        while ((step = sqlite3_step(s)) == SQLITE_ROW) {
            attempt_record a;
            a.id = sqlite3_column_int64(s, 0);
            a.started = ParseUtcText(Text(s, 1)).value_or(ledger_time{});
            a.ended = ParseUtcText(Text(s, 2)).value_or(ledger_time{});
            a.host = Text(s, 3);
            a.controllerSerial = Text(s, 4);
            a.controllerLocation = Text(s, 5);
            a.controllerType = Text(s, 6);
            a.imageName = Text(s, 7);
            a.imageSize = static_cast<uint64_t>(sqlite3_column_int64(s, 8));
            a.imageSha256 = Text(s, 9);
            a.imageVersion = Text(s, 10);
            a.command = Text(s, 11);
            a.outcome = Text(s, 12);
            a.exitCode = sqlite3_column_int(s, 13);
            a.failedAt = Text(s, 14);
            a.logPath = Text(s, 15);
            rows.push_back(std::move(a));
        }
        if (step != SQLITE_DONE) {
            why = sqlite3_errmsg(m_Db.get());
            sqlite3_reset(s);
            return std::nullopt;
        }
        sqlite3_reset(s);
        return rows;
    }

    bool Execute(const std::string& sql, std::string& why)
    {
        char* message = nullptr;
        if (sqlite3_exec(m_Db.get(), sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK)
            return true;
        // sqlite3_exec allocates the message, so it is copied first and then freed; freeing null
        // does nothing.
        why = message != nullptr ? message : sqlite3_errmsg(m_Db.get());
        sqlite3_free(message);
        return false;
    }

    // Execute for a statement that SQLite refuses at once while another connection holds a lock,
    // without asking the busy handler: switching a new file to WAL while a second updater opens
    // it. Tried again, briefly, within the busy time-out.
    bool ExecuteWhenFree(const std::string& sql, std::string& why)
    {
        // On a steady clock, setting the system time neither shortens nor lengthens the wait. The
        // deadline is looked at only after a refusal, so at least one try is made.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(BUSY_TIMEOUT_MS);
        std::string refused;
        while (!Execute(sql, refused)) {
            // The low byte is the primary code: an extended one such as 517 (SQLITE_BUSY_SNAPSHOT)
            // gives 517 & 255 = 5, SQLITE_BUSY. Other errors end the loop at once.
            if ((sqlite3_errcode(m_Db.get()) & 0xff) != SQLITE_BUSY || std::chrono::steady_clock::now() >= giveUp) {
                why = refused;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(BUSY_RETRY_MS));
        }
        return true;
    }

private:
    unique_statement Compile(std::string_view sql, std::string& why)
    {
        sqlite3_stmt* statement = nullptr;
        // The length is passed because a string_view need not end in NUL.
        if (sqlite3_prepare_v2(m_Db.get(), sql.data(), static_cast<int>(sql.size()), &statement, nullptr) != SQLITE_OK) {
            why = sqlite3_errmsg(m_Db.get());
            sqlite3_finalize(statement);
            return nullptr;
        }
        return unique_statement(statement);
    }

    // Declared first so that it is destroyed last, after both statements are finalized.
    std::unique_ptr<sqlite3, database_closer> m_Db;
    unique_statement m_Insert;
    unique_statement m_Select;
};

} // namespace

std::unique_ptr<ILedger> OpenSqliteLedger(const std::filesystem::path& file, std::string& why)
{
    std::error_code error;
    // A bare file name has no parent and needs no folder. An error from exists() leads to
    // create_directories, which sets `error` anew.
    if (file.has_parent_path() && !std::filesystem::exists(file.parent_path(), error)) {
        std::filesystem::create_directories(file.parent_path(), error);
        if (error) {
            why = "its folder cannot be made: " + error.message();
            return nullptr;
        }
    }
    sqlite3* db = nullptr;
    // NOMUTEX leaves out the connection's own lock, so two threads must not use one ledger at the
    // same time.
    const int opened = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                       nullptr);
    // SQLite usually hands back a handle even when opening fails, and that handle has to be
    // closed; the ledger therefore takes it before the check.
    auto ledger = std::make_unique<CSqliteLedger>(db);
    if (opened != SQLITE_OK) {
        why = db != nullptr ? sqlite3_errmsg(db) : "out of memory";
        return nullptr;
    }
    // Set before Migrate, whose BEGIN IMMEDIATE then waits for another writer instead of failing
    // at once.
    sqlite3_busy_timeout(db, BUSY_TIMEOUT_MS);
    // WAL: readers never wait for a writer, and several updaters append one row each in turn.
    if (!ledger->ExecuteWhenFree("PRAGMA journal_mode = WAL", why) || !ledger->Migrate(why) || !ledger->Prepare(why))
        return nullptr;
    return ledger;
}

} // namespace tavisk

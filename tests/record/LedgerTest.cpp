// The ledger's behaviour, one table of cases run against both backends: an SQLite file in a
// scratch folder and a real PostgreSQL server the suite starts itself.
#include "record/Ledger.h"
#include "record/LedgerTime.h"
#include "fixtures/PostgresServer.h"
#include "fixtures/TempDir.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <latch>
#include <thread>

namespace tavisk {
namespace {

// One server for the whole suite, started when a PostgreSQL case first needs it.
CPostgresServer& Server()
{
    // Built on the first call and kept until the process exits, so the cases share one server.
    // SQLite cases never call this, and a run of them alone starts no server.
    static CPostgresServer server;
    return server;
}

// Where the suite is run by ./dev test, a server that cannot be started fails the cases instead
// of skipping them.
bool ServerRequired()
{
    // getenv gives null for an unset variable, and a std::string may not be built from null, hence
    // the test before the comparison. Only the exact text "1" counts: "true" or an empty value
    // still lets the cases be skipped.
    const char* required = std::getenv("TAVISK_REQUIRE_POSTGRES");
    return required != nullptr && std::string(required) == "1";
}

ledger_time At(const char* text)
{
    // value() throws when the text does not parse, so a mistyped time in a case stops the test
    // instead of being compared as some other time.
    return ParseUtcText(text).value();
}

// The location follows from the serial: "SN-0001" gives "/dev/hidraw1", by its last character,
// while an empty serial gives the emulator's address and never reaches substr, which would throw
// on it. A non-zero exit code also fills in failedAt.
attempt_record Attempt(const char* started, const std::string& serial, const std::string& outcome, int exitCode)
{
    attempt_record a;
    a.started = At(started);
    a.ended = a.started + std::chrono::milliseconds(9512);
    a.host = "desk-3";
    a.controllerSerial = serial;
    a.controllerLocation = serial.empty() ? "tcp:127.0.0.1:5555" : "/dev/hidraw" + serial.substr(serial.size() - 1);
    a.controllerType = "0x2015";
    a.imageName = "firmware-2.16.dat";
    a.imageSize = 65592;
    a.imageSha256 = std::string(64, 'a');
    a.imageVersion = "2.16";
    a.command = "flash";
    a.outcome = outcome;
    a.exitCode = exitCode;
    a.failedAt = exitCode == 0 ? "" : "verify: block 3 of 16";
    a.logPath = "/home/desk/.local/state/tavisk-update/2026-12-14_09-53-45.txt";
    return a;
}

struct backend {
    const char* name;
    // A new, empty ledger's location in `folder`; empty with the test skipped or failed.
    std::function<std::string(const CTempDir& folder)> fresh;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// `backend`. Without it a failing case would print its parameter as raw bytes.
void PrintTo(const backend& b, std::ostream* out)
{
    *out << b.name;
}

// The server is asked for inside the lambda, not while the table is initialized, so merely loading
// the test program does not start it.
const backend BACKENDS[] = {
    {"sqlite", [](const CTempDir& folder) { return (folder.Path() / "ledger.sqlite3").string(); }},
    {"postgresql",
     [](const CTempDir&) {
         CPostgresServer& server = Server();
         if (!server.Ready())
             return std::string();
         return server.NewDatabase();
     }},
};

// GoogleTest builds a new fixture for each case and backend, so no case sees another's rows. A
// ledger held in a test's body is closed before m_Folder is destroyed.
class LedgerCases : public ::testing::TestWithParam<backend> {
protected:
    void SetUp() override
    {
        m_Location = GetParam().fresh(m_Folder);
        if (m_Location.empty()) {
            // FAIL() returns from SetUp, so the skip below is reached only when the server is
            // optional. Either way the test body does not run.
            if (ServerRequired())
                FAIL() << "the PostgreSQL server could not be started: " << Server().Why();
            GTEST_SKIP() << "PostgreSQL cases skipped: the server could not be started: " << Server().Why();
        }
    }

    // ASSERT_TRUE cannot be used in a function that returns a value, so a failed opening is noted
    // here and null is returned: the caller must check the pointer before using it.
    std::unique_ptr<ILedger> Open()
    {
        std::string why;
        std::unique_ptr<ILedger> ledger = OpenLedger(m_Location, why);
        EXPECT_TRUE(ledger) << why;
        return ledger;
    }

    // A failed read gives an empty list but also records a failure, so a case that expects no rows
    // cannot pass because of an error.
    std::vector<attempt_record> ReadAll(ILedger& ledger, const attempt_filter& filter = {})
    {
        std::string why;
        std::optional<std::vector<attempt_record>> rows = ledger.Read(filter, why);
        EXPECT_TRUE(rows) << why;
        return rows.value_or(std::vector<attempt_record>{});
    }

    CTempDir m_Folder{"ledger"};
    std::string m_Location;
};

TEST_P(LedgerCases, AnAttemptReadsBackAsItWasRecorded)
{
    std::unique_ptr<ILedger> ledger = Open();
    ASSERT_TRUE(ledger);
    attempt_record recorded = Attempt("2026-12-14T09:53:45.120Z", "SN-0001", "verify-failed", 9);
    recorded.logPath = "/home/桌面/日志 1.txt";
    // 5 * 2^32 = 21474836480 has 32 zero low bits: a size cut to 32 bits anywhere on the way would
    // read back as 0.
    recorded.imageSize = uint64_t{5} << 32;
    std::string why;
    ASSERT_TRUE(ledger->Record(recorded, why)) << why;

    const std::vector<attempt_record> rows = ReadAll(*ledger);
    ASSERT_EQ(rows.size(), 1u);
    const attempt_record& read = rows[0];
    EXPECT_EQ(UtcText(read.started), "2026-12-14T09:53:45.120Z");
    // The start plus the 9512 ms that Attempt() adds: 45.120 s + 9.512 s = 54.632 s. Times stored
    // in whole seconds would fail here.
    EXPECT_EQ(UtcText(read.ended), "2026-12-14T09:53:54.632Z");
    EXPECT_EQ(read.Duration().count(), 9512);
    EXPECT_EQ(read.host, recorded.host);
    EXPECT_EQ(read.controllerSerial, recorded.controllerSerial);
    EXPECT_EQ(read.controllerLocation, recorded.controllerLocation);
    EXPECT_EQ(read.controllerType, recorded.controllerType);
    EXPECT_EQ(read.imageName, recorded.imageName);
    EXPECT_EQ(read.imageSize, recorded.imageSize);
    EXPECT_EQ(read.imageSha256, recorded.imageSha256);
    EXPECT_EQ(read.imageVersion, recorded.imageVersion);
    EXPECT_EQ(read.command, recorded.command);
    EXPECT_EQ(read.outcome, recorded.outcome);
    EXPECT_EQ(read.exitCode, recorded.exitCode);
    EXPECT_EQ(read.failedAt, recorded.failedAt);
    EXPECT_EQ(read.logPath, recorded.logPath);
}

TEST_P(LedgerCases, FiltersKeepTheirAttemptsNewestFirst)
{
    std::unique_ptr<ILedger> ledger = Open();
    ASSERT_TRUE(ledger);
    // Recorded out of order: the order read back is by start, not by arrival.
    const attempt_record attempts[] = {
        Attempt("2026-12-14T10:00:00.000Z", "SN-0002", "success", 0),        // B
        Attempt("2026-12-14T09:00:00.000Z", "SN-0001", "success", 0),        // A
        Attempt("2026-12-15T08:30:00.000Z", "", "connection-lost", 11),      // D (emulator)
        Attempt("2026-12-14T23:59:59.999Z", "SN-0001", "verify-failed", 9),  // C
    };
    std::string why;
    for (const attempt_record& a : attempts)
        ASSERT_TRUE(ledger->Record(a, why)) << why;

    struct filter_case {
        const char* name;
        attempt_filter filter;
        std::vector<std::string> starts; // the attempts expected, by start
    };
    // The times sit on the edges of the filters: C starts one millisecond before the day D belongs
    // to, B exactly at an inclusive bound, and A one millisecond before the bound of "all
    // together". A limit left out returns all four rows, whereas a limit of 0 returns none.
    const filter_case cases[] = {
        {"everything, newest first",
         {},
         {"2026-12-15T08:30:00.000Z", "2026-12-14T23:59:59.999Z", "2026-12-14T10:00:00.000Z",
          "2026-12-14T09:00:00.000Z"}},
        {"since a day", {.since = At("2026-12-15")}, {"2026-12-15T08:30:00.000Z"}},
        {"since a time, inclusive",
         {.since = At("2026-12-14T10:00")},
         {"2026-12-15T08:30:00.000Z", "2026-12-14T23:59:59.999Z", "2026-12-14T10:00:00.000Z"}},
        {"by serial", {.controller = "SN-0001"}, {"2026-12-14T23:59:59.999Z", "2026-12-14T09:00:00.000Z"}},
        {"by location", {.controller = "tcp:127.0.0.1:5555"}, {"2026-12-15T08:30:00.000Z"}},
        {"by outcome", {.outcome = "success"}, {"2026-12-14T10:00:00.000Z", "2026-12-14T09:00:00.000Z"}},
        {"the newest two", {.limit = 2}, {"2026-12-15T08:30:00.000Z", "2026-12-14T23:59:59.999Z"}},
        {"all together",
         {.since = At("2026-12-14T09:00:00.001Z"), .controller = "SN-0001", .outcome = "verify-failed", .limit = 5},
         {"2026-12-14T23:59:59.999Z"}},
        {"nothing matches", {.outcome = "interrupted"}, {}},
        {"a limit of none", {.limit = 0}, {}},
    };
    for (const filter_case& c : cases) {
        std::vector<std::string> starts;
        for (const attempt_record& row : ReadAll(*ledger, c.filter))
            starts.push_back(UtcText(row.started));
        EXPECT_EQ(starts, c.starts) << c.name;
    }
}

TEST_P(LedgerCases, TheSchemaIsMadeOnceAndKeptAcrossOpenings)
{
    std::string why;
    {
        // The inner scope closes the first ledger, so the second opening meets a finished schema
        // with a row in it.
        std::unique_ptr<ILedger> first = Open();
        ASSERT_TRUE(first);
        ASSERT_TRUE(first->Record(Attempt("2026-12-14T09:00:00.000Z", "SN-1", "success", 0), why)) << why;
    }
    std::unique_ptr<ILedger> second = Open();
    ASSERT_TRUE(second);
    ASSERT_TRUE(second->Record(Attempt("2026-12-14T09:01:00.000Z", "SN-2", "success", 0), why)) << why;
    EXPECT_EQ(ReadAll(*second).size(), 2u);
}

TEST_P(LedgerCases, ALedgerOfANewerSchemaIsLeftAlone)
{
    // Creates the schema and closes the ledger again at the end of the statement, before the
    // version is changed from outside.
    ASSERT_TRUE(Open());
    if (std::string(GetParam().name) == "sqlite") {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(m_Location.c_str(), &db), SQLITE_OK);
        sqlite3_exec(db, "PRAGMA user_version = 99", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    } else {
        ASSERT_TRUE(CPostgresServer::Execute(m_Location, "INSERT INTO tavisk_ledger_schema VALUES (99)"));
    }
    std::string why;
    EXPECT_FALSE(OpenLedger(m_Location, why));
    // The reason is checked too, so that an opening refused for some unrelated cause does not
    // pass.
    EXPECT_NE(why.find("newer"), std::string::npos) << why;
}

// Several updaters finishing at once: each opens the ledger on its own and records its
// attempts; none is lost.
TEST_P(LedgerCases, SeveralWritersAtOnceLoseNothing)
{
    constexpr int WRITERS = 8;
    constexpr int EACH = 12;
    std::vector<std::thread> writers;
    // Sized before the threads start, and each thread writes only its own element, so no lock is
    // needed. The elements are read after the joins.
    std::vector<std::string> failures(WRITERS);
    // All start together: the first of them meet a file that does not exist yet.
    std::latch start(WRITERS);
    for (int w = 0; w < WRITERS; ++w)
        writers.emplace_back([&, w] {
            start.arrive_and_wait();
            for (int i = 0; i < EACH; ++i) {
                attempt_record a = Attempt("2026-12-14T09:00:00.000Z", "SN-" + std::to_string(w), "success", 0);
                // Every writer uses the same twelve starts, 09:00:00 to 09:00:11, so attempts of
                // different controllers share a start and must all be kept.
                a.started += std::chrono::seconds(i);
                if (std::string why = RecordAttempt(a, m_Location); !why.empty())
                    failures[static_cast<size_t>(w)] = why;
            }
        });
    for (std::thread& writer : writers)
        writer.join();
    for (const std::string& failure : failures)
        EXPECT_EQ(failure, "");
    std::unique_ptr<ILedger> ledger = Open();
    ASSERT_TRUE(ledger);
    EXPECT_EQ(ReadAll(*ledger).size(), size_t{WRITERS * EACH});
    // The total of 96 alone could hide a row lost by one writer and doubled by another; twelve for
    // each serial rules that out.
    for (int w = 0; w < WRITERS; ++w)
        EXPECT_EQ(ReadAll(*ledger, {.controller = "SN-" + std::to_string(w)}).size(), size_t{EACH}) << w;
}

// The backend's name becomes the end of the test's name, as in "/sqlite", so it must be unique and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Backends, LedgerCases, ::testing::ValuesIn(BACKENDS),
                         [](const auto& test) { return std::string(test.param.name); });

} // namespace
} // namespace tavisk

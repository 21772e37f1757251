// The desktop program's attempts in the ledger: the row says what the dialog told of the
// attempt, and a ledger that cannot take it changes nothing but one warning.
#include "app/qt/DesktopLedger.h"
#include "fixtures/MemoryImage.h"
#include "fixtures/TempDir.h"
#include "record/AttemptFacts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>

namespace tavisk {

namespace {

// Builds dialog attempts by hand and checks the ledger rows made from them, first through
// DesktopAttempt alone, then through CDesktopLedger and a database file, and last with a database
// that cannot be opened. The attempts share one failed template, which a test turns into a success
// where it needs one. CDesktopLedger works in the background, so the tests let it go out of scope
// before they read the database or the captured warning.
dialog_attempt FailedAttempt(const std::filesystem::path& image, const std::filesystem::path& log)
{
    dialog_attempt attempt;
    attempt.imagePath = image.u16string();
    attempt.logPath = log;
    attempt.controllerPath = "/dev/hidraw3";
    attempt.controllerType = SUPPORTED_GAMEPAD_TYPE;
    attempt.code = EExitCode::VerifyFailed;
    update_result failure;
    failure.outcome = EUpdateOutcome::VerifyMismatch;
    // Counted from 0, while the row's text counts from 1: block 2 here is expected as "block 3".
    failure.block = 2;
    attempt.failure = failure;
    attempt.durationUs = 4'500'000;
    return attempt;
}

std::filesystem::path WriteImage(const std::filesystem::path& folder, const std::vector<uint8_t>& bytes)
{
    const std::filesystem::path image = folder / "pad-2.16.dat";
    // Binary mode keeps the bytes as they are, so the size and hash of the file match those of the
    // vector. The stream is a temporary that closes at the end of this statement, so the file is
    // complete when its path is returned.
    std::ofstream(image, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
    return image;
}

TEST(DesktopLedger, TheRowSaysWhatTheDialogToldOfTheAttempt)
{
    CTempDir dir;
    const std::vector<uint8_t> bytes = MakeImageBytes(4096);
    const std::filesystem::path image = WriteImage(dir.Path(), bytes);
    // Taken once and passed in, so the row's time can be compared exactly.
    const ledger_time ended = std::chrono::system_clock::now();
    recorded_device controller;
    controller.serial = "TV-0042";
    controller.usbLocation = "1-2.3";
    const attempt_record row = DesktopAttempt(FailedAttempt(image, dir.Path() / "log.txt"), ended, controller);

    EXPECT_EQ(row.command, "desktop");
    EXPECT_EQ(row.outcome, "verify-failed");
    EXPECT_EQ(row.exitCode, ToInt(EExitCode::VerifyFailed));
    EXPECT_EQ(row.failedAt, "verify mismatch: block 3");
    EXPECT_EQ(row.controllerSerial, "TV-0042");
    EXPECT_EQ(row.controllerLocation, "1-2.3");
    EXPECT_EQ(row.controllerType, "0x2015");
    EXPECT_EQ(row.imageName, "pad-2.16.dat");
    // The attempt carries only the image's path, so size and hash must come from the file; they
    // are compared with the bytes written to it.
    EXPECT_EQ(row.imageSize, bytes.size());
    EXPECT_EQ(row.imageSha256, Sha256Hex(bytes));
    EXPECT_EQ(row.logPath, (dir.Path() / "log.txt").string());
    EXPECT_EQ(row.ended, ended);
    // 4,500,000 microseconds are 4500 milliseconds.
    EXPECT_EQ(row.Duration(), std::chrono::milliseconds(4500));

    // Without a USB device (an emulator's link) the row names the path the dialog used.
    EXPECT_EQ(DesktopAttempt(FailedAttempt(image, "log.txt"), ended, {}).controllerLocation, "/dev/hidraw3");
}

TEST(DesktopLedger, RecordsEachAttemptOnceInTheBackground)
{
    CTempDir dir;
    const std::filesystem::path image = WriteImage(dir.Path(), MakeImageBytes(4096));
    const std::string location = (dir.Path() / "ledger.sqlite3").string();
    {
        // The inner scope ends the ledger's life before the database is opened again: its
        // destructor has to finish the pending writes, or rows would be missing below.
        CDesktopLedger ledger(location, {});
        ledger.Record(FailedAttempt(image, "first.txt"));
        dialog_attempt success = FailedAttempt(image, "second.txt");
        success.code = EExitCode::Success;
        // The template carries a failure, which must go along with the changed code for the
        // attempt to be a success.
        success.failure.reset();
        ledger.Record(success);
    }
    std::string why;
    const std::unique_ptr<ILedger> ledger = OpenLedger(location, why);
    ASSERT_TRUE(ledger) << why;
    const auto rows = ledger->Read({}, why);
    ASSERT_TRUE(rows) << why;
    ASSERT_EQ(rows->size(), 2u);
    // Sorted by content, so the check does not depend on the order in which the rows come back,
    // and a row recorded twice would still show.
    std::multiset<std::string> outcomes;
    for (const attempt_record& row : *rows)
        outcomes.insert(row.outcome + " " + row.logPath);
    EXPECT_EQ(outcomes, (std::multiset<std::string>{"success second.txt", "verify-failed first.txt"}));
}

TEST(DesktopLedger, ALedgerThatCannotBeWrittenCostsOneWarning)
{
    CTempDir dir;
    const std::filesystem::path image = WriteImage(dir.Path(), MakeImageBytes(4096));
    // A folder where the database file would be: SQLite cannot open it.
    const std::filesystem::path blocked = dir.Path() / "ledger.sqlite3";
    std::filesystem::create_directories(blocked);
    std::ostringstream captured;
    // Standard error is redirected for the ledger's whole life, as the warning may come at any
    // point up to the end of its destructor.
    std::streambuf* const saved = std::cerr.rdbuf(captured.rdbuf());
    {
        CDesktopLedger ledger(blocked.string(), {});
        ledger.Record(FailedAttempt(image, "log.txt"));
    }
    // Put back before captured is destroyed, or std::cerr would be left with a dangling buffer.
    std::cerr.rdbuf(saved);
    const std::string warning = captured.str();
    EXPECT_NE(warning.find("warning: the ledger " + blocked.string() + " could not record this attempt"),
              std::string::npos)
        << warning;
    // One line break means one warning on one line, with nothing else written beside it.
    EXPECT_EQ(std::count(warning.begin(), warning.end(), '\n'), 1) << warning;
}

} // namespace

} // namespace tavisk

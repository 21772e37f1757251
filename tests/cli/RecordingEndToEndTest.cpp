// --record and tavisk-emulator --replay as real processes over loopback: a session recorded,
// then replayed to a second run of the updater; a recording with one request changed; a file
// that exists already; a recording the emulator refuses.
#include "fixtures/TempDir.h"
#include "hid/recording/RecordingReader.h"
#include "sim/EmulatorProcess.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/wait.h>

namespace tavisk {

namespace {

namespace fs = std::filesystem;

constexpr int RUN_WAIT_MS = 120000; // safety bound only

// A program run to its end, its standard error captured.
finished_run RunToEnd(const std::string& program, const std::vector<std::string>& arguments)
{
    // The four-argument function of namespace tavisk, not a call to this one.
    return tavisk::RunToEnd(program, arguments, STDERR_FILENO, RUN_WAIT_MS);
}

// The emulator's exit code once it ended by itself.
int EmulatorEnds(CEmulatorProcess& emulator)
{
    const std::optional<int> status = emulator.Wait(RUN_WAIT_MS);
    // -1 stands for both an emulator still running when the wait ran out and one ended by a
    // signal, so neither passes for an exit code the tests expect.
    return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

std::string ReadText(const fs::path& path)
{
    // Binary, so the bytes come back unchanged. A file that can't be opened reads as empty text.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const fs::path RECORDINGS = TAVISK_RECORDINGS_DIR;

TEST(RecordingEndToEnd, ASessionRecordedIsReplayedExactlyToTheNextRun)
{
    CTempDir dir{"e2e-record"};
    const fs::path image = RECORDINGS / "small.dat";
    const fs::path recorded = dir.Path() / "session.jsonl";
    {
        // Port 0 lets the system pick a free port, which ListeningPort then reports, so tests
        // running side by side don't collide. The block ends this emulator's lifetime before the
        // replaying one starts.
        CEmulatorProcess emulator({"--listen", "127.0.0.1:0"});
        const std::optional<uint16_t> port = emulator.ListeningPort();
        ASSERT_TRUE(port);
        const finished_run run =
            RunToEnd(TAVISK_UPDATE_PATH, {"flash", image.string(), "--device", "tcp:127.0.0.1:" + std::to_string(*port),
                                          "--quiet", "--log", (dir.Path() / "1.txt").string(), "--record",
                                          recorded.string()});
        // Everything below reads this run's recording, so a failed run stops the test here.
        ASSERT_EQ(run.exitCode, 0) << run.output;
    }
    std::string why;
    const std::optional<recording> parsed = ReadRecordingFile(recorded, why);
    ASSERT_TRUE(parsed) << why;
    EXPECT_EQ(parsed->header.program, "tavisk-update");
    EXPECT_EQ(parsed->header.command, "flash");
    ASSERT_TRUE(parsed->header.image);
    EXPECT_EQ(parsed->header.image->size, fs::file_size(image));
    // The recording must close with an End event that carries the outcome; one broken off midway
    // would lack it.
    EXPECT_EQ(parsed->events.back().kind, ERecordedKind::End);
    EXPECT_EQ(parsed->events.back().outcome, "success");

    // The second run gets its answers from the recording. It flashes the same image, since other
    // data would make requests that differ from those recorded.
    CEmulatorProcess replaying({"--listen", "127.0.0.1:0", "--replay", recorded.string(), "--replay-fast"});
    const std::optional<uint16_t> port = replaying.ListeningPort();
    ASSERT_TRUE(port);
    const finished_run replayed =
        RunToEnd(TAVISK_UPDATE_PATH, {"flash", image.string(), "--device", "tcp:127.0.0.1:" + std::to_string(*port),
                                      "--quiet", "--log", (dir.Path() / "2.txt").string()});
    EXPECT_EQ(replayed.exitCode, 0) << replayed.output;
    // Both ends are checked: the updater can succeed by its own account, while the emulator's exit
    // code tells whether the whole recording was followed.
    EXPECT_EQ(EmulatorEnds(replaying), 0) << "the emulator says the recording was not replayed exactly";
}

TEST(RecordingEndToEnd, AChangedRequestIsNamedAndTheEmulatorSaysSo)
{
    CTempDir dir{"e2e-record"};
    // The fixture's request for the flash description with its total_len byte changed.
    std::string text = ReadText(RECORDINGS / "success.jsonl");
    // Finds the first successful write whose frame starts with these two bytes. The match depends
    // on the order of the fields in the fixture's lines.
    const size_t at = text.find("\"event\":\"write\",\"ok\":true,\"frame\":\"05c1");
    ASSERT_NE(at, std::string::npos);
    // Nine is the length of "frame":" with its quotes, so this is the position of the first hex
    // digit.
    const size_t frame = text.find("\"frame\":\"", at) + 9;
    // Each byte is two hex digits, so byte 9 starts 18 digits into the frame, and replacing two
    // digits keeps the frame's length.
    text.replace(frame + 2 * 9, 2, "40");
    const fs::path changed = dir.Path() / "changed.jsonl";
    // The temporary stream closes at the end of the statement, so the emulator finds the file
    // complete.
    std::ofstream(changed, std::ios::binary) << text;

    CEmulatorProcess replaying({"--listen", "127.0.0.1:0", "--replay", changed.string(), "--replay-fast"});
    const std::optional<uint16_t> port = replaying.ListeningPort();
    ASSERT_TRUE(port);
    const finished_run replayed =
        RunToEnd(TAVISK_UPDATE_PATH, {"flash", (RECORDINGS / "small.dat").string(), "--device",
                                      "tcp:127.0.0.1:" + std::to_string(*port), "--quiet", "--log",
                                      (dir.Path() / "1.txt").string()});
    EXPECT_EQ(replayed.exitCode, 6) << "no answer to the flash description: " << replayed.output;
    // The two programs end with different codes: the updater with 6 for the answer it didn't get,
    // the emulator with 3 for the request that didn't match. An exact replay ends with 0.
    EXPECT_EQ(EmulatorEnds(replaying), 3);
}

TEST(RecordingEndToEnd, AnExistingFileIsNeverReplacedAndNothingIsSent)
{
    CTempDir dir{"e2e-record"};
    const fs::path existing = dir.Path() / "taken.jsonl";
    std::ofstream(existing) << "someone's notes\n";
    const fs::path log = dir.Path() / "1.txt";
    // The simulated controller needs no emulator process, so the existing file is the one obstacle
    // in this run.
    const finished_run run = RunToEnd(TAVISK_UPDATE_PATH, {"flash", (RECORDINGS / "small.dat").string(),
                                                               "--simulate", "--log", log.string(), "--record",
                                                               existing.string()});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.output.find("the recording " + existing.string() +
                                   " exists already; a recording never replaces a file"),
              std::string::npos)
        << run.output;
    // The refusal alone is not enough: the file must still hold its old text, which opening it for
    // writing would have cleared.
    EXPECT_EQ(ReadText(existing), "someone's notes\n");
    // The log's absence shows that the recording's file is tried before the log is made.
    EXPECT_FALSE(fs::exists(log)) << "the update began before the recording could be made";
}

TEST(RecordingEndToEnd, InfoRecordsTheImageItLookedAtAndHowItEnded)
{
    CTempDir dir{"e2e-record"};
    const fs::path recorded = dir.Path() / "info.jsonl";
    const finished_run run =
        RunToEnd(TAVISK_UPDATE_PATH, {"info", (RECORDINGS / "small.dat").string(), "--record", recorded.string()});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    std::string why;
    const std::optional<recording> parsed = ReadRecordingFile(recorded, why);
    ASSERT_TRUE(parsed) << why;
    EXPECT_EQ(parsed->header.command, "info");
    // The arguments are kept in the order given, without the program's name in front.
    EXPECT_EQ(parsed->header.arguments,
              (std::vector<std::string>{"info", (RECORDINGS / "small.dat").string(), "--record", recorded.string()}));
    ASSERT_TRUE(parsed->header.image);
    // The fixture's recordings name the same image by its SHA-256.
    std::string fixtureWhy;
    const std::optional<recording> fixture = ReadRecordingFile(RECORDINGS / "success.jsonl", fixtureWhy);
    ASSERT_TRUE(fixture && fixture->header.image) << fixtureWhy;
    // Comparing with the fixture's recording checks the hash against a stored value, without
    // computing it a second time here.
    EXPECT_EQ(parsed->header.image->sha256, fixture->header.image->sha256);
    // No device was named and no traffic recorded, so the End event stands alone.
    ASSERT_EQ(parsed->events.size(), 1u);
    EXPECT_EQ(parsed->events[0].kind, ERecordedKind::End);
    EXPECT_EQ(parsed->events[0].outcome, "success");
}

TEST(RecordingEndToEnd, TheEmulatorRefusesARecordingItCannotReadWithTheLine)
{
    CTempDir dir{"e2e-record"};
    const fs::path bad = dir.Path() / "bad.jsonl";
    // The first 400 bytes of a good recording, then a line whose event is "reboot".
    std::ofstream(bad) << ReadText(RECORDINGS / "success.jsonl").substr(0, 400) << "\n{\"t\":1,\"event\":\"reboot\"}\n";
    // The emulator is expected to end by itself here, so it is run to its end like the updater,
    // and its port is not asked for.
    const finished_run run = RunToEnd(TAVISK_EMULATOR_PATH, {"--listen", "127.0.0.1:0", "--replay", bad.string()});
    EXPECT_EQ(run.exitCode, 2);
    // The message must name the file and a line; the line's number is left open, so the fixture
    // may change.
    EXPECT_NE(run.output.find(bad.string() + ": line "), std::string::npos) << run.output;
}

} // namespace

} // namespace tavisk

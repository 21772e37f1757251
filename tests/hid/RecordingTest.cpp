// The recording of a run's wire: what the recording connection writes as the reports pass, what
// the reader makes of it (a recording cut short, hostile and oversized lines), and the file it
// goes into (never over an existing one, never through a link).
#include "fixtures/TempDir.h"
#include "hid/recording/RecordingConnection.h"
#include "hid/recording/RecordingFile.h"
#include "hid/recording/RecordingReader.h"
#include "protocol/FrameLayout.h"
#include "sim/SimulatedConnection.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace tavisk {

namespace {

namespace fs = std::filesystem;

// Adds no separator of its own, so each line has to bring its newline, and `text` can go to
// ParseRecording as it is. Append always reports success: the tests that use this sink never see a
// refused line.
class CMemorySink : public IRecordingSink {
public:
    bool Append(std::string_view line) override
    {
        text.append(line);
        return true;
    }
    std::string text;
};

std::string Header()
{
    recording_header header;
    header.program = "tavisk-update";
    header.version = "1.0";
    header.command = "flash";
    header.arguments = {"flash", "fw.dat"};
    // 64 times 'a' meets the reader's rule of 64 lower-case hexadecimal digits; the "zz" of a
    // refused case below doesn't.
    header.image = recorded_image{"fw.dat", 4124, std::string(64, 'a')};
    return HeaderLine(header);
}

// The given bytes at the front, zeros behind them. std::copy checks no bounds, so a caller may
// give no more bytes than a report holds.
report_payload Frame(std::initializer_list<uint8_t> bytes)
{
    report_payload frame{};
    std::copy(bytes.begin(), bytes.end(), frame.begin());
    return frame;
}

// One whole event line with its newline: a successful write of an all-zero frame. Only the time
// differs between two of them, so 10 and 20 give lines of equal length, and a different time makes
// a line that can be told from its neighbours.
std::string WriteLineText(uint64_t atUs)
{
    std::string line;
    WriteLine(line, atUs, true, report_payload{});
    return line;
}

// An input report has one byte in front of the payload. It stays zero here and the payload starts
// at index 1; copying to index 0 would shift every byte the connection hands on.
input_report Report(const report_payload& frame)
{
    input_report report{};
    std::copy(frame.begin(), frame.end(), report.begin() + 1);
    return report;
}

// Runs a scripted exchange through the recording connection, then parses the sink's text and
// compares it event by event with what the caller saw. Time moves only on the virtual clock, so
// the expected microseconds are exact.
TEST(RecordingConnection, RecordsEveryReportInOrderWithItsTimeAndWhatTheCallerGot)
{
    CVirtualClock clock;
    clock.Advance(1000); // the recording counts from its start, not from the clock's
    CVirtualController controller;
    // Lets the write of CMD_SAVE_HEAD further down succeed and the read after it fail with
    // LinkFailed, which puts a broken link into the recording.
    controller.AddFault({CMD_SAVE_HEAD, 1, EFaultKind::CloseConnection});
    CSimulatedConnection inner(controller, clock);
    CMemorySink sink;
    sink.Append(Header());
    // The start time passed here is what recorded times are counted from. The description leaves
    // the path empty, yet the parsed Open event is expected to carry SIMULATED_DEVICE_PATH, so the
    // path must be filled in from the connection and not from this callback.
    CRecordingConnection recorded(inner, sink, clock, clock.NowUs(),
                                  [](const std::string&) { return recorded_device{"", 0x1209, 0x3208, "S1", "", "", {5, 1}}; });

    ASSERT_TRUE(recorded.Open());
    const report_payload identify = Frame({5, 8, 0, 0, 0, 2, 0, 0, 0, 2});
    clock.Advance(3);
    // Hands over 17 bytes, fewer than a report's 64, so that the recording has to show the frame
    // filled up with zeros.
    ASSERT_TRUE(recorded.WriteReport(std::span<const uint8_t>(identify).first(17)));
    clock.Advance(5);
    // Shorter than a report on purpose: the caller gets 20 bytes while the recorded frame holds
    // 64, so only the common front can be compared later.
    std::array<uint8_t, 20> got{};
    ASSERT_EQ(recorded.ReadReport(got), EReportRead::Received);
    ASSERT_EQ(recorded.ReadReport(got), EReportRead::TimedOut); // 200 ms on the clock
    // A drop that finds nothing just before a request tells nothing: not written.
    EXPECT_EQ(recorded.DiscardPendingReports(), 0u);
    const report_payload late = Frame({0, 5, 0, 0, 0xC1});
    // Both reports become pending with the next write, not now. Together with the controller's
    // answer to that write they make the three that the drop finds.
    inner.InjectAfterNextRequest(Report(late));
    inner.InjectAfterNextRequest(Report(late));
    ASSERT_TRUE(recorded.WriteReport(identify));
    // Collects what the drop removed, to be compared with the frames the recording lists for the
    // same drop.
    std::vector<report_payload> dropped;
    EXPECT_EQ(recorded.DiscardPendingReports(&dropped), 3u); // the two and the answer
    EXPECT_EQ(dropped.size(), 3u);
    // One that finds nothing before a read is written: a replay must not answer earlier.
    EXPECT_EQ(recorded.DiscardPendingReports(), 0u);
    // The drop took the answer as well, so nothing is left to read and the wait runs out.
    EXPECT_EQ(recorded.ReadReport(got), EReportRead::TimedOut);
    const report_payload closing = Frame({5, CMD_SAVE_HEAD});
    ASSERT_TRUE(recorded.WriteReport(closing));
    EXPECT_EQ(recorded.ReadReport(got), EReportRead::LinkFailed);
    recorded.End(11, "connection-lost");

    std::string why;
    const std::optional<recording> parsed = ParseRecording(sink.text, why);
    ASSERT_TRUE(parsed) << why << "\n" << sink.text;
    const std::vector<recorded_event>& events = parsed->events;
    // Eleven events for twelve calls: the empty drop before the second write is missing, the empty
    // one before a read is there. Whether an empty drop is recorded thus depends on the call that
    // follows it.
    const std::vector<ERecordedKind> kinds = {
        ERecordedKind::Open,    ERecordedKind::Write, ERecordedKind::Read,  ERecordedKind::Read,
        ERecordedKind::Write,   ERecordedKind::Discard, ERecordedKind::Discard, ERecordedKind::Read,
        ERecordedKind::Write,   ERecordedKind::Read,  ERecordedKind::End};
    // Must stop the test when it fails, as the checks below index `events` up to 10.
    ASSERT_EQ(events.size(), kinds.size()) << sink.text;
    for (size_t i = 0; i < kinds.size(); ++i)
        EXPECT_EQ(events[i].kind, kinds[i]) << "line " << events[i].line;
    ASSERT_TRUE(events[0].device);
    EXPECT_EQ(events[0].device->path, SIMULATED_DEVICE_PATH);
    EXPECT_EQ(events[0].device->vendorId, 0x1209);
    EXPECT_EQ(events[0].device->reportDescriptor, (std::vector<uint8_t>{5, 1}));
    // The write as it went on the wire: zeros behind the 17 bytes the caller gave.
    report_payload shortSend{};
    std::copy_n(identify.begin(), 17, shortSend.begin());
    EXPECT_EQ(events[1].frame, shortSend);
    // The clock stood at 1000 ms at the start and at 1003 ms for this write: 3 ms, or 3000 us.
    EXPECT_EQ(events[1].atUs, 3000u);
    EXPECT_EQ(events[2].read, EReportRead::Received);
    EXPECT_EQ(events[2].atUs, 8000u);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), events[2].frame.begin())) << "the caller got the recorded bytes";
    EXPECT_EQ(events[3].read, EReportRead::TimedOut);
    // The read began at 8 ms and waited 200 ms. The event carries the time at which the read
    // ended, 208000 us, and the wait on its own.
    EXPECT_EQ(events[3].atUs, 208000u);
    EXPECT_EQ(events[3].waitedUs, 200000u);
    EXPECT_EQ(events[5].count, 3u);
    ASSERT_EQ(events[5].frames.size(), 3u);
    EXPECT_EQ(events[5].frames[0], late);
    EXPECT_EQ(events[5].frames, dropped);
    EXPECT_EQ(events[6].count, 0u);
    EXPECT_EQ(events[7].read, EReportRead::TimedOut);
    EXPECT_EQ(events[9].read, EReportRead::LinkFailed);
    EXPECT_EQ(events[10].exitCode, 11);
    EXPECT_EQ(events[10].outcome, "connection-lost");
}

// Cuts one recording at chosen bytes. A last line that is whole counts even without its newline; a
// partial one is dropped and sets `cutShort`, and the lines before it are kept.
TEST(RecordingReader, ARecordingCutShortIsReadUpToItsLastWholeLine)
{
    const std::string whole = Header() + WriteLineText(10) + WriteLineText(20);
    struct cut_case {
        const char* name;
        size_t keep; // bytes of `whole` kept
        size_t events;
        bool cutShort;
    };
    // The offset at which the second event line starts. Keeping exactly this many bytes ends the
    // text behind a newline, which can't be told from a finished recording of one event; one byte
    // more leaves a lone brace, and that is a cut.
    const size_t secondLine = Header().size() + WriteLineText(10).size();
    const cut_case cases[] = {
        {"whole", whole.size(), 2, false},
        {"no newline after the last line", whole.size() - 1, 2, false},
        {"inside the last line", secondLine + 40, 1, true},
        {"one byte into the last line", secondLine + 1, 1, true},
        {"right after a newline", secondLine, 1, false},
    };
    for (const cut_case& c : cases) {
        std::string why;
        const std::optional<recording> parsed = ParseRecording(whole.substr(0, c.keep), why);
        ASSERT_TRUE(parsed) << c.name << ": " << why;
        EXPECT_EQ(parsed->events.size(), c.events) << c.name;
        EXPECT_EQ(parsed->cutShort, c.cutShort) << c.name;
    }
    // A cut inside the header is not forgiven like one inside an event: with no whole header line
    // there is no recording, and the message is the same as for an empty text.
    std::string why;
    EXPECT_FALSE(ParseRecording(Header().substr(0, 30), why));
    EXPECT_EQ(why, "the recording is empty: it has no header line");
}

// Compares the whole message, so the line number and the order in which the reader checks things
// are part of what is tested: a text with several faults must keep naming the same one.
TEST(RecordingReader, RefusesWhatIsNotARecordingWithWhereAndWhy)
{
    // A valid frame of 64 zero bytes, so that the cases using it fail for their own fault and not
    // for the frame.
    const std::string frame(128, '0');
    struct hostile_case {
        const char* name;
        std::string text;
        const char* message;
    };
    // Sizes are chosen to cross one limit and stay under the others. The 5000-byte text passes
    // 4096 but its line stays below 65536; the 50000 open brackets also fit in a line, so the
    // depth is refused and not the length; 70000 bytes exceed the line limit itself. Times may not
    // fall, hence 9 then 8, and 257 is one above the largest count.
    const hostile_case cases[] = {
        {"not JSON", "hello\n", "line 1: not a JSON object on one line"},
        {"another kind of file", "{\"recording\":\"something else\",\"format\":1}\n",
         "line 1: the first line is not the header of a recording made by tavisk-update"},
        {"a format from the future",
         "{\"recording\":\"tavisk wire recording\",\"format\":2}\n",
         "line 1: the recording has format 2; this program reads format 1"},
        {"a header field of the wrong type",
         "{\"recording\":\"tavisk wire recording\",\"format\":1,\"program\":7}\n", "line 1: 'program' must be a text"},
        {"a terminal escape in the header",
         "{\"recording\":\"tavisk wire recording\",\"format\":1,\"program\":\"\\u001b[2J\",\"version\":\"1\","
         "\"startedAt\":\"\",\"command\":\"flash\",\"arguments\":[]}\n",
         "line 1: 'program' contains a control character"},
        {"a header text too long",
         "{\"recording\":\"tavisk wire recording\",\"format\":1,\"program\":\"" + std::string(5000, 'x') +
             "\",\"version\":\"1\",\"startedAt\":\"\",\"command\":\"flash\",\"arguments\":[]}\n",
         "line 1: 'program' is longer than 4096 bytes"},
        {"arguments that are not texts",
         "{\"recording\":\"tavisk wire recording\",\"format\":1,\"program\":\"p\",\"version\":\"1\","
         "\"startedAt\":\"\",\"command\":\"flash\",\"arguments\":[1]}\n",
         "line 1: 'arguments' must be a list of texts"},
        {"a bad image hash",
         "{\"recording\":\"tavisk wire recording\",\"format\":1,\"program\":\"p\",\"version\":\"1\","
         "\"startedAt\":\"\",\"command\":\"flash\",\"arguments\":[],\"image\":{\"path\":\"a\",\"size\":1,"
         "\"sha256\":\"zz\"}}\n",
         "line 1: 'sha256' must be 64 lower-case hexadecimal digits"},
        {"nesting deeper than the format's",
         "{\"recording\":\"tavisk wire recording\",\"format\":1,\"x\":" + std::string(100000 / 2, '[') + "\n",
         "line 1: nested deeper than a recording's lines are"},
        {"an oversized line", Header() + "{\"t\":1,\"event\":\"write\",\"pad\":\"" + std::string(70000, 'x') + "\"}\n",
         "line 2: longer than 65536 bytes"},
        {"a frame too short", Header() + "{\"t\":1,\"event\":\"write\",\"ok\":true,\"frame\":\"0500\"}\n",
         "line 2: 'frame' must be 128 lower-case hexadecimal digits (the 64 bytes of a report)"},
        {"a frame with upper case", Header() + "{\"t\":1,\"event\":\"write\",\"ok\":true,\"frame\":\"" +
                                        std::string(128, 'A') + "\"}\n",
         "line 2: 'frame' must be 128 lower-case hexadecimal digits (the 64 bytes of a report)"},
        {"a negative time", Header() + "{\"t\":-1,\"event\":\"write\",\"ok\":true,\"frame\":\"" + frame + "\"}\n",
         "line 2: 't' must be a whole number from 0 to 9007199254740992"},
        {"time going backwards",
         Header() + "{\"t\":9,\"event\":\"timeout\",\"ms\":200}\n{\"t\":8,\"event\":\"timeout\",\"ms\":200}\n",
         "line 3: its time 8 us is earlier than the line before"},
        {"an unknown event", Header() + "{\"t\":1,\"event\":\"format-disk\"}\n", "line 2: unknown event 'format-disk'"},
        {"a read result it does not know",
         Header() + "{\"t\":1,\"event\":\"read\",\"result\":\"maybe\",\"waited\":0}\n",
         "line 2: 'result' must be received, timed-out or link-failed"},
        {"more dropped frames than counted",
         Header() + "{\"t\":1,\"event\":\"discard\",\"count\":0,\"frames\":[\"" + frame + "\"]}\n",
         "line 2: 'frames' must be a list of at most 'count' reports"},
        {"a drop beyond what any connection drops", Header() + "{\"t\":1,\"event\":\"discard\",\"count\":257}\n",
         "line 2: 'count' must be a whole number from 0 to 256"},
        {"a second header", Header() + Header(), "line 2: the line has no 'event'"},
        {"nothing at all", "", "the recording is empty: it has no header line"},
    };
    for (const hostile_case& c : cases) {
        // Fresh for each case, so a message left by the case before can't pass for this one.
        std::string why;
        EXPECT_FALSE(ParseRecording(c.text, why)) << c.name;
        EXPECT_EQ(why, c.message) << c.name;
    }
}

// The same limit, reached through ReadRecordingFile, which puts the path in front of the message.
// The big line has no newline, but it must be refused for its length and not dropped as a last
// line cut short.
TEST(RecordingReader, RefusesAnOversizedLineOfAFileByItsNumber)
{
    CTempDir dir{"recording"};
    const fs::path path = dir.Path() / "big.jsonl";
    {
        // The inner block closes the stream, which writes out its buffer before the file is read
        // back.
        std::ofstream out(path, std::ios::binary);
        // 8 MiB is 128 times the line limit of 65536 bytes.
        out << Header() << std::string(8 * 1024 * 1024, '{');
    }
    std::string why;
    EXPECT_FALSE(ReadRecordingFile(path, why));
    EXPECT_EQ(why, path.string() + ": line 2: longer than 65536 bytes");
}

// Create must make the file itself or fail: an existing file, a link of either kind and a missing
// parent folder are all refused.
TEST(RecordingFile, IsCreatedNewNeverOverAFileNorThroughALink)
{
    CTempDir dir{"recording"};
    const fs::path existing = dir.Path() / "existing.jsonl";
    // The unnamed stream is closed at the end of this statement, so the text is on disk before the
    // cases run.
    std::ofstream(existing) << "keep me";
    const fs::path link = dir.Path() / "link.jsonl";
    fs::create_symlink(existing, link);
    const fs::path dangling = dir.Path() / "dangling.jsonl";
    // The harder of the two links: a check that follows it finds no file, and an open that follows
    // it would create nowhere.jsonl. The last check of the test looks for that target.
    fs::create_symlink(dir.Path() / "nowhere.jsonl", dangling);
    struct create_case {
        const char* name;
        fs::path path;
        bool created;
    };
    const create_case cases[] = {
        {"a new file", dir.Path() / "new.jsonl", true},
        {"an existing file", existing, false},
        {"a link to an existing file", link, false},
        {"a link to no file", dangling, false},
        {"a folder that does not exist", dir.Path() / "missing" / "new.jsonl", false},
    };
    for (const create_case& c : cases) {
        // A new object for each case, so no open file or failure is carried from one to the next.
        CRecordingFile file;
        EXPECT_EQ(file.Create(c.path), c.created) << c.name;
        if (c.created) {
            EXPECT_TRUE(file.Append("{}\n")) << c.name;
        }
    }
    // Create's answer alone doesn't show that the old content survived; an open that truncates and
    // then fails would be seen here.
    std::ifstream in(existing);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), "keep me");
    EXPECT_FALSE(fs::exists(dir.Path() / "nowhere.jsonl")) << "a link's target is never created";
}

// The order of calls is Create, a first line appended directly, WriteInBackground, further lines,
// then Close. The line from before the switch has to stay in front of those written after it.
TEST(RecordingFile, WrittenInTheBackgroundHoldsEveryLineInOrderOnceClosed)
{
    CTempDir dir{"recording"};
    const fs::path path = dir.Path() / "background.jsonl";
    CRecordingFile file;
    ASSERT_TRUE(file.Create(path));
    ASSERT_TRUE(file.Append("header\n"));
    file.WriteInBackground();
    std::string expected = "header\n";
    // Every line holds a frame of 128 digits, so 20000 of them come to more than 2.5 MB, and each
    // has its own time: a lost, doubled or swapped line changes the text.
    for (int i = 0; i < 20000; ++i) {
        const std::string line = WriteLineText(static_cast<uint64_t>(i));
        ASSERT_TRUE(file.Append(line));
        expected += line;
    }
    // The file may be read only after this, since lines accepted by Append can still be waiting
    // for the background writer.
    file.Close();
    EXPECT_FALSE(file.Failed());
    std::ifstream in(path, std::ios::binary);
    const std::string written{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(written.size(), expected.size());
    // Compared as a bool because EXPECT_EQ would print both texts, megabytes of them, on a
    // mismatch. The size check before it already tells a lost line from a swapped one.
    EXPECT_TRUE(written == expected) << "lines lost or out of order";
}

} // namespace

} // namespace tavisk

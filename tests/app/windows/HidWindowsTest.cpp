// CHid on Windows. With no controller attached (the case on every build machine) the search
// finds nothing; the report operations are shown against a named pipe in message mode, which
// like a HID interface moves whole reports and accepts one write and one overlapped read handle.
// A pipe whose buffer is full stands for a device that takes no more output reports.
#include "hid/windows/HidWindows.h"
#include "hid/windows/UniqueHandle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <optional>
#include <string>
#include <vector>

namespace tavisk {

namespace {

constexpr uint32_t SHORT_TIMEOUT_MS = 50;

// A stand-in for the controller's interface: one pipe instance for each of the two handles
// CHid opens. The test does not know which handle reached which instance, so reports go out on
// both and come in from whichever has one.
class CPipeDevice {
public:
    // `instances`: how many handles may be opened on it; `bufferBytes`: what it holds unread.
    explicit CPipeDevice(DWORD instances = 2, DWORD bufferBytes = 4096) : m_InstanceCount(instances < 2 ? instances : 2)
    {
        static std::atomic<int> counter{0};
        m_Name = L"\\\\.\\pipe\\tavisk-hid-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                 std::to_wstring(counter++);
        for (DWORD i = 0; i < m_InstanceCount; ++i)
            m_Instances[i].Reset(CreateNamedPipeW(m_Name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                                  PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, instances,
                                                  bufferBytes, bufferBytes, 0, nullptr));
    }
    CPipeDevice(const CPipeDevice&) = delete;
    CPipeDevice& operator=(const CPipeDevice&) = delete;

    const std::wstring& Name() const { return m_Name; }
    bool Created() const
    {
        return std::all_of(m_Instances.begin(), m_Instances.begin() + m_InstanceCount,
                           [](const CUniqueFileHandle& instance) { return instance.IsValid(); });
    }

    void Close()
    {
        for (CUniqueFileHandle& instance : m_Instances)
            instance.Reset();
    }

    // The controller sends one input report.
    void SendReport(const std::array<uint8_t, REPORT_LENGTH>& report)
    {
        SendBytes(std::vector<uint8_t>(report.begin(), report.end()));
    }
    void SendBytes(std::vector<uint8_t> bytes)
    {
        for (const CUniqueFileHandle& instance : m_Instances)
            if (instance)
                Transfer(instance.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), true);
    }

    // Takes every output report written so far; how many there were.
    size_t DrainReports()
    {
        size_t count = 0;
        while (!ReceiveReport().empty())
            ++count;
        return count;
    }

    // The next output report the connection wrote; empty when none is waiting.
    std::vector<uint8_t> ReceiveReport()
    {
        for (const CUniqueFileHandle& instance : m_Instances) {
            if (!instance)
                continue;
            DWORD available = 0;
            if (!PeekNamedPipe(instance.Get(), nullptr, 0, nullptr, &available, nullptr) || available == 0)
                continue;
            std::vector<uint8_t> bytes(available);
            const DWORD got = Transfer(instance.Get(), bytes.data(), available, false);
            bytes.resize(got);
            return bytes;
        }
        return {};
    }

private:
    static DWORD Transfer(HANDLE instance, uint8_t* bytes, DWORD length, bool write)
    {
        const CUniqueWaitableHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        OVERLAPPED overlapped{};
        overlapped.hEvent = event.Get();
        DWORD done = 0;
        const BOOL started = write ? WriteFile(instance, bytes, length, nullptr, &overlapped)
                                   : ReadFile(instance, bytes, length, nullptr, &overlapped);
        if (started || GetLastError() == ERROR_IO_PENDING)
            GetOverlappedResult(instance, &overlapped, &done, TRUE);
        return done;
    }

    DWORD m_InstanceCount;
    std::wstring m_Name;
    std::array<CUniqueFileHandle, 2> m_Instances;
};

std::array<uint8_t, REPORT_LENGTH> InputReport(uint8_t seed)
{
    std::array<uint8_t, REPORT_LENGTH> report{};
    for (size_t i = 1; i < report.size(); ++i)
        report[i] = static_cast<uint8_t>(seed + i);
    return report;
}

TEST(HidWindows, WithNoControllerNothingIsFoundOrOpened)
{
    CHid hid;
    EXPECT_FALSE(hid.NotifyRegistered());
    EXPECT_FALSE(hid.CheckPresent());
    // The registration is attempted on the first presence check, found or not.
    EXPECT_TRUE(hid.NotifyRegistered());
    EXPECT_EQ(hid.DevicePath(), "");
    EXPECT_EQ(hid.Timeout(), 10u) << "the time-out before the connection is opened";
    EXPECT_FALSE(hid.Open());

    std::array<uint8_t, 64> data;
    data.fill(0xEE);
    EXPECT_EQ(hid.ReadReport({data.data(), 64}), EReportRead::LinkFailed);
    EXPECT_EQ(data[0], 0xEE);
    EXPECT_FALSE(hid.WriteReport({data.data(), 64}));
    EXPECT_FALSE(hid.WriteReport({data.data(), 17}));
}

class HidOverPipe : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(device.Created());
        ASSERT_TRUE(hid.Open());
        EXPECT_EQ(hid.Timeout(), 200u) << "the read time-out once open";
        hid.SetTimeout(SHORT_TIMEOUT_MS);
    }

    CPipeDevice device;
    CHid hid{device.Name()};
};

struct read_case {
    const char* name;
    bool reportSent;
    uint8_t length;
    EReportRead result;
    size_t copied;
};

class HidReads : public HidOverPipe, public ::testing::WithParamInterface<read_case> {};

TEST_P(HidReads, CopyOnlyWhatWasAskedOfAReportThatCame)
{
    const read_case& c = GetParam();
    const std::array<uint8_t, REPORT_LENGTH> report = InputReport(0x40);
    if (c.reportSent)
        device.SendReport(report);
    std::array<uint8_t, 64> data;
    data.fill(0xEE);

    EXPECT_EQ(hid.ReadReport({data.data(), c.length}), c.result);

    for (size_t i = 0; i < data.size(); ++i)
        EXPECT_EQ(data[i], i < c.copied ? report[i + 1] : 0xEE) << "byte " << i;
}

INSTANTIATE_TEST_SUITE_P(Cases, HidReads,
                         ::testing::Values(read_case{"WholePayload", true, 64, EReportRead::Received, 64},
                                           read_case{"FirstFiveBytes", true, 5, EReportRead::Received, 5},
                                           read_case{"LengthZeroCopiesNothing", true, 0, EReportRead::Received, 0},
                                           read_case{"NothingCameTimesOut", false, 64, EReportRead::TimedOut, 0}),
                         [](const ::testing::TestParamInfo<read_case>& row) { return std::string(row.param.name); });

struct foreign_report_case {
    const char* name;
    std::vector<uint8_t> bytes;
};

class HidForeignReports : public HidOverPipe, public ::testing::WithParamInterface<foreign_report_case> {};

TEST_P(HidForeignReports, AreNoAnswerAndLeaveTheNextReportIntact)
{
    device.SendBytes(GetParam().bytes);
    std::array<uint8_t, 64> data;
    data.fill(0xEE);
    EXPECT_EQ(hid.ReadReport({data.data(), 64}), EReportRead::TimedOut);
    EXPECT_TRUE(std::all_of(data.begin(), data.end(), [](uint8_t b) { return b == 0xEE; })) << "data was touched";

    const std::array<uint8_t, REPORT_LENGTH> report = InputReport(0x30);
    device.SendReport(report);
    ASSERT_EQ(hid.ReadReport({data.data(), 64}), EReportRead::Received);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), report.begin() + 1));
}

std::vector<uint8_t> NumberedReport(uint8_t reportId)
{
    std::array<uint8_t, REPORT_LENGTH> report = InputReport(0x50);
    report[0] = reportId;
    return std::vector<uint8_t>(report.begin(), report.end());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HidForeignReports,
    ::testing::Values(foreign_report_case{"ShortReport", std::vector<uint8_t>(10, 0)},
                      foreign_report_case{"OneByteShort", std::vector<uint8_t>(REPORT_LENGTH - 1, 0)},
                      foreign_report_case{"AnotherReportId", NumberedReport(2)},
                      foreign_report_case{"ReportId255", NumberedReport(0xFF)}),
    [](const ::testing::TestParamInfo<foreign_report_case>& row) { return std::string(row.param.name); });

TEST_F(HidOverPipe, ACancelledReadNeitherTakesNorSpoilsTheNextReport)
{
    std::array<uint8_t, 64> data{};
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(hid.ReadReport({data.data(), 64}), EReportRead::TimedOut);
    const std::array<uint8_t, REPORT_LENGTH> report = InputReport(0x10);
    device.SendReport(report);
    ASSERT_EQ(hid.ReadReport({data.data(), 64}), EReportRead::Received);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), report.begin() + 1));
}

TEST_F(HidOverPipe, AReportWithAnotherNumberIsSkippedWithinTheTimeOut)
{
    std::array<uint8_t, REPORT_LENGTH> numbered = InputReport(0x20);
    numbered[0] = 1;
    const std::array<uint8_t, REPORT_LENGTH> answer = InputReport(0x30);
    device.SendReport(numbered);
    device.SendReport(answer);
    std::array<uint8_t, 64> data{};
    ASSERT_EQ(hid.ReadReport({data.data(), 64}), EReportRead::Received);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), answer.begin() + 1));

    device.SendReport(numbered);
    data.fill(0xEE);
    EXPECT_EQ(hid.ReadReport({data.data(), 64}), EReportRead::TimedOut) << "a numbered report alone is no answer";
    EXPECT_EQ(data[0], 0xEE);
}

TEST_F(HidOverPipe, BothWritesSendWholeReportsWithZerosBehindTheData)
{
    std::array<uint8_t, 64> frame;
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = static_cast<uint8_t>(0x80 + i);

    ASSERT_TRUE(hid.WriteReport({frame.data(), 64}));
    std::vector<uint8_t> full = device.ReceiveReport();
    ASSERT_EQ(full.size(), REPORT_LENGTH);
    EXPECT_EQ(full[0], 0);
    EXPECT_TRUE(std::equal(frame.begin(), frame.end(), full.begin() + 1));

    // A short send right after a long one leaves nothing of the long one behind.
    ASSERT_TRUE(hid.WriteReport({frame.data(), 63}));
    device.ReceiveReport();
    ASSERT_TRUE(hid.WriteReport({frame.data(), 17}));
    std::vector<uint8_t> shortSend = device.ReceiveReport();
    ASSERT_EQ(shortSend.size(), REPORT_LENGTH);
    EXPECT_EQ(shortSend[0], 0);
    EXPECT_TRUE(std::equal(frame.begin(), frame.begin() + 17, shortSend.begin() + 1));
    EXPECT_TRUE(std::all_of(shortSend.begin() + 18, shortSend.end(), [](uint8_t b) { return b == 0; }));
}

TEST_F(HidOverPipe, WritesAreBoundedByDefault)
{
    EXPECT_EQ(hid.WriteTimeout(), HID_WRITE_TIMEOUT_MS);
}

TEST(HidWrites, AWriteTheDeviceNeverTakesFailsAtItsBoundAndLaterWritesStillGoOut)
{
    // A small buffer that nobody empties: writes go through until it is full, then one hangs.
    CPipeDevice device(2, 256);
    ASSERT_TRUE(device.Created());
    CHid hid{device.Name()};
    ASSERT_TRUE(hid.Open());
    hid.SetWriteTimeout(20);
    std::array<uint8_t, 64> frame{};
    frame[0] = 0x5A;

    size_t accepted = 0;
    bool failed = false;
    for (int i = 0; i < 500 && !failed; ++i) {
        if (hid.WriteReport({frame.data(), 64}))
            ++accepted;
        else
            failed = true;
    }
    ASSERT_TRUE(failed) << "a write into a full device never failed";
    EXPECT_GT(accepted, 0u) << "writes failed before the device was full";

    // The cancelled write is over: once the device takes reports again, writes go out whole.
    EXPECT_GE(device.DrainReports(), accepted);
    ASSERT_TRUE(hid.WriteReport({frame.data(), 64}));
    const std::vector<uint8_t> report = device.ReceiveReport();
    ASSERT_EQ(report.size(), REPORT_LENGTH);
    EXPECT_EQ(report[1], 0x5A);
}

TEST(HidOpen, AReadHandleThatFailsToOpenClosesTheWriteHandleToo)
{
    // One pipe instance: the write handle takes it, the read handle finds none.
    CPipeDevice device(1);
    ASSERT_TRUE(device.Created());
    CHid hid{device.Name()};

    EXPECT_FALSE(hid.Open());
    EXPECT_FALSE(hid.IsOpen());
    std::array<uint8_t, 64> frame{};
    EXPECT_FALSE(hid.WriteReport({frame.data(), 64}));
    EXPECT_FALSE(hid.WriteReport({frame.data(), 17}));
    EXPECT_TRUE(device.ReceiveReport().empty()) << "a write went out on half a connection";
}

TEST_F(HidOverPipe, APresenceCheckThatFindsNoControllerLetsGoOfTheHandles)
{
    // No controller is attached here, so the check sees a removed one.
    ASSERT_TRUE(hid.IsOpen());
    EXPECT_FALSE(hid.CheckPresent());
    EXPECT_FALSE(hid.IsOpen());

    std::array<uint8_t, 64> data;
    data.fill(0xEE);
    EXPECT_EQ(hid.ReadReport({data.data(), 64}), EReportRead::LinkFailed);
    EXPECT_FALSE(hid.WriteReport({data.data(), 64}));
    EXPECT_TRUE(device.ReceiveReport().empty());
    EXPECT_EQ(data[0], 0xEE);
}

// A removal was asked for while the dialog is idle: both handles go, and a later Open takes the
// controller up again. The handle's notification stays, so that a veto of the removal is still
// heard; only the completed removal lets go of it.
TEST_F(HidOverPipe, ReleaseLetsGoOfBothHandlesUntilTheNextOpen)
{
    ASSERT_TRUE(hid.IsOpen());
    const bool notified = hid.HasHandleNotification();
    hid.Release();
    EXPECT_FALSE(hid.IsOpen());
    EXPECT_EQ(hid.HasHandleNotification(), notified) << "kept through the query";
    hid.ForgetHandleNotification();
    EXPECT_FALSE(hid.HasHandleNotification());
    std::array<uint8_t, 64> data{};
    EXPECT_EQ(hid.ReadReport({data.data(), 64}), EReportRead::LinkFailed);
    EXPECT_FALSE(hid.WriteReport({data.data(), 64}));
}

TEST_F(HidOverPipe, AReadOnALinkThatBrokeAnswersClosed)
{
    device.Close();
    std::array<uint8_t, 64> data;
    data.fill(0xEE);
    EXPECT_EQ(hid.ReadReport({data.data(), 64}), EReportRead::LinkFailed);
    EXPECT_EQ(data[0], 0xEE);
    EXPECT_FALSE(hid.WriteReport({data.data(), 64}));
}

// One controller, one updater: a second connection to the same controller (a second dialog, or
// a second process: the object is the system's) is told it is busy and opens nothing, until the
// first lets go. A plain file stands in for the interface: it opens as often as asked, as a HID
// interface shared for reading and writing does.
TEST(HidOpen, ASecondConnectionToAHeldControllerIsBusyUntilTheFirstLetsGo)
{
    wchar_t folder[MAX_PATH];
    ASSERT_NE(GetTempPathW(MAX_PATH, folder), 0u);
    const std::wstring path = std::wstring(folder) + L"tavisk-held-controller-" + std::to_wstring(GetCurrentProcessId());
    ASSERT_TRUE(CUniqueFileHandle(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr))
                    .IsValid());
    struct remover {
        const std::wstring& path;
        ~remover() { DeleteFileW(path.c_str()); }
    } removeAtEnd{path};

    std::optional<CHid> first(std::in_place, path);
    ASSERT_TRUE(first->Open());
    EXPECT_FALSE(first->ControllerBusy());

    CHid second{path};
    EXPECT_FALSE(second.Open()) << "a second connection opened a held controller";
    EXPECT_TRUE(second.ControllerBusy());
    EXPECT_FALSE(second.IsOpen());

    EXPECT_TRUE(first->Open()) << "the holder opens again";
    first->Release();
    EXPECT_TRUE(second.Open()) << "free once the first let go";
    EXPECT_FALSE(second.ControllerBusy());

    CHid third{path};
    EXPECT_FALSE(third.Open());
    second.Release();
    first.reset();
    EXPECT_TRUE(third.Open());
}

TEST_F(HidOverPipe, GoneDeviceFailsToOpenAndKeepsItsPath)
{
    const std::string path = hid.DevicePath();
    device.Close();
    EXPECT_FALSE(hid.Open());
    EXPECT_EQ(hid.DevicePath(), path);
    std::array<uint8_t, 64> data{};
    EXPECT_EQ(hid.ReadReport({data.data(), 64}), EReportRead::LinkFailed);
}

} // namespace

} // namespace tavisk

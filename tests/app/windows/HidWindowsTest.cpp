// CHid on Windows. With no controller attached (the case on every build machine) the search
// finds nothing; the report operations are shown against a named pipe in message mode, which
// like a HID interface moves whole reports and accepts one write and one overlapped read handle.
#include "hid/HidWindows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <string>
#include <vector>

namespace {

constexpr uint32_t SHORT_TIMEOUT_MS = 50;

// A stand-in for the controller's interface: one pipe instance for each of the two handles
// CHid opens. The test does not know which handle reached which instance, so reports go out on
// both and come in from whichever has one.
class CPipeDevice {
public:
    CPipeDevice()
    {
        static std::atomic<int> counter{0};
        m_Name = L"\\\\.\\pipe\\tavisk-hid-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                 std::to_wstring(counter++);
        for (HANDLE& instance : m_Instances)
            instance = CreateNamedPipeW(m_Name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                        PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 2, 4096, 4096, 0,
                                        nullptr);
    }
    ~CPipeDevice() { Close(); }
    CPipeDevice(const CPipeDevice&) = delete;
    CPipeDevice& operator=(const CPipeDevice&) = delete;

    const std::wstring& Name() const { return m_Name; }
    bool Created() const { return m_Instances[0] != INVALID_HANDLE_VALUE && m_Instances[1] != INVALID_HANDLE_VALUE; }

    void Close()
    {
        for (HANDLE& instance : m_Instances)
            if (instance != INVALID_HANDLE_VALUE) {
                CloseHandle(instance);
                instance = INVALID_HANDLE_VALUE;
            }
    }

    // The controller sends one input report.
    void SendReport(const std::array<uint8_t, REPORT_LENGTH>& report)
    {
        for (HANDLE instance : m_Instances)
            Transfer(instance, const_cast<uint8_t*>(report.data()), REPORT_LENGTH, true);
    }

    // The next output report the connection wrote; empty when none is waiting.
    std::vector<uint8_t> ReceiveReport()
    {
        for (HANDLE instance : m_Instances) {
            DWORD available = 0;
            if (!PeekNamedPipe(instance, nullptr, 0, nullptr, &available, nullptr) || available == 0)
                continue;
            std::vector<uint8_t> bytes(available);
            const DWORD got = Transfer(instance, bytes.data(), available, false);
            bytes.resize(got);
            return bytes;
        }
        return {};
    }

private:
    static DWORD Transfer(HANDLE instance, uint8_t* bytes, DWORD length, bool write)
    {
        OVERLAPPED overlapped{};
        overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        DWORD done = 0;
        const BOOL started = write ? WriteFile(instance, bytes, length, nullptr, &overlapped)
                                   : ReadFile(instance, bytes, length, nullptr, &overlapped);
        if (started || GetLastError() == ERROR_IO_PENDING)
            GetOverlappedResult(instance, &overlapped, &done, TRUE);
        CloseHandle(overlapped.hEvent);
        return done;
    }

    std::wstring m_Name;
    HANDLE m_Instances[2] = {INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE};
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
    EXPECT_EQ(hid.Timeout(), CONNECTION_INITIAL_TIMEOUT_MS);
    EXPECT_FALSE(hid.Open());

    std::array<uint8_t, 64> data;
    data.fill(0xEE);
    EXPECT_EQ(hid.ReadReport(data.data(), 64), REPORT_READ_CLOSED);
    EXPECT_EQ(data[0], 0xEE);
    EXPECT_FALSE(hid.WriteReport(data.data(), 0, 64));
    EXPECT_FALSE(hid.WriteSharedReport(data.data(), 17));
}

class HidOverPipe : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(device.Created());
        ASSERT_TRUE(hid.Open());
        EXPECT_EQ(hid.Timeout(), CONNECTION_OPEN_TIMEOUT_MS);
        hid.SetTimeout(SHORT_TIMEOUT_MS);
    }

    CPipeDevice device;
    CHid hid{device.Name()};
};

struct read_case {
    const char* name;
    bool reportSent;
    uint8_t length;
    uint32_t result;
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

    EXPECT_EQ(hid.ReadReport(data.data(), c.length), c.result);

    for (size_t i = 0; i < data.size(); ++i)
        EXPECT_EQ(data[i], i < c.copied ? report[i + 1] : 0xEE) << "byte " << i;
}

INSTANTIATE_TEST_SUITE_P(Cases, HidReads,
                         ::testing::Values(read_case{"WholePayload", true, 64, REPORT_READ_OK, 64},
                                           read_case{"FirstFiveBytes", true, 5, REPORT_READ_OK, 5},
                                           read_case{"LengthZeroCopiesNothing", true, 0, REPORT_READ_OK, 0},
                                           read_case{"NothingCameTimesOut", false, 64, REPORT_READ_TIMEOUT, 0}),
                         [](const ::testing::TestParamInfo<read_case>& row) { return std::string(row.param.name); });

TEST_F(HidOverPipe, ACancelledReadNeitherTakesNorSpoilsTheNextReport)
{
    std::array<uint8_t, 64> data{};
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(hid.ReadReport(data.data(), 64), REPORT_READ_TIMEOUT);
    const std::array<uint8_t, REPORT_LENGTH> report = InputReport(0x10);
    device.SendReport(report);
    ASSERT_EQ(hid.ReadReport(data.data(), 64), REPORT_READ_OK);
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
    ASSERT_EQ(hid.ReadReport(data.data(), 64), REPORT_READ_OK);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), answer.begin() + 1));

    device.SendReport(numbered);
    data.fill(0xEE);
    EXPECT_EQ(hid.ReadReport(data.data(), 64), REPORT_READ_TIMEOUT) << "a numbered report alone is no answer";
    EXPECT_EQ(data[0], 0xEE);
}

TEST_F(HidOverPipe, BothWritesSendWholeReportsWithZerosBehindTheData)
{
    std::array<uint8_t, 64> frame;
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = static_cast<uint8_t>(0x80 + i);

    ASSERT_TRUE(hid.WriteReport(frame.data(), 0, 64));
    std::vector<uint8_t> full = device.ReceiveReport();
    ASSERT_EQ(full.size(), REPORT_LENGTH);
    EXPECT_EQ(full[0], 0);
    EXPECT_TRUE(std::equal(frame.begin(), frame.end(), full.begin() + 1));

    // A short send right after a long one leaves nothing of the long one behind.
    ASSERT_TRUE(hid.WriteSharedReport(frame.data(), 63));
    device.ReceiveReport();
    ASSERT_TRUE(hid.WriteSharedReport(frame.data(), 17));
    std::vector<uint8_t> shortSend = device.ReceiveReport();
    ASSERT_EQ(shortSend.size(), REPORT_LENGTH);
    EXPECT_EQ(shortSend[0], 0);
    EXPECT_TRUE(std::equal(frame.begin(), frame.begin() + 17, shortSend.begin() + 1));
    EXPECT_TRUE(std::all_of(shortSend.begin() + 18, shortSend.end(), [](uint8_t b) { return b == 0; }));
}

TEST_F(HidOverPipe, GoneDeviceFailsToOpenAndKeepsItsPath)
{
    const std::string path = hid.DevicePath();
    device.Close();
    EXPECT_FALSE(hid.Open());
    EXPECT_EQ(hid.DevicePath(), path);
    std::array<uint8_t, 64> data{};
    EXPECT_EQ(hid.ReadReport(data.data(), 64), REPORT_READ_CLOSED);
}

} // namespace

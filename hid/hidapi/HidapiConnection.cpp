#include "hid/hidapi/ControllerEnumeration.h"
#include "hid/hidapi/HidapiConnection.h"
#include "hid/OutputReport.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>

namespace tavisk {

namespace {
// Only a report with a number fills all 65 bytes, number first.
bool IsNumberedReport(int read, uint8_t firstByte)
{
    return static_cast<uint32_t>(read) > REPORT_PAYLOAD_LENGTH && firstByte != 0;
}

int WaitMilliseconds(uint64_t ms)
{
    return static_cast<int>(std::min<uint64_t>(ms, INT_MAX));
}

IClock& ProcessSteadyClock()
{
    static CSteadyClock clock;
    return clock;
}
} // namespace

CHidapiConnection::CHidapiConnection(IHidapi& hidapi) : CHidapiConnection(hidapi, ProcessSteadyClock()) {}

CHidapiConnection::CHidapiConnection(IHidapi& hidapi, IClock& clock) : m_Hidapi(hidapi), m_Clock(clock) {}

CHidapiConnection::~CHidapiConnection() = default;

bool CHidapiConnection::CheckPresent()
{
    hid_open_failure firstFailure{EHidOpenFailure::NotFound, {}, {}, {}};
    for (const hid_interface_info& info : EnumerateControllers(m_Hidapi)) {
        if (!m_RequiredPath.empty() && info.path != m_RequiredPath)
            continue;
        // Our own open handle proves the interface opens; a probe could be refused where the
        // library opens devices exclusively (macOS).
        if (m_Device != nullptr && info.path == m_DevicePath) {
            m_LastOpenFailure = {};
            return true;
        }
        hid_open_failure probe = ProbeOpen(m_Hidapi, info.path);
        if (probe.reason == EHidOpenFailure::None) {
            m_DevicePath = info.path;
            m_LastOpenFailure = {};
            return true;
        }
        // An interface we may not open is skipped, but the first such reason is kept: it is the
        // likely answer to "why is my controller not found".
        if (firstFailure.path.empty())
            firstFailure = std::move(probe);
    }
    m_LastOpenFailure = std::move(firstFailure);
    // The controller is gone, or cannot be reached any more: let go of it now rather than at the
    // next Open.
    m_Device.reset();
    return false;
}

bool CHidapiConnection::Open()
{
    m_Device.reset();
    m_LinkLost = false;
    m_LastOpenFailure = {};

    // Linux reuses hidraw node names: after the controller is unplugged its old path may name
    // another device, which must never receive update frames.
    const std::vector<hid_interface_info> controllers = EnumerateControllers(m_Hidapi);
    const bool stillController =
        !m_DevicePath.empty() && std::any_of(controllers.begin(), controllers.end(),
                                             [&](const hid_interface_info& info) { return info.path == m_DevicePath; });
    if (!stillController) {
        m_LastOpenFailure = {EHidOpenFailure::NotFound, m_DevicePath, {}, {}};
        return false;
    }

    // Every node of the controller's USB device is locked with it: one controller, one updater.
    m_Device = OpenDevice(m_Hidapi, m_Hidapi.Enumerate(), m_DevicePath, m_LastOpenFailure);
    if (m_Device == nullptr)
        return false;
    SetTimeout(CONNECTION_OPEN_TIMEOUT_MS);
    return true;
}

EReportRead CHidapiConnection::ReadReport(std::span<uint8_t> data)
{
    if (m_Device == nullptr || m_LinkLost)
        return EReportRead::LinkFailed;

    const uint64_t deadline = m_Clock.NowMs() + m_Timeout;
    std::array<uint8_t, REPORT_LENGTH> input{};
    int read = 0;
    // The first read waits the whole time-out; one after a cut-short wait waits what is left.
    int milliseconds = WaitMilliseconds(m_Timeout);
    for (uint32_t pass = 0;; ++pass) {
        read = m_Device->ReadTimeout(input.data(), input.size(), milliseconds);
        if (read == 0)
            return EReportRead::TimedOut;
        // A signal handler (Ctrl-C) cut the wait short: the answer to the request in flight may
        // still come, so the wait goes on. Only other failures mean the link is gone.
        const bool interrupted = read < 0 && m_Device->LastErrorNumber() == EINTR;
        if (read < 0 && !interrupted) {
            m_LinkLost = true;
            return EReportRead::LinkFailed;
        }
        // A report with a number other than 0 is not the controller's: skip it, wait on.
        if (!interrupted && !IsNumberedReport(read, input[0]))
            break;
        // Signals and foreign reports shorten the wait only so often, however fast they come.
        if (pass == DISCARD_REPORT_LIMIT)
            return EReportRead::TimedOut;
        const uint64_t now = m_Clock.NowMs();
        milliseconds = WaitMilliseconds(now < deadline ? deadline - now : 0);
    }

    // hidapi hands over reports without report numbers without their report ID byte, so the
    // payload starts at byte 0. Only a report with a number fills all 65 bytes, number first.
    const size_t payloadStart = static_cast<uint32_t>(read) > REPORT_PAYLOAD_LENGTH ? 1 : 0;
    CopyReportPayload(data, input.data() + payloadStart);
    return EReportRead::Received;
}

uint32_t CHidapiConnection::DiscardPendingReports(std::vector<report_payload>* dropped)
{
    if (m_Device == nullptr || m_LinkLost)
        return 0;
    // A zero time-out takes only what the system has already queued.
    std::array<uint8_t, REPORT_LENGTH> input{};
    uint32_t count = 0;
    while (count < DISCARD_REPORT_LIMIT) {
        const int read = m_Device->ReadTimeout(input.data(), input.size(), 0);
        if (read <= 0)
            break;
        if (IsNumberedReport(read, input[0]))
            continue;
        ++count;
        // As in ReadReport: without a report number the payload starts at byte 0.
        if (dropped != nullptr) {
            report_payload payload{};
            const size_t start = static_cast<uint32_t>(read) > REPORT_PAYLOAD_LENGTH ? 1 : 0;
            std::copy_n(input.begin() + static_cast<std::ptrdiff_t>(start), payload.size(), payload.begin());
            dropped->push_back(payload);
        }
    }
    return count;
}

bool CHidapiConnection::WriteReport(std::span<const uint8_t> payload)
{
    if (m_Device == nullptr)
        return false;
    // Always the whole report: the controller expects 65 bytes whatever the caller supplied.
    output_report report;
    FillOutputReport(report, payload);
    // A report that went out only in part is no report.
    return m_Device->Write(report.data(), report.size()) == static_cast<int>(report.size());
}

} // namespace tavisk

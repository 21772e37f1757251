/*
 * Passes opens, time-outs, reads, writes and discards on to an inner connection and appends a line
 * about them to a sink, timed in microseconds from a given start. The inner calls run outside
 * m_Lock, which covers the line buffer, the sink and the held-back discard. A discard that found
 * nothing is not written at once: a following read, discard or End writes it, while an open,
 * time-out change or write drops it.
 */
#include "hid/recording/RecordingConnection.h"

#include "hid/OutputReport.h"

#include <algorithm>

namespace tavisk {

CRecordingConnection::CRecordingConnection(IControllerConnection& inner, IRecordingSink& sink, const IClock& clock,
                                           uint64_t startUs,
                                           std::function<recorded_device(const std::string& path)> describe)
    : m_Inner(inner), m_Sink(sink), m_Clock(clock), m_Describe(std::move(describe)), m_StartUs(startUs)
{
    m_Line.reserve(256);
}

uint64_t CRecordingConnection::SinceStartUs() const
{
    const uint64_t now = m_Clock.NowUs();
    // A clock reading before the start gives 0 instead of wrapping round to a huge time.
    return now > m_StartUs ? now - m_StartUs : 0;
}

// Callers hold m_Lock. A failed append only sets the flag, so the exchange with the controller
// goes on.
void CRecordingConnection::Append(std::string_view line)
{
    if (!m_Sink.Append(line))
        m_WriteFailed = true;
}

// Callers hold m_Lock already; taking it again here would deadlock. The line carries the time of
// the discard, not of this call.
void CRecordingConnection::AppendEmptyDiscard()
{
    if (m_EmptyDiscardAtUs)
        Append(DiscardLine(*m_EmptyDiscardAtUs, 0, {}));
    m_EmptyDiscardAtUs.reset();
}

void CRecordingConnection::End(int exitCode, std::string_view outcome)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    AppendEmptyDiscard();
    Append(EndLine(SinceStartUs(), exitCode, outcome));
}

bool CRecordingConnection::Open()
{
    const bool opened = m_Inner.Open();
    const uint64_t at = SinceStartUs();
    std::optional<recorded_device> device;
    if (opened) {
        // Runs only after a successful open and before the lock is taken. The path is then set
        // from the connection, whatever the callback filled in.
        device = m_Describe ? m_Describe(m_Inner.DevicePath()) : recorded_device{};
        device->path = m_Inner.DevicePath();
    }
    std::lock_guard<std::mutex> guard(m_Lock);
    m_EmptyDiscardAtUs.reset();
    Append(OpenLine(at, opened, device ? &*device : nullptr));
    return opened;
}

void CRecordingConnection::SetTimeout(uint32_t ms)
{
    m_Inner.SetTimeout(ms);
    std::lock_guard<std::mutex> guard(m_Lock);
    m_EmptyDiscardAtUs.reset();
    Append(TimeoutLine(SinceStartUs(), ms));
}

EReportRead CRecordingConnection::ReadReport(std::span<uint8_t> data)
{
    // The whole payload is read, so that the recording holds it all; the caller gets its part.
    report_payload frame{};
    const uint64_t began = SinceStartUs();
    const EReportRead result = m_Inner.ReadReport(frame);
    const uint64_t ended = SinceStartUs();
    // On a time-out or lost link the caller's buffer stays untouched.
    if (result == EReportRead::Received)
        CopyReportPayload(data, frame.data());
    std::lock_guard<std::mutex> guard(m_Lock);
    AppendEmptyDiscard();
    ReadLine(m_Line, ended, result, ended - began, frame);
    Append(m_Line);
    return result;
}

bool CRecordingConnection::WriteReport(std::span<const uint8_t> payload)
{
    // Stamped before the write goes out, whereas a read is stamped once it has returned.
    const uint64_t at = SinceStartUs();
    const bool written = m_Inner.WriteReport(payload);
    // As it goes on the wire: zeros behind the caller's bytes.
    report_payload frame{};
    // A payload longer than a report is cut to the frame's size.
    std::copy_n(payload.begin(), std::min<size_t>(payload.size(), frame.size()), frame.begin());
    std::lock_guard<std::mutex> guard(m_Lock);
    m_EmptyDiscardAtUs.reset();
    WriteLine(m_Line, at, written, frame);
    Append(m_Line);
    return written;
}

uint32_t CRecordingConnection::DiscardPendingReports(std::vector<report_payload>* dropped)
{
    // The inner connection gets a list even when the caller passed none, since the recording needs
    // the frames.
    std::vector<report_payload> frames;
    const uint32_t count = m_Inner.DiscardPendingReports(&frames);
    const uint64_t at = SinceStartUs();
    if (dropped != nullptr)
        dropped->insert(dropped->end(), frames.begin(), frames.end());
    std::lock_guard<std::mutex> guard(m_Lock);
    AppendEmptyDiscard();
    // Of two empty discards in a row, the first has just been written above and the second is now
    // held.
    if (count == 0) {
        m_EmptyDiscardAtUs = at;
        return count;
    }
    Append(DiscardLine(at, count, frames));
    return count;
}

} // namespace tavisk

#pragma once
// A connection that records its wire: every report written and read passes through to the
// connection it wraps unchanged, and is written to a recording (RecordingFormat.h) as it goes,
// one line per report, so that a crash or Ctrl-C leaves everything up to that moment. The
// protocol code sees an ordinary connection.
#include "hid/Clock.h"
#include "hid/ControllerConnection.h"
#include "hid/recording/RecordingFormat.h"

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tavisk {

// Where the lines go: a file (RecordingFile.h) or, in tests, memory.
class IRecordingSink {
public:
    virtual ~IRecordingSink() = default;
    // Writes one whole line and hands it to the system before returning; false when it could not.
    virtual bool Append(std::string_view line) = 0;
};

class CRecordingConnection : public IControllerConnection {
public:
    // Times are taken from `clock` (the clock the protocol waits on) and count from `startUs`,
    // when the header was written (RecordingStart). `describe`, when given, tells what the system
    // knows of the controller at a path once it is opened.
    CRecordingConnection(IControllerConnection& inner, IRecordingSink& sink, const IClock& clock, uint64_t startUs,
                         std::function<recorded_device(const std::string& path)> describe = {});

    // Writes the last line: how the run ended.
    void End(int exitCode, std::string_view outcome);
    // Some line could not be written (the disk filled up, say); the run itself goes on.
    bool WriteFailed() const { return m_WriteFailed; }

    bool CheckPresent() override { return m_Inner.CheckPresent(); }
    bool Open() override;
    void SetTimeout(uint32_t ms) override;
    std::string DevicePath() const override { return m_Inner.DevicePath(); }
    EReportRead ReadReport(std::span<uint8_t> data) override;
    bool WriteReport(std::span<const uint8_t> payload) override;
    uint32_t DiscardPendingReports(std::vector<report_payload>* dropped = nullptr) override;

private:
    uint64_t SinceStartUs() const;
    void Append(std::string_view line);
    // A drop that found nothing tells a replay that nothing had come by then; it is written only
    // when a read or another drop follows, not right before a request, where it tells nothing.
    void AppendEmptyDiscard();

    IControllerConnection& m_Inner;
    IRecordingSink& m_Sink;
    const IClock& m_Clock;
    std::function<recorded_device(const std::string& path)> m_Describe;
    uint64_t m_StartUs;
    bool m_WriteFailed = false;
    // One exchange is in flight at a time; the lock keeps two threads' lines whole all the same.
    std::mutex m_Lock;
    std::string m_Line; // reused: a report's line costs no allocation
    std::optional<uint64_t> m_EmptyDiscardAtUs;
};

} // namespace tavisk

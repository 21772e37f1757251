#pragma once
// The controller behind a TCP connection, named tcp:HOST:PORT, so that external emulators and
// test rigs can stand in for it byte for byte. Each connection is one session of the
// controller; every report in either direction is exactly 65 bytes, nothing else is sent.
#include "hid/ControllerConnection.h"
#include "hid/tcp/TcpSocket.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavisk {

constexpr std::string_view EMULATOR_ADDRESS_SCHEME = "tcp:";
// How long establishing a connection may take before the controller counts as absent.
constexpr uint32_t EMULATOR_CONNECT_TIMEOUT_MS = 1000;
// How long one report may wait for room in the send buffer before the link counts as failed.
constexpr uint32_t EMULATOR_SEND_TIMEOUT_MS = 5000;

// All that an emulator sends on a connection that comes while another updater's session is
// alive, before it lets the connection go: one controller takes one updater at a time. Its first
// byte is not 0, so it can never be the start of a report; a served session never sees it.
constexpr std::string_view EMULATOR_BUSY_REFUSAL = "BUSY: another updater holds this controller\n";

struct emulator_address {
    std::string host; // a name, an IPv4 address, or an IPv6 address without brackets
    uint16_t port = 0;
};

// "HOST:PORT" with HOST a name, an IPv4 address or "[IPv6]", PORT decimal 0..65535 (0 only when
// allowPortZero). On rejection `why` (when given) says what is wrong.
std::optional<emulator_address> ParseHostPort(std::string_view text, bool allowPortZero, std::string* why = nullptr);

// "tcp:HOST:PORT" with PORT 1..65535.
std::optional<emulator_address> ParseEmulatorAddress(std::string_view text, std::string* why = nullptr);

bool IsEmulatorAddress(std::string_view text);

// "tcp:HOST:PORT", brackets around an IPv6 host.
std::string FormatEmulatorAddress(const emulator_address& address);

class CEmulatorLink : public IControllerConnection {
public:
    explicit CEmulatorLink(emulator_address address);

    // 0 with one whole report, 258 when none completed within the time-out (bytes of a report
    // that came only in part are kept for the next read), 128 when not open or the peer closed.
    EReportRead ReadReport(std::span<uint8_t> data) override;
    bool WriteReport(std::span<const uint8_t> payload) override;
    // Drops the whole reports received and those waiting in the socket, without waiting; the
    // rest of a report that has only begun to arrive is dropped when it comes.
    uint32_t DiscardPendingReports(std::vector<report_payload>* dropped = nullptr) override;

    // Connects and closes at once: a connection that can be made means the controller is there.
    bool CheckPresent() override;
    // Connects and keeps the connection as a new session; a session open before is closed.
    bool Open() override;
    void SetTimeout(uint32_t ms) override { m_Timeout = ms; }
    std::string DevicePath() const override { return FormatEmulatorAddress(m_Address); }

    // The emulator refused this connection because another updater's session is alive
    // (EMULATOR_BUSY_REFUSAL came first): reads fail and the connection is closed.
    bool ControllerBusy() const override { return m_Refused; }

    // Ends the session.
    void Close();
    bool IsOpen() const { return m_Socket.IsOpen(); }
    uint32_t Timeout() const { return m_Timeout; }

private:
    bool Send(const uint8_t* report);
    // Appends received bytes, less those of a discarded report still owed.
    void Take(const uint8_t* bytes, size_t count);

    emulator_address m_Address;
    CTcpSocket m_Socket;
    uint32_t m_Timeout = CONNECTION_INITIAL_TIMEOUT_MS;
    // Received bytes not yet handed out: whole reports waiting, then the start of one.
    std::vector<uint8_t> m_Received;
    // Bytes still to come of a report that was discarded while it arrived.
    size_t m_SkipBytes = 0;
    // The first bytes of the connection while they may still be the busy refusal.
    std::string m_Opening;
    bool m_OpeningJudged = false;
    bool m_Refused = false;
};

} // namespace tavisk

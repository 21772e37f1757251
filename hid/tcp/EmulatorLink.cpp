/*
 * Parses and formats tcp:HOST:PORT addresses and exchanges fixed-length reports with the
 * controller behind such an address over one TCP socket. TCP delivers a stream without report
 * borders, so received bytes pass through Take into m_Received, and ReadReport and
 * DiscardPendingReports cut that buffer into reports. The buffer must therefore start at a report
 * border, which m_SkipBytes preserves when a report is discarded half arrived. Open starts a
 * session and resets the state of the one before; a socket failure or a busy refusal ends it, and
 * another Open is needed before reports flow again.
 */
#include "hid/tcp/EmulatorLink.h"

#include "hid/NumberText.h"
#include "hid/OutputReport.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace tavisk {

namespace {

constexpr uint32_t MAX_PORT = 65535;
constexpr size_t RECEIVE_CHUNK = 1024;

// Returns false so that a bool function can reject and return in one statement; callers that
// return an optional ignore the result.
bool Reject(std::string* why, const char* reason)
{
    if (why != nullptr)
        *why = reason;
    return false;
}

bool ParsePort(std::string_view text, bool allowPortZero, uint16_t& port, std::string* why)
{
    const char* reason = allowPortZero ? "the port must be a decimal number from 0 to 65535"
                                       : "the port must be a decimal number from 1 to 65535";
    // The length limit turns down padded numbers too: 000080 has six characters and is refused
    // although its value would fit. On refusal `port` keeps its old value.
    const std::optional<uint32_t> value = text.size() <= 5 ? ParseDecimal(text, MAX_PORT) : std::nullopt;
    if (!value || (*value == 0 && !allowPortZero))
        return Reject(why, reason);
    port = static_cast<uint16_t>(*value);
    return true;
}

bool PlainHostCharacters(std::string_view host)
{
    // The cast matters where char is signed: byte 0xC3 of a UTF-8 name would be -61 there, and so
    // would count as a control character. An empty host passes, which is why ParseHostPort tests
    // for that first.
    return std::none_of(host.begin(), host.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u <= 0x20 || u == 0x7F || c == '[' || c == ']' || c == '/';
    });
}

} // namespace

std::optional<emulator_address> ParseHostPort(std::string_view text, bool allowPortZero, std::string* why)
{
    emulator_address address;
    std::string_view portText;
    if (!text.empty() && text.front() == '[') {
        const size_t close = text.find(']');
        if (close == std::string_view::npos) {
            Reject(why, "an IPv6 host needs its closing bracket, as [::1]:PORT");
            return std::nullopt;
        }
        // For [::1]:80 the closing bracket is at 4, so the host is the 3 characters from 1, and
        // the port text starts at 6. The size test below comes before the index because the text
        // may end at the bracket.
        address.host = std::string(text.substr(1, close - 1));
        if (close + 1 >= text.size() || text[close + 1] != ':') {
            Reject(why, "the address needs a port, as HOST:PORT");
            return std::nullopt;
        }
        portText = text.substr(close + 2);
    } else {
        // Searching from the end leaves any earlier colon in the host, where it shows an IPv6
        // address without brackets: ::1:80 splits into ::1 and 80 and is refused, since nobody can
        // tell whether 80 belongs to the address.
        const size_t colon = text.rfind(':');
        if (colon == std::string_view::npos) {
            Reject(why, "the address needs a port, as HOST:PORT");
            return std::nullopt;
        }
        address.host = std::string(text.substr(0, colon));
        if (address.host.find(':') != std::string::npos) {
            Reject(why, "an IPv6 host must be written in brackets, as [::1]:PORT");
            return std::nullopt;
        }
        portText = text.substr(colon + 1);
    }
    if (address.host.empty()) {
        Reject(why, "the host is empty");
        return std::nullopt;
    }
    if (!PlainHostCharacters(address.host)) {
        Reject(why, "the host contains a space, a control character or one of [ ] /");
        return std::nullopt;
    }
    if (!ParsePort(portText, allowPortZero, address.port, why))
        return std::nullopt;
    return address;
}

bool IsEmulatorAddress(std::string_view text)
{
    // substr shortens its count on a short text, so this needs no length check. Only the prefix is
    // compared, and case counts: "tcp:" alone passes here and fails later in ParseHostPort.
    return text.substr(0, EMULATOR_ADDRESS_SCHEME.size()) == EMULATOR_ADDRESS_SCHEME;
}

std::optional<emulator_address> ParseEmulatorAddress(std::string_view text, std::string* why)
{
    if (!IsEmulatorAddress(text)) {
        Reject(why, "an emulator address starts with tcp:, as tcp:HOST:PORT");
        return std::nullopt;
    }
    return ParseHostPort(text.substr(EMULATOR_ADDRESS_SCHEME.size()), false, why);
}

std::string FormatEmulatorAddress(const emulator_address& address)
{
    // A colon in the host can only be read back inside brackets: ::1 with port 80 becomes
    // tcp:[::1]:80, which ParseEmulatorAddress takes apart into the same two values.
    const bool bracketed = address.host.find(':') != std::string::npos;
    return std::string(EMULATOR_ADDRESS_SCHEME) + (bracketed ? "[" + address.host + "]" : address.host) + ":" +
           std::to_string(address.port);
}

CEmulatorLink::CEmulatorLink(emulator_address address) : m_Address(std::move(address)) {}

bool CEmulatorLink::CheckPresent()
{
    // A socket of its own leaves a session in m_Socket untouched; its destructor closes the probe
    // on return.
    CTcpSocket probe;
    return probe.Connect(m_Address.host, m_Address.port, EMULATOR_CONNECT_TIMEOUT_MS);
}

bool CEmulatorLink::Open()
{
    // The refusal state is reset here and not in Close, so ControllerBusy still gives its answer
    // after the refused connection was closed.
    Close();
    m_Opening.clear();
    m_OpeningJudged = false;
    m_Refused = false;
    if (!m_Socket.Connect(m_Address.host, m_Address.port, EMULATOR_CONNECT_TIMEOUT_MS))
        return false;
    // Each successful Open sets the time-out anew, so a value from SetTimeout lasts only until
    // then.
    m_Timeout = CONNECTION_OPEN_TIMEOUT_MS;
    return true;
}

void CEmulatorLink::Close()
{
    m_Socket.Close();
    m_Received.clear();
    m_SkipBytes = 0;
}

void CEmulatorLink::Take(const uint8_t* bytes, size_t count)
{
    // A session's first byte is a report's, 0; the refusal's is not. Only a refusal received
    // whole counts: the connection then ends, and none of its bytes is a report.
    if (!m_OpeningJudged) {
        // The refusal may come in pieces: after "BUSY: an" 8 of its 44 bytes are held and at most
        // 36 more are taken. Those bytes also enter m_Received meanwhile, but 44 are fewer than
        // one report, so ReadReport can't hand them out before the opening is judged.
        const size_t wanted = std::min(count, EMULATOR_BUSY_REFUSAL.size() - m_Opening.size());
        m_Opening.append(reinterpret_cast<const char*>(bytes), wanted);
        if (EMULATOR_BUSY_REFUSAL.substr(0, m_Opening.size()) != m_Opening) {
            m_OpeningJudged = true;
        } else if (m_Opening.size() == EMULATOR_BUSY_REFUSAL.size()) {
            m_OpeningJudged = true;
            m_Refused = true;
            m_Socket.Close();
            m_Received.clear();
            return;
        }
    }
    // Skipping comes after the opening check, so a refusal is recognised even when
    // DiscardPendingReports dropped its first bytes and the rest now falls under m_SkipBytes.
    const size_t skipped = std::min(count, m_SkipBytes);
    m_SkipBytes -= skipped;
    m_Received.insert(m_Received.end(), bytes + skipped, bytes + count);
}

uint32_t CEmulatorLink::DiscardPendingReports(std::vector<report_payload>* dropped)
{
    // The budget bounds the loop when the peer sends as fast as this side reads. Each receive has
    // a time-out of 0, so the loop also ends as soon as nothing is waiting.
    size_t budget = size_t{DISCARD_REPORT_LIMIT} * REPORT_LENGTH;
    while (m_Socket.IsOpen() && budget != 0) {
        uint8_t chunk[RECEIVE_CHUNK];
        size_t received = 0;
        if (m_Socket.Receive(chunk, std::min(sizeof chunk, budget), 0, received) != ETcpReceive::Data)
            break;
        Take(chunk, received);
        budget -= received;
    }
    // A report that has begun to arrive has been sent: it counts as dropped, but only whole
    // ones can be handed over.
    const size_t partial = m_Received.size() % REPORT_LENGTH;
    // Rounds up to include a report that has only begun: 150 bytes are two whole reports and 20
    // bytes of a third, so the count is 3 and 45 bytes are left to skip.
    const auto count = static_cast<uint32_t>((m_Received.size() + REPORT_LENGTH - 1) / REPORT_LENGTH);
    for (size_t at = 0; dropped != nullptr && at + REPORT_LENGTH <= m_Received.size(); at += REPORT_LENGTH) {
        report_payload payload{};
        std::copy_n(m_Received.begin() + static_cast<std::ptrdiff_t>(at + 1), payload.size(), payload.begin());
        dropped->push_back(payload);
    }
    if (partial != 0)
        m_SkipBytes += REPORT_LENGTH - partial;
    m_Received.clear();
    return count;
}

EReportRead CEmulatorLink::ReadReport(std::span<uint8_t> data)
{
    using std::chrono::steady_clock;
    // One deadline covers the whole call, so bytes that trickle in, or skipped reports, don't
    // extend the wait.
    const steady_clock::time_point deadline = steady_clock::now() + std::chrono::milliseconds(m_Timeout);
    // Reports with a report number are not the controller's: skipped, the wait goes on.
    for (;;) {
        while (m_Received.size() >= REPORT_LENGTH && m_Received[0] != 0)
            m_Received.erase(m_Received.begin(), m_Received.begin() + REPORT_LENGTH);
        if (m_Received.size() >= REPORT_LENGTH)
            break;
        // Whole reports that arrived before the peer closed are still handed out; the start of
        // one that never completed is not a report.
        if (!m_Socket.IsOpen()) {
            m_Received.clear();
            return EReportRead::LinkFailed;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady_clock::now());
        // With no time left the receive still takes one look, so bytes already waiting in the
        // socket are not missed.
        const uint32_t leftMs = left.count() > 0 ? static_cast<uint32_t>(left.count()) : 0;
        uint8_t chunk[RECEIVE_CHUNK];
        size_t received = 0;
        switch (m_Socket.Receive(chunk, sizeof chunk, leftMs, received)) {
        case ETcpReceive::Data:
            Take(chunk, received);
            break;
        case ETcpReceive::Timeout:
            return EReportRead::TimedOut;
        case ETcpReceive::Closed:
            // Leaves only the switch. The next pass finds the socket closed and returns
            // LinkFailed; a refusal found by Take ends the same way.
            break;
        }
    }
    // Byte 0 is the report number, so the payload starts one byte later. It must be copied before
    // the erase moves the following bytes to the front.
    CopyReportPayload(data, m_Received.data() + 1);
    m_Received.erase(m_Received.begin(), m_Received.begin() + REPORT_LENGTH);
    return EReportRead::Received;
}

bool CEmulatorLink::Send(const uint8_t* report)
{
    // A failed send closes the socket, but whole reports already in m_Received can still be read
    // before ReadReport returns LinkFailed.
    return m_Socket.IsOpen() && m_Socket.SendAll(report, REPORT_LENGTH, EMULATOR_SEND_TIMEOUT_MS);
}

bool CEmulatorLink::WriteReport(std::span<const uint8_t> payload)
{
    output_report report;
    FillOutputReport(report, payload);
    return Send(report.data());
}

} // namespace tavisk

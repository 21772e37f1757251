/*
 * Finds out why an emulator cannot be reached by making the connection again with plain sockets
 * and putting the system's error into words. The host name is resolved first, then its addresses
 * are tried in turn, each with a bounded wait. Test connections are closed at once and carry no
 * data.
 */
#include "cli/devices/EmulatorReach.h"

#include "cli/devices/DeviceChoice.h"
#include "cli/messages/Messages.h"
#include "cli/terminal/Utf8.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tavisk {

namespace {

// Only the first letter changes, so that the system's text can follow a colon: "Connection
// refused" becomes "connection refused", and names further on keep their capitals.
std::string Lowercased(std::string text)
{
    if (!text.empty())
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

// 0 when a connection to `info` is made within timeoutMs, else the error (ETIMEDOUT for none).
int TryConnect(const addrinfo& info, uint32_t timeoutMs)
{
    // A non-blocking socket lets connect return at once, so that poll below can bound the wait
    // instead of the system's own, much longer limit.
    const int fd = ::socket(info.ai_family, info.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, info.ai_protocol);
    if (fd < 0)
        return errno;
    int error = 0;
    if (::connect(fd, info.ai_addr, info.ai_addrlen) != 0) {
        error = errno;
        if (error == EINPROGRESS) {
            pollfd entry{fd, POLLOUT, 0};
            if (::poll(&entry, 1, static_cast<int>(timeoutMs)) <= 0) {
                error = ETIMEDOUT;
            } else {
                // The socket turns writable when the attempt ends, whether well or badly. SO_ERROR
                // tells which: it overwrites EINPROGRESS with 0 or the real error.
                socklen_t length = sizeof error;
                if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
                    error = errno;
            }
        }
    }
    ::close(fd);
    return error;
}

} // namespace

std::string EmulatorUnreachableReason(const emulator_address& address, uint32_t timeoutMs)
{
    const std::string shown =
        MiddleCut(FormatEmulatorAddress(address).substr(EMULATOR_ADDRESS_SCHEME.size()), ECHOED_COLUMNS);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int resolved = ::getaddrinfo(address.host.c_str(), std::to_string(address.port).c_str(), &hints, &found);
    if (resolved != 0)
        return TrFormat("the host name {} cannot be resolved: {}", MiddleCut(address.host, ECHOED_COLUMNS),
                        Lowercased(::gai_strerror(resolved)));
    int error = 0;
    for (const addrinfo* info = found; info != nullptr; info = info->ai_next) {
        // Each address gets the full timeout, so two silent ones at 500 ms take about a second.
        // The first success ends the loop; otherwise the error of the last address is the one
        // reported.
        error = TryConnect(*info, timeoutMs);
        if (error == 0)
            break;
    }
    ::freeaddrinfo(found);
    if (error == 0)
        return {};
    if (error == ECONNREFUSED)
        return TrFormat("nothing is listening at {}: connection refused", shown);
    if (error == ETIMEDOUT)
        return TrFormat("{} does not answer: no connection within {} ms", shown, timeoutMs);
    return TrFormat("{} cannot be reached: {}", shown, Lowercased(std::strerror(error)));
}

} // namespace tavisk

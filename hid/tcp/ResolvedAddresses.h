#pragma once
// The walk over the addresses host:port resolves to, written once: getaddrinfo and its addrinfo
// list are the same on Berkeley sockets and Winsock. Included by TcpSocketPosix.cpp and
// TcpSocketWindows.cpp after their own system headers, which declare them.
#include "hid/tcp/TcpSocketSystem.h"

#include <string>

namespace tavisk {

inline void WalkResolvedAddresses(const std::string& host, uint16_t port, bool passive,
                                  const std::function<bool(const addrinfo&)>& tryAddress)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_NUMERICSERV | (passive ? AI_PASSIVE : 0);
    addrinfo* list = nullptr;
    const std::string service = std::to_string(port);
    if (getaddrinfo(host.c_str(), service.c_str(), &hints, &list) != 0)
        return;
    for (const addrinfo* address = list; address != nullptr; address = address->ai_next) {
        if (tryAddress(*address))
            break;
    }
    freeaddrinfo(list);
}

} // namespace tavisk

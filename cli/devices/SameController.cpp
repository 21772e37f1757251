/*
 * Detects two names for one controller by reducing each name to a set of keys for what it leads to
 * and looking for sets that overlap. USB names give a resolved file and, if known, their USB
 * device; emulator names give a host and port and the socket addresses behind them. ListedNodePath
 * is independent of this and only normalizes one path.
 */
#include "cli/devices/SameController.h"

#include "hid/hidapi/UsbLocation.h"
#include "hid/tcp/EmulatorLink.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <netdb.h>
#include <netinet/in.h>
#include <set>
#include <sys/socket.h>

namespace tavisk {

namespace {

// What a name leads to: the socket addresses of an emulator, or the file of a USB path. Two
// names lead to the same controller when their sets meet.
std::set<std::string> Destinations(const std::string& name, bool path, const usb_device_lookup& deviceOf)
{
    if (path) {
        std::error_code error;
        const std::filesystem::path file = std::filesystem::weakly_canonical(name, error);
        // If the path cannot be resolved, the name stands as typed. The set holds just this entry
        // until the USB device is added, so begin() below is the path.
        std::set<std::string> found{error ? name : file.string()};
        // Every HID node of one USB device is the same controller.
        const std::string device = deviceOf ? deviceOf(*found.begin()) : UsbDeviceOf(*found.begin());
        if (!device.empty())
            found.insert("usb:" + device);
        return found;
    }
    // A name that is no valid address can match only the very same text.
    const std::optional<emulator_address> address = ParseEmulatorAddress(name);
    if (!address)
        return {name};
    std::string host = address->host;
    std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
    // This key needs no name lookup, so "PC" and "pc" at port 7 both give "pc#7" and match even
    // when the host cannot be resolved.
    std::set<std::string> found{host + "#" + std::to_string(address->port)};
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (::getaddrinfo(address->host.c_str(), std::to_string(address->port).c_str(), &hints, &list) != 0)
        return found;
    for (const addrinfo* info = list; info != nullptr; info = info->ai_next)
        found.insert(std::string(reinterpret_cast<const char*>(info->ai_addr), info->ai_addrlen));
    ::freeaddrinfo(list);
    return found;
}

} // namespace

std::optional<std::pair<size_t, size_t>> FindSameController(const std::vector<std::string>& names, bool paths,
                                                            const usb_device_lookup& deviceOf)
{
    std::vector<std::set<std::string>> destinations;
    for (const std::string& name : names)
        destinations.push_back(Destinations(name, paths, deviceOf));
    // The later name advances slowest, so the earliest repetition is found: A, B, A, B gives
    // places 0 and 2. Fewer than two names give no pair.
    for (size_t second = 1; second < names.size(); ++second)
        for (size_t first = 0; first < second; ++first)
            if (std::any_of(destinations[second].begin(), destinations[second].end(),
                            [&](const std::string& one) { return destinations[first].count(one) != 0; }))
                return std::pair{first, second};
    return std::nullopt;
}

std::string ListedNodePath(const std::string& path)
{
    std::error_code error;
    const std::filesystem::path given(path);
    // Only an absolute path to an existing file is resolved; canonical would fail on a missing
    // one.
    if (!given.is_absolute() || !std::filesystem::exists(given, error))
        return path;
    const std::filesystem::path listed = std::filesystem::canonical(given, error);
    return error ? path : listed.string();
}

} // namespace tavisk

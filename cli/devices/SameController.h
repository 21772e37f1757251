#pragma once
// Two names on one command line for one controller (`--device X --device X`, 127.0.0.1 and
// localhost at one port, one --path twice) would update it twice at once over two connections.
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavisk {

// The USB device a HID node belongs to, empty when unknown (UsbDeviceOf in the platform's build).
using usb_device_lookup = std::function<std::string(const std::string& path)>;

// The first two of `names` that lead to the same controller, by their places in `names`; none
// when every name is a controller of its own. Emulator addresses (`paths` false) are the same
// when their host names share an address and their ports match; USB paths when they are the
// same file once links are followed, or two nodes of one USB device (`deviceOf`).
std::optional<std::pair<size_t, size_t>> FindSameController(const std::vector<std::string>& names, bool paths,
                                                            const usb_device_lookup& deviceOf = {});

// `path` as the system lists the node: links followed, "." and ".." resolved. Unchanged when it
// names no file (a macOS path, say).
std::string ListedNodePath(const std::string& path);

} // namespace tavisk

#pragma once
// The top-level collections a HID report descriptor declares, with their usage page and the
// length of their longest input and output report, so that the controller's collection can be
// told by its reports where the library gives only the usage page (Linux: the descriptor is read
// from sysfs; Debian's hidapi 0.13 has no call for it).
#include "hid/ControllerCollection.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tavisk {

// Lengths as Windows counts them: the report's data bytes plus one, for its report ID or for the
// zero that stands in for one. Nothing for a descriptor that ends inside an item, closes more
// collections than it opens or pops more than it pushed.
std::optional<std::vector<hid_collection>> ParseReportDescriptor(std::span<const uint8_t> descriptor);

// The report descriptor of the hidraw node `path` as the kernel gives it
// (/sys/class/hidraw/hidrawN/device/report_descriptor); nothing where there is no such file.
std::optional<std::vector<uint8_t>> HidrawReportDescriptor(const std::string& path);

// The collection of `usagePage` in the descriptor of the hidraw node `path`
// (/sys/class/hidraw/hidrawN/device/report_descriptor); with page 0, the only collection.
// Nothing where there is no such file or no such collection.
std::optional<hid_collection> HidrawCollection(const std::string& path, uint16_t usagePage);

} // namespace tavisk

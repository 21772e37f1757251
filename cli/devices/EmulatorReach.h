#pragma once
// Why an emulator's address cannot be reached, in the system's words, so that a wrong port or
// a stopped emulator is not mistaken for a controller missing from USB.
#include "hid/tcp/EmulatorLink.h"

#include <string>

namespace tavisk {

// "nothing is listening at 127.0.0.1:1: connection refused", "10.0.0.1:7 cannot be reached: ...";
// empty when a connection can be made after all.
std::string EmulatorUnreachableReason(const emulator_address& address, uint32_t timeoutMs);

} // namespace tavisk

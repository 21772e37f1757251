#pragma once
// Sleeps on the process's monotonic clock that end as soon after their deadline as the system
// allows: every protocol wait is a minimum the controller needs, and whatever the system adds
// on top is time the update loses, once per chunk.
#include <cstdint>

namespace tavisk {

// Sleeps the calling thread for at least `ms` milliseconds from the call, to the end even when
// a signal interrupts it.
void SleepAtLeastMs(uint32_t ms);

} // namespace tavisk

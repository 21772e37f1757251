// Systems without an absolute monotonic sleep of their own: the standard library's.
#include "hid/SteadySleep.h"

#include <chrono>
#include <thread>

namespace tavisk {

void SleepAtLeastMs(uint32_t ms)
{
    std::this_thread::sleep_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(ms));
}

} // namespace tavisk

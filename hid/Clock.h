#pragma once
// Every sleep and every read time-out of the protocol goes through a clock, so that tests run
// in virtual time and can assert waits exactly.
#include <atomic>
#include <cstdint>

namespace tavisk {

class IClock {
public:
    virtual ~IClock() = default;
    // Sleeps the calling thread; Sleep(0) still yields.
    virtual void Sleep(uint32_t ms) = 0;
    // Milliseconds since an arbitrary start.
    virtual uint64_t NowMs() const = 0;
    // Microseconds since the same start, for records that need finer times than the waits do.
    virtual uint64_t NowUs() const { return NowMs() * 1000; }
};

// The process's monotonic clock. Its sleeps end as soon after their deadline as the system
// allows (hid/SteadySleep.h): on Linux the sleeping thread's timer slack is reduced and the
// last stretch is a short busy wait.
class CSteadyClock : public IClock {
public:
    void Sleep(uint32_t ms) override;
    uint64_t NowMs() const override;
    uint64_t NowUs() const override;
};

// Time that passes only when someone sleeps on it or advances it.
class CVirtualClock : public IClock {
public:
    void Sleep(uint32_t ms) override;
    uint64_t NowMs() const override { return m_NowMs.load(); }
    void Advance(uint64_t ms) { m_NowMs += ms; }
    // How many times Sleep was called, Sleep(0) included.
    uint64_t SleepCalls() const { return m_SleepCalls.load(); }

private:
    std::atomic<uint64_t> m_NowMs{0};
    std::atomic<uint64_t> m_SleepCalls{0};
};

} // namespace tavisk

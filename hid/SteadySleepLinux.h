#pragma once
// The Linux parts of the precise sleep, apart for their tests.
#include <cstdint>
#include <ctime>

namespace tavisk {

// The kernel may wake a sleeping thread up to its timer slack late, to batch wake-ups; the
// default is 50 us, one percent of the 5 ms pause after each chunk. 1 ns is the least it takes
// (0 would restore the default).
constexpr unsigned long PRECISE_TIMER_SLACK_NS = 1;

// Sets the calling thread's timer slack to PRECISE_TIMER_SLACK_NS the first time it is called on
// that thread. The slack belongs to the thread: others keep theirs.
void ReduceTimerSlackOfThisThread();

// `start` plus `ms`, its nanoseconds kept below one second as clock_nanosleep requires.
timespec DeadlineAfterMs(const timespec& start, uint32_t ms);

} // namespace tavisk

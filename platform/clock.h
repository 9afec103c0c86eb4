// Time for sleeps, beeps, read time-outs and trace stamps: the real
// monotonic clock, or a virtual one that advances at once.
#pragma once
#include <cstdint>

namespace zl {

void clock_use_virtual(bool on);
bool clock_is_virtual();

// Milliseconds since start (or since the last reset of the virtual clock).
uint64_t clock_now_ms();

// Waits ms on the clock in use: a real wait of at least ms, or an instant
// advance.
void clock_wait_ms(unsigned ms);

// How far the longest real wait so far ran past its end, in nanoseconds.
uint64_t clock_longest_overrun_ns();

// Tests: restart the clock at 0.
void clock_reset();

}  // namespace zl

// Time for sleeps, beeps, read time-outs and trace stamps: the real
// monotonic clock, or a virtual one that advances at once.
#pragma once
#include <cstdint>

namespace zl {

void clock_use_virtual(bool on);
bool clock_is_virtual();

// Milliseconds since start (or since the last reset of the virtual clock).
uint64_t clock_now_ms();

// Waits ms on the clock in use: a real sleep, or an instant advance.
void clock_wait_ms(unsigned ms);

// Tests: restart the clock at 0.
void clock_reset();

}  // namespace zl

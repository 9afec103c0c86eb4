// Real clock: CLOCK_MONOTONIC, counted from the first use in the process;
// a wait never ends before its time. Virtual clock: a counter that waits
// advance at once, so the simulator can run a 61-attempt search in no time
// and still show its pacing in the trace.
#include "platform/clock.h"

#include "platform/native.h"

namespace zl {
namespace {

struct ClockState {
  bool is_virtual = false;
  bool started = false;
  uint64_t real_base_ns = 0;
  uint64_t virtual_ms = 0;
  uint64_t longest_overrun_ns = 0;  // of any real wait so far
};

// The sleep ends this far before the pause does; the rest is waited out
// by reading the clock, because a timer wake-up comes tens of microseconds late.
constexpr uint64_t kSpinNs = 80000;

ClockState g_clock;

using native::monotonic_ns;

void ensure_started() {
  if (!g_clock.started) {
    native::tighten_timers();
    g_clock.real_base_ns = monotonic_ns();
    g_clock.started = true;
  }
}

// Takes the real base as early as static initialisation allows.
[[maybe_unused]] const bool g_started_at_load = (ensure_started(), true);

}  // namespace

void clock_use_virtual(bool on) {
  if (on && !g_clock.is_virtual) g_clock.virtual_ms = 0;
  g_clock.is_virtual = on;
}

bool clock_is_virtual() { return g_clock.is_virtual; }

uint64_t clock_now_ms() {
  if (g_clock.is_virtual) return g_clock.virtual_ms;
  ensure_started();
  return (monotonic_ns() - g_clock.real_base_ns) / 1000000u;
}

void clock_wait_ms(unsigned ms) {
  if (g_clock.is_virtual) {
    g_clock.virtual_ms += ms;
    return;
  }
  // A pause is the least time the gauge needs: it ends at its own start
  // plus ms, never earlier. The sleep targets an absolute time, so a signal
  // that interrupts it resumes without drift, and stops short of the end by
  // kSpinNs, which are spent reading the clock.
  ensure_started();
  const uint64_t start = monotonic_ns();
  const uint64_t end = start + static_cast<uint64_t>(ms) * 1000000u;
  if (end - start > kSpinNs) native::sleep_until_ns(end - kSpinNs);
  uint64_t now = monotonic_ns();
  while (now < end) now = monotonic_ns();
  if (now - end > g_clock.longest_overrun_ns) g_clock.longest_overrun_ns = now - end;
}

uint64_t clock_longest_overrun_ns() { return g_clock.longest_overrun_ns; }

void clock_reset() {
  g_clock.virtual_ms = 0;
  g_clock.real_base_ns = monotonic_ns();
  g_clock.started = true;
}

}  // namespace zl

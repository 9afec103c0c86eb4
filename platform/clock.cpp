// Real clock: CLOCK_MONOTONIC, counted from the first use in the process.
// Virtual clock: a counter that waits advance at once, so the simulator can
// run a 61-attempt search in no time and still show its pacing in the trace.
#include "platform/clock.h"

#include <sys/prctl.h>

#include <cerrno>
#include <ctime>

namespace zl {
namespace {

struct ClockState {
  bool is_virtual = false;
  bool started = false;
  uint64_t real_base_ns = 0;
  uint64_t virtual_ms = 0;
  uint64_t late_ns = 0;  // how far the last real wait overran its end
};

ClockState g_clock;

uint64_t monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

void ensure_started() {
  if (!g_clock.started) {
    // Wake-ups at the asked time, not up to 50 us later: a report makes a
    // hundred short pauses, and the default slack would add up.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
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
  // Sleeps to an absolute end, so that an interrupted sleep resumes without
  // drift. The overrun of the previous wait (scheduling latency) is taken
  // off this one, at most half of it, so that a long run of short pauses
  // lasts what the pauses add up to and no pause shrinks much.
  ensure_started();
  uint64_t want = static_cast<uint64_t>(ms) * 1000000u;
  uint64_t credit = g_clock.late_ns < want / 2 ? g_clock.late_ns : want / 2;
  uint64_t end = monotonic_ns() + want - credit;
  timespec at{static_cast<time_t>(end / 1000000000u), static_cast<long>(end % 1000000000u)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
  }
  uint64_t now = monotonic_ns();
  g_clock.late_ns = g_clock.late_ns - credit + (now > end ? now - end : 0);
}

void clock_reset() {
  g_clock.virtual_ms = 0;
  g_clock.real_base_ns = monotonic_ns();
  g_clock.started = true;
}

}  // namespace zl

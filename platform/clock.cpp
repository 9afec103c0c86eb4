// Real clock: CLOCK_MONOTONIC, counted from the first use in the process.
// Virtual clock: a counter that waits advance at once, so the simulator can
// run a 61-attempt search in no time and still show its pacing in the trace.
#include "platform/clock.h"

#include <cerrno>
#include <ctime>

namespace zl {
namespace {

struct ClockState {
  bool is_virtual = false;
  bool started = false;
  uint64_t real_base_ns = 0;
  uint64_t virtual_ms = 0;
};

ClockState g_clock;

uint64_t monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

void ensure_started() {
  if (!g_clock.started) {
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
  timespec left{static_cast<time_t>(ms / 1000u), static_cast<long>(ms % 1000u) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

void clock_reset() {
  g_clock.virtual_ms = 0;
  g_clock.real_base_ns = monotonic_ns();
  g_clock.started = true;
}

}  // namespace zl

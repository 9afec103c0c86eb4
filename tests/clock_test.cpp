// The real clock: a pause never ends before its time, also when signals
// interrupt the sleep.
#include <gtest/gtest.h>

#include <chrono>

#ifndef _WIN32
#include <signal.h>
#include <sys/time.h>
#endif

#include "platform/clock.h"

namespace {

using Steady = std::chrono::steady_clock;

double elapsed_ms(Steady::time_point since) {
  return std::chrono::duration<double, std::milli>(Steady::now() - since).count();
}

TEST(RealClock, NoPauseEndsEarly) {
  zl::clock_use_virtual(false);
  // Zero must return without trouble, and 1 ms is tried twice in a row. Only the lower bound is
  // checked, as a loaded system may stretch a pause.
  for (unsigned ms : {0u, 1u, 1u, 2u, 3u, 5u, 10u, 20u}) {
    const auto start = Steady::now();
    zl::clock_wait_ms(ms);
    EXPECT_GE(elapsed_ms(start), static_cast<double>(ms)) << ms << " ms";
  }
}

#ifndef _WIN32
// Does nothing, but must be installed: the default action of SIGALRM would end the process.
void ignore_alarm(int) {}

TEST(RealClock, InterruptedPauseStillLastsItsTime) {
  zl::clock_use_virtual(false);
  struct sigaction sa {};
  sa.sa_handler = ignore_alarm;  // no SA_RESTART: every tick interrupts the sleep
  sigemptyset(&sa.sa_mask);
  struct sigaction old {};
  ASSERT_EQ(sigaction(SIGALRM, &sa, &old), 0);
  // First tick after 700 microseconds, then one every 700, so about 35 fall within the 25 ms
  // pause.
  itimerval tick{{0, 700}, {0, 700}};
  ASSERT_EQ(setitimer(ITIMER_REAL, &tick, nullptr), 0);
  const auto start = Steady::now();
  zl::clock_wait_ms(25);
  const double took = elapsed_ms(start);
  // A zero timer value disarms it. This comes before the old handler is restored, so that no late
  // tick meets the default action.
  itimerval off{};
  setitimer(ITIMER_REAL, &off, nullptr);
  sigaction(SIGALRM, &old, nullptr);
  EXPECT_GE(took, 25.0);
}
#endif

}  // namespace

// The battery presence check: the no-answer box counted down from 60, its
// pacing, the gauge appearing during the wait, and the end after 61 attempts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/shell_pages.h"
#include "tests/support/run.h"

namespace zl::test {
namespace {

// A read of a gauge that does not acknowledge: no data report comes, so
// the read response call times out.
const std::string kTimedOut = " Get Read Response error: 0x12\n HID_SMBUS_READ_TIMED_OUT\n";

// One failed attempt: cleared screen, both reads' error lines, the box.
void failed_attempt(Page& p, unsigned first, unsigned number) {
  p.cls();
  if (first == 0xFFFFFFFFu) p(R, kTimedOut);
  p(R, kTimedOut);
  no_answer_box(p, first, 0xFFFFFFFFu, number);
}

std::vector<std::string> waits(const std::string& trace) {
  std::vector<std::string> out;
  for (const std::string& e : trace_events(trace, "")) {
    if (e.rfind("Beep", 0) == 0 || e.rfind("Sleep", 0) == 0) out.push_back(e);
  }
  return out;
}

TEST(ShellPresence, GaugeAppearingAfterThreeAttemptsLetsTheMenuOn) {
  RunResult r = run_zellora(write_scenario("gauge bq40z50\nabsent-for 3\n"), "0\n");
  ASSERT_EQ(r.exit_code, 0);
  Page p;
  p.cls();  // discovery
  for (unsigned n = 60; n >= 58; --n) failed_attempt(p, 0xFFFFFFFFu, n);
  p.cls();  // the attempt that succeeds
  p.cls();  // the menu pass
  main_menu(p, 1, 70);
  EXPECT_EQ(styled(r.out), p.end(W));

  // A failed read word makes no pause of its own: 1 ms after each read,
  // one second, then the beep. The good reads add their own 1 ms.
  std::vector<std::string> expected;
  for (int i = 0; i < 3; ++i) {
    for (const char* e : {"Sleep 1", "Sleep 1", "Sleep 1000", "Beep 800 100"}) expected.push_back(e);
  }
  for (int i = 0; i < 5; ++i) expected.push_back("Sleep 1");
  EXPECT_EQ(waits(r.trace), expected);
}

TEST(ShellPresence, NoGaugeEndsTheProgramAfter61Attempts) {
  RunResult r = run_zellora(write_scenario("bridge parts 0x0C\n"), "0\n");
  ASSERT_EQ(r.exit_code, 0);
  Page p;
  p.cls();
  for (int n = 60; n >= 0; --n) failed_attempt(p, 0xFFFFFFFFu, static_cast<unsigned>(n));
  p(R, kPause);
  EXPECT_EQ(styled(r.out), p.end(R));
  EXPECT_EQ(trace_events(r.trace, "Beep 800 100").size(), 61u);
  EXPECT_EQ(trace_events(r.trace, "Sleep 1000").size(), 61u);
  // The program ends without closing the adapter.
  EXPECT_TRUE(trace_events(r.trace, "HidSmbus_Close").empty());
}

TEST(ShellPresence, FirstValueShowsFourDigitsWhenItsReadSucceeded) {
  RunResult r = run_zellora(write_scenario("word 0x00 0x0012\n"), "0\n");
  ASSERT_EQ(r.exit_code, 0);
  Page p;
  p.cls();
  failed_attempt(p, 0x0012, 60);
  EXPECT_EQ(styled(r.out).rfind(p.text(), 0), 0u);
  EXPECT_EQ(count_of(r.out, "Read Number "), 61);
}

TEST(ShellPresence, AnswerToRelativeStateOfChargeAloneCountsAsPresent) {
  RunResult r = run_zellora(write_scenario("word 0x0D 50\n"), "0\n");
  ASSERT_EQ(r.exit_code, 0);
  Page p;
  p.cls().cls();
  p(R, kTimedOut);  // the failed read of 0x00, wiped by the menu pass
  p.cls();
  main_menu(p, 1, 70);
  EXPECT_EQ(styled(r.out), p.end(W));
}

}  // namespace
}  // namespace zl::test

// The SMBus clock menu: 10 kHz steps between 40 and 100 kHz, the page
// after each change, redraws for other keys, and the clock surviving the
// reopening of the adapter.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/shell_pages.h"
#include "tests/support/run.h"

namespace zl::test {
namespace {

// The bit rates of the SetSmbusConfig calls, in order.
std::vector<std::string> written_rates(const std::string& trace) {
  std::vector<std::string> rates;
  for (const std::string& e : trace_events(trace, "HidSmbus_SetSmbusConfig bitRate=")) {
    size_t from = sizeof "HidSmbus_SetSmbusConfig bitRate=" - 1;
    rates.push_back(e.substr(from, e.find(' ', from) - from));
  }
  return rates;
}

struct ClockCase {
  const char* name;
  char key;
  std::vector<unsigned> pages;  // kHz shown on the clock pages, in order
};

class ShellClock : public ::testing::TestWithParam<ClockCase> {};

TEST_P(ShellClock, FourPressesStopAtTheLimit) {
  const ClockCase& c = GetParam();
  std::string keys = "f\n";
  for (int i = 0; i < 4; ++i) keys += std::string(1, c.key) + "\n";
  keys += "0\n0\n";
  RunResult r = run_zellora("bq40z50", keys);
  ASSERT_EQ(r.exit_code, 0);

  Page p;
  menu_pass(p, 1, 70);
  p.cls();  // "cls" before the clock menu
  for (size_t i = 0; i < c.pages.size(); ++i) {
    if (i > 0) p.cls();  // "cls" after items 1 and 2
    clock_menu(p, c.pages[i]);
  }
  menu_pass(p, 1, c.pages.back());  // item 0: the next pass, clock kept
  EXPECT_EQ(styled(r.out), p.end(W));

  // Discovery and apply at 70 kHz, three steps written, the fourth not;
  // then discovery and apply of the next pass write the chosen clock.
  std::vector<std::string> rates = written_rates(r.trace);
  std::vector<std::string> expected = {"70000", "70000"};
  for (size_t i = 1; i + 1 < c.pages.size(); ++i) expected.push_back(std::to_string(c.pages[i] * 1000));
  expected.push_back(std::to_string(c.pages.back() * 1000));
  expected.push_back(std::to_string(c.pages.back() * 1000));
  EXPECT_EQ(rates, expected);
}

INSTANTIATE_TEST_SUITE_P(Steps, ShellClock,
                         ::testing::Values(ClockCase{"Up", '1', {70, 80, 90, 100, 100}},
                                           ClockCase{"Down", '2', {70, 60, 50, 40, 40}}),
                         [](const ::testing::TestParamInfo<ClockCase>& param_info) { return param_info.param.name; });

TEST(ShellClockMenu, OtherKeyRedrawsThePageUnderTheOldOne) {
  RunResult r = run_zellora("bq40z50", "F\na\n0\n0\n");
  ASSERT_EQ(r.exit_code, 0);
  Page p;
  menu_pass(p, 1, 70);
  p.cls();
  clock_menu(p, 70);
  clock_menu(p, 70);  // no clearing in between
  menu_pass(p, 1, 70);
  EXPECT_EQ(styled(r.out), p.end(W));
}

TEST(ShellClockMenu, ClockChangeKeepsTheReadResponseThatForceReadSelects) {
  // Force Read off, then one step up: the clock change writes the
  // automatic read response on.
  RunResult r = run_zellora("bq40z50", "6\nf\n1\n0\n0\n");
  ASSERT_EQ(r.exit_code, 0);
  bool seen = false;
  for (const std::string& e : trace_events(r.trace, "HidSmbus_SetSmbusConfig bitRate=80000")) {
    EXPECT_NE(e.find(" autoReadRespond=1 "), std::string::npos) << e;
    seen = true;
  }
  EXPECT_TRUE(seen);
}

TEST(ShellClockMenu, EndOfInputInTheClockMenuEndsTheProgram) {
  RunResult r = run_zellora("bq40z50", "f\n");
  ASSERT_EQ(r.exit_code, 0);
  Page p;
  menu_pass(p, 1, 70);
  p.cls();
  clock_menu(p, 70);
  EXPECT_EQ(styled(r.out), p.end(W));
  EXPECT_EQ(trace_events(r.trace, "HidSmbus_Close").size(), 1u);
}

TEST(ShellClockMenu, FailedConfigurationReadShowsTheLastKnownClock) {
  // The clock menu's own read fails; the page shows the program-wide clock.
  std::string scn = write_scenario("gauge bq40z50\nfail HidSmbus_GetSmbusConfig 0x14 after 2 times 1\n");
  RunResult r = run_zellora(scn, "f\n0\n0\n");
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_NE(styled(r.out).find(std::string(C) + "        Frequency SMBus " + W + "70 kHz\n\n"), std::string::npos);
}

TEST(ShellClockMenu, SetClockReadFailureIsReportedInRedAndNothingIsWritten) {
  // Reads of the configuration: apply (1), header (2), clock page (3),
  // set SMBus clock (4: fails).
  std::string scn = write_scenario("gauge bq40z50\nfail HidSmbus_GetSmbusConfig 0x04 after 3 times 1\n");
  RunResult r = run_zellora(scn, "f\n1\n0\n0\n");
  ASSERT_EQ(r.exit_code, 0);
  Page p;
  menu_pass(p, 1, 70);
  p.cls();
  clock_menu(p, 70);
  p(R, " HidSmbus_GetSmbusConfig error: 0x04\n HID_SMBUS_INVALID_PARAMETER\n");
  p.cls();
  clock_menu(p, 70);
  menu_pass(p, 1, 70);
  EXPECT_EQ(styled(r.out), p.end(W));
  EXPECT_EQ(written_rates(r.trace), (std::vector<std::string>{"70000", "70000", "70000", "70000"}));
}

TEST(ShellClockMenu, SetClockWriteFailurePrintsInTheColourInForce) {
  // SetSmbusConfig: discovery (1), apply (2), the clock change (3: fails).
  std::string scn = write_scenario("gauge bq40z50\nfail HidSmbus_SetSmbusConfig 0x03 after 2 times 1\n");
  RunResult r = run_zellora(scn, "f\n1\n0\n0\n");
  ASSERT_EQ(r.exit_code, 0);
  Page p;
  menu_pass(p, 1, 70);
  p.cls();
  clock_menu(p, 70);
  p(Y, "  HidSmbus_SetSmbusConfig error: 0x03\n HID_SMBUS_INVALID_DEVICE_OBJECT\n");
  p.cls();
  clock_menu(p, 70);
  menu_pass(p, 1, 70);
  EXPECT_EQ(styled(r.out), p.end(W));
}

}  // namespace
}  // namespace zl::test

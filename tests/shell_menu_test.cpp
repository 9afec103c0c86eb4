// The main menu: its page, the menu key read, items 5 and 6, unknown keys
// and the end of input, run against the simulator with scripted keys.
#include <gtest/gtest.h>

#include <string>

#include "tests/shell_pages.h"
#include "tests/support/run.h"

namespace zl::test {
namespace {

TEST(ShellMenu, ItemZeroPrintsThePageAndEndsWhite) {
  RunResult r = run_zellora("bq40z50", "0\n");
  ASSERT_EQ(r.exit_code, 0);
  Page p;
  menu_pass(p, 1, 70);
  EXPECT_EQ(styled(r.out), p.end(W));
  // Item 0 closes the adapter, and nothing is called after that.
  std::vector<std::string> calls = trace_events(r.trace, "HidSmbus_");
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().rfind("HidSmbus_Close", 0), 0u) << calls.back();
}

TEST(ShellMenu, HeaderShowsTheBridgeAsQueriedOnThePass) {
  // The header's two queries come after apply Force Read, last on the pass.
  RunResult r = run_zellora("bq40z50", "0\n");
  std::vector<std::string> calls = trace_events(r.trace, "HidSmbus_");
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls[calls.size() - 3].rfind("HidSmbus_GetSmbusConfig", 0), 0u);
  EXPECT_EQ(calls[calls.size() - 2].rfind("HidSmbus_GetPartNumber", 0), 0u);
}

TEST(ShellMenu, FailedHeaderQueriesPrintNothingAndKeepTheLastValues) {
  // Configuration reads: apply (1), header (2). Part number queries:
  // discovery (1), header (2). The header shows what the earlier queries
  // of the pass left: 70 kHz and version 2.
  for (const char* line : {"fail HidSmbus_GetSmbusConfig 0x14 after 1 times 1",
                           "fail HidSmbus_GetPartNumber 0x14 after 1 times 1"}) {
    RunResult r = run_zellora(write_scenario(std::string("gauge bq40z50\n") + line + "\n"), "0\n");
    ASSERT_EQ(r.exit_code, 0);
    Page p;
    menu_pass(p, 1, 70);
    EXPECT_EQ(styled(r.out), p.end(W)) << line;
  }
}

TEST(ShellMenu, PassPacingIsOneMillisecondBeforeThePage) {
  RunResult r = run_zellora("bq40z50", "0\n");
  // Two read words of the presence check (1 ms each inside, 1 ms each
  // after), then the 1 ms of the pass.
  std::vector<std::string> sleeps = trace_events(r.trace, "Sleep");
  EXPECT_EQ(sleeps, (std::vector<std::string>{"Sleep 1", "Sleep 1", "Sleep 1", "Sleep 1", "Sleep 1"}));
}

TEST(ShellMenu, EndOfInputActsAsItemZero) {
  RunResult r = run_zellora("bq40z50", "");
  ASSERT_EQ(r.exit_code, 0);
  Page p;
  menu_pass(p, 1, 70);
  EXPECT_EQ(styled(r.out), p.end(W));
  EXPECT_EQ(trace_events(r.trace, "HidSmbus_Close").size(), 1u);
}

TEST(ShellMenu, DropStepStopsAtEndOfInput) {
  // "6" without a newline: item 6 runs; the next prompt's drop step meets
  // the end of input and the program ends as with item 0.
  RunResult r = run_zellora("bq40z50", "6");
  ASSERT_EQ(r.exit_code, 0);
  Page p;
  menu_pass(p, 1, 70);
  p.cls();
  force_read_box(p, false);
  p(R, kPause);
  menu_pass(p, 0, 70);
  EXPECT_EQ(styled(r.out), p.end(W));
}

TEST(ShellMenu, ItemsSixAndFiveSwitchForceReadWithTheirBoxes) {
  RunResult r = run_zellora("bq40z50", "6\n5\n0\n");
  ASSERT_EQ(r.exit_code, 0);
  Page p;
  menu_pass(p, 1, 70);
  p.cls();
  force_read_box(p, false);
  p(R, kPause);
  menu_pass(p, 0, 70);
  p.cls();
  force_read_box(p, true);
  p(R, kPause);
  menu_pass(p, 1, 70);
  EXPECT_EQ(styled(r.out), p.end(W));
}

TEST(ShellMenu, ForceReadItemsApplyAtOnceWithoutDiscovery) {
  RunResult r = run_zellora("bq40z50", "6\n0\n");
  // From the key to the box: the header query of the page, then read the
  // configuration, write it with the automatic read response on and sleep
  // 10 ms; only the next pass searches again.
  std::vector<std::string> events = trace_events(r.trace, "");
  size_t at = 0;
  while (at < events.size() && events[at] != "Sleep 10") ++at;
  ASSERT_GE(at, 3u);
  ASSERT_LT(at + 1, events.size());
  EXPECT_EQ(events[at - 3].rfind("HidSmbus_GetPartNumber", 0), 0u) << events[at - 3];
  EXPECT_EQ(events[at - 2].rfind("HidSmbus_GetSmbusConfig", 0), 0u) << events[at - 2];
  EXPECT_EQ(events[at - 1].rfind("HidSmbus_SetSmbusConfig bitRate=70000 address=0x02 autoReadRespond=1 ", 0), 0u)
      << events[at - 1];
  EXPECT_EQ(events[at + 1].rfind("HidSmbus_GetNumDevices", 0), 0u) << events[at + 1];
}

TEST(ShellMenu, ForceReadOffTurnsTheBridgesReadResponseOnAtEveryPass) {
  RunResult r = run_zellora("bq40z50", "6\n0\n");
  std::vector<std::string> sets = trace_events(r.trace, "HidSmbus_SetSmbusConfig");
  // discovery, apply (pass 1), item 6, discovery, apply (pass 2)
  ASSERT_EQ(sets.size(), 5u);
  // Discovery writes the program-wide configuration as it stands.
  EXPECT_NE(sets[0].find("autoReadRespond=0"), std::string::npos);
  EXPECT_NE(sets[1].find("autoReadRespond=0"), std::string::npos);
  EXPECT_NE(sets[2].find("autoReadRespond=1"), std::string::npos);
  EXPECT_NE(sets[3].find("autoReadRespond=1"), std::string::npos);
  EXPECT_NE(sets[4].find("autoReadRespond=1"), std::string::npos);
  // Reads of the second pass's presence check are not forced.
  std::vector<std::string> forced = trace_events(r.trace, "HidSmbus_ForceReadResponse");
  EXPECT_EQ(forced.size(), 2u);  // the two reads of the first pass only
}

// Apply Force Read failing under items 5 and 6: the error lines stand in
// red above the Force Read box, which follows as usual.
struct ApplyFailure {
  const char* name;
  const char* scenario_line;
  const char* keys;
  bool on;
  std::string printed;
};

class ShellMenuApplyFailure : public ::testing::TestWithParam<ApplyFailure> {};

TEST_P(ShellMenuApplyFailure, ErrorLinesStandAboveTheForceReadBox) {
  const ApplyFailure& c = GetParam();
  RunResult r = run_zellora(write_scenario(std::string("gauge bq40z50\n") + c.scenario_line + "\n"), c.keys);
  ASSERT_EQ(r.exit_code, 0);
  Page p;
  menu_pass(p, 1, 70);
  p.cls();
  p(R, c.printed);
  force_read_box(p, c.on);
  p(R, kPause);
  menu_pass(p, c.on ? 1 : 0, 70);
  EXPECT_EQ(styled(r.out), p.end(W));
}

// Configuration reads: apply (1), header (2), the item's apply (3).
// Configuration writes: discovery (1), apply (2), the item's apply (3).
// A failed read under item 6 would leave the bridge's read response off
// with Force Read off, so the gauge could not answer the next pass; the
// read failures are taken under item 5.
INSTANTIATE_TEST_SUITE_P(
    Calls, ShellMenuApplyFailure,
    ::testing::Values(
        ApplyFailure{"Get03", "fail HidSmbus_GetSmbusConfig 0x03 after 2 times 1", "5\n0\n", true,
                     " HidSmbus_GetSmbusConfig error: 0x03\n HID_SMBUS_INVALID_DEVICE_OBJECT\n"},
        ApplyFailure{"Get12", "fail HidSmbus_GetSmbusConfig 0x12 after 2 times 1", "5\n0\n", true,
                     " HidSmbus_GetSmbusConfig error: 0x12\n"},
        ApplyFailure{"Get14", "fail HidSmbus_GetSmbusConfig 0x14 after 2 times 1", "5\n0\n", true,
                     " HidSmbus_GetSmbusConfig error: 0x14\n HID_SMBUS_DEVICE_IO_FAILED\n"},
        ApplyFailure{"Set04", "fail HidSmbus_SetSmbusConfig 0x04 after 2 times 1", "6\n0\n", false,
                     "  HidSmbus_SetSmbusConfig error: 0x04\n HID_SMBUS_INVALID_PARAMETER\n"},
        ApplyFailure{"Set14", "fail HidSmbus_SetSmbusConfig 0x14 after 2 times 1", "5\n0\n", true,
                     "  HidSmbus_SetSmbusConfig error: 0x14\n HID_SMBUS_DEVICE_IO_FAILED\n"}),
    [](const ::testing::TestParamInfo<ApplyFailure>& param_info) { return param_info.param.name; });

TEST(ShellMenu, ApplyFailureAtTheTopOfAPassIsWipedByThePage) {
  RunResult r = run_zellora(write_scenario("gauge bq40z50\nfail HidSmbus_GetSmbusConfig 0x04 times 1\n"), "0\n");
  ASSERT_EQ(r.exit_code, 0);
  Page p;
  p.cls().cls();  // discovery, presence check
  p(R, " HidSmbus_GetSmbusConfig error: 0x04\n HID_SMBUS_INVALID_PARAMETER\n");
  p.cls();
  main_menu(p, 1, 70);
  EXPECT_EQ(styled(r.out), p.end(W));
}

TEST(ShellMenu, OtherKeysRedrawTheMenuWithoutPause) {
  RunResult r = run_zellora("bq40z50", "a\nq\n7\n \n0\n");
  ASSERT_EQ(r.exit_code, 0);
  Page p;
  for (int i = 0; i < 5; ++i) menu_pass(p, 1, 70);
  EXPECT_EQ(styled(r.out), p.end(W));
}

TEST(ShellMenu, KeyIsTheFirstCharacterAndTheRestOfTheLineIsDropped) {
  // "6" then "5" on the same line: item 6 runs; the 5 is dropped.
  RunResult r = run_zellora("bq40z50", "65\n0\n");
  ASSERT_EQ(r.exit_code, 0);
  Page p;
  menu_pass(p, 1, 70);
  p.cls();
  force_read_box(p, false);
  p(R, kPause);
  menu_pass(p, 0, 70);
  EXPECT_EQ(styled(r.out), p.end(W));
}

TEST(ShellMenu, OneTwoEnterSelectsItemOne) {
  RunResult r = run_zellora("bq40z50", "12\n0\n");
  ASSERT_EQ(r.exit_code, 0);
  // One screen with its red pause, then the menu once more and the end:
  // the 2 never became a key.
  EXPECT_EQ(count_of(r.out, kPause), 1);
  EXPECT_EQ(count_of(r.out, "YOUR CHOICE: "), 2);
  std::string s = styled(r.out);
  EXPECT_NE(s.find(std::string(R) + kPause), std::string::npos);
  // Item 1 searched for the adapter and the gauge again before its screen.
  EXPECT_EQ(trace_events(r.trace, "HidSmbus_GetOpenedAttributes").size(), 3u);
}

TEST(ShellMenu, BareEnterSelectsNothingAndTheNextLineIsDropped) {
  // The newline is the key; the next prompt drops the line "5".
  RunResult r = run_zellora("bq40z50", "\n5\n0\n");
  ASSERT_EQ(r.exit_code, 0);
  Page p;
  menu_pass(p, 1, 70);
  menu_pass(p, 1, 70);
  EXPECT_EQ(styled(r.out), p.end(W));
}

TEST(ShellMenu, ItemZeroEndsWithoutAnotherSearch) {
  RunResult r = run_zellora("bq40z50", "0\n1\n");
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_EQ(trace_events(r.trace, "HidSmbus_GetOpenedAttributes").size(), 1u);
}

TEST(ShellMenu, BadScenarioStopsBeforeTheMenuWithExitCodeTwo) {
  RunResult r = run_zellora(write_scenario("gauge bq40z50\nword 0x0D\n"), "0\n");
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(trace_events(r.trace, "HidSmbus_").empty());
}

}  // namespace
}  // namespace zl::test

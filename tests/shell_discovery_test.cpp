// Adapter discovery: the eleven search attempts with their boxes, beeps
// and waits; the choice among several bridges; the configuration written
// at opening and its three error reports; the vanished adapter.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/shell_pages.h"
#include "tests/support/run.h"
#include "tests/support/system.h"

namespace zl::test {
namespace {

// Milliseconds of the trace line's stamp.
long stamp_of(const std::string& line) {
  size_t open = line.find('[');
  return open == std::string::npos ? -1 : std::stol(line.substr(open + 1));
}

std::string last_line(const std::string& text) {
  std::string line, last;
  std::istringstream in(text);
  while (std::getline(in, line)) {
    if (!line.empty()) last = line;
  }
  return last;
}

TEST(ShellDiscovery, NoBridgeGivesElevenBoxesThenTheRedPauseAndExitZero) {
  RunResult r = run_zellora(write_scenario("bridge absent\n"), "");
  ASSERT_EQ(r.exit_code, 0);
  Page p;
  for (int n = 10; n >= 0; --n) {
    p.cls();
    not_found_box(p, static_cast<unsigned>(n));
  }
  p(R, kPause);
  EXPECT_EQ(styled(r.out), p.end(R));

  // Each attempt: beep 380 Hz for 500 ms, then one second of waiting.
  std::vector<std::string> waits;
  for (const std::string& e : trace_events(r.trace, "")) {
    if (e.rfind("Beep", 0) == 0 || e.rfind("Sleep", 0) == 0) waits.push_back(e);
  }
  std::vector<std::string> expected;
  for (int i = 0; i < 11; ++i) {
    expected.push_back("Beep 380 500");
    expected.push_back("Sleep 1000");
  }
  EXPECT_EQ(waits, expected);
  // The last wait begins after 10 attempts of 1.5 s and a beep: 16.5 s in all.
  EXPECT_EQ(stamp_of(last_line(r.trace)), 10 * 1500 + 500);
  EXPECT_TRUE(trace_events(r.trace, "HidSmbus_Close").empty());
}

TEST(ShellDiscovery, LowestIndexWithPartNumber0x0CIsTaken) {
  RunResult r = run_zellora(write_scenario("gauge bq40z50\nbridge parts 0x0D 0x0C 0x0C\n"), "0\n");
  ASSERT_EQ(r.exit_code, 0);
  std::vector<std::string> calls;
  for (const std::string& e : trace_events(r.trace, "HidSmbus_")) {
    if (e.rfind("HidSmbus_AddressReadRequest", 0) == 0) break;
    calls.push_back(e.substr(0, e.find(" -> ")));
  }
  EXPECT_EQ(calls, (std::vector<std::string>{
                       "HidSmbus_GetNumDevices vid=0x0000 pid=0x0000",
                       "HidSmbus_GetNumDevices vid=0x0000 pid=0x0000",
                       "HidSmbus_Open index=0",
                       "HidSmbus_GetPartNumber",
                       "HidSmbus_Close",
                       "HidSmbus_Open index=1",
                       "HidSmbus_GetPartNumber",
                       "HidSmbus_SetSmbusConfig bitRate=70000 address=0x02 autoReadRespond=0 writeTimeout=100 "
                       "readTimeout=100 sclLowTimeout=0 retries=1",
                       "HidSmbus_SetGpioConfig direction=0x08 mode=0x08 special=0x06 clkDiv=0x00",
                       "HidSmbus_GetOpenedAttributes",
                   }));
}

TEST(ShellDiscovery, BridgesWithOtherPartNumbersAreOpenedAndClosed) {
  RunResult r = run_zellora(write_scenario("gauge bq40z50\nbridge parts 0x0D 0x0E\n"), "");
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_EQ(trace_events(r.trace, "HidSmbus_Open ").size(), 22u);
  EXPECT_EQ(trace_events(r.trace, "HidSmbus_Close").size(), 22u);
  EXPECT_EQ(count_of(r.out, "Search Adapter CP2112..."), 11);
  EXPECT_TRUE(trace_events(r.trace, "HidSmbus_SetSmbusConfig").empty());
}

// A failed part number query is not examined: the device is judged by the
// part number byte as the query leaves it, and a failed query leaves it as
// it was.
TEST(ShellDiscovery, FailedPartNumberQueryOnTheFirstSearchFindsNoCp2112) {
  // The byte still holds its start value 0: the device is closed and the
  // attempt counts as one without a CP2112.
  RunResult r = run_zellora(write_scenario("gauge bq40z50\nfail HidSmbus_GetPartNumber 0x14 times 1\n"), "0\n");
  ASSERT_EQ(r.exit_code, 0);
  Page p;
  p.cls();
  not_found_box(p, 10);
  menu_pass(p, 1, 70);
  EXPECT_EQ(styled(r.out), p.end(W));
  EXPECT_EQ(trace_events(r.trace, "HidSmbus_Open ").size(), 2u);
}

TEST(ShellDiscovery, FailedPartNumberQueryOnALaterSearchKeepsTheLastPartNumber) {
  // Queries: discovery (1), header (2), discovery of the next pass (3:
  // fails). The byte still holds 0x0C, so the device is taken at once.
  RunResult r = run_zellora(
      write_scenario("gauge bq40z50\nfail HidSmbus_GetPartNumber 0x14 after 2 times 1\n"), "q\n0\n");
  ASSERT_EQ(r.exit_code, 0);
  Page p;
  menu_pass(p, 1, 70);
  menu_pass(p, 1, 70);
  EXPECT_EQ(styled(r.out), p.end(W));
  std::vector<std::string> calls = trace_events(r.trace, "HidSmbus_");
  size_t failed = 0;
  while (failed < calls.size() && calls[failed] != "HidSmbus_GetPartNumber -> 0x14") ++failed;
  ASSERT_LT(failed + 1, calls.size());
  EXPECT_EQ(calls[failed + 1].rfind("HidSmbus_SetSmbusConfig bitRate=70000 ", 0), 0u) << calls[failed + 1];
}

TEST(ShellDiscovery, NextPassClosesAndReopensTheAdapter) {
  RunResult r = run_zellora("bq40z50", "q\n0\n");  // a key that selects nothing
  std::vector<std::string> counts = trace_events(r.trace, "HidSmbus_GetNumDevices");
  ASSERT_EQ(counts.size(), 4u);
  // The second pass counts the bridges with the IDs learnt before.
  EXPECT_EQ(counts[2].rfind("HidSmbus_GetNumDevices vid=0x10C4 pid=0xEA90 -> 0x00 count=1", 0), 0u) << counts[2];
  EXPECT_EQ(trace_events(r.trace, "HidSmbus_Open ").size(), 2u);
  EXPECT_EQ(trace_events(r.trace, "HidSmbus_Close").size(), 2u);  // reopening, then item 0
}

struct ConfigFailure {
  const char* name;
  const char* scenario_line;
  std::string printed;  // the error line and its name lines
  const char* colour_after;
};

class ShellDiscoveryConfig : public ::testing::TestWithParam<ConfigFailure> {};

TEST_P(ShellDiscoveryConfig, ErrorLinesCloseTheAdapterAndEndTheProgram) {
  const ConfigFailure& c = GetParam();
  RunResult r = run_zellora(write_scenario(std::string("gauge bq40z50\n") + c.scenario_line + "\n"), "0\n");
  ASSERT_EQ(r.exit_code, 0);
  Page p;
  p.cls();
  p(R, c.printed);
  EXPECT_EQ(styled(r.out), p.end(c.colour_after));
  std::vector<std::string> calls = trace_events(r.trace, "HidSmbus_");
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back(), "HidSmbus_Close -> 0x00");
  EXPECT_TRUE(trace_events(r.trace, "HidSmbus_AddressReadRequest").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Steps, ShellDiscoveryConfig,
    ::testing::Values(
        ConfigFailure{"SmbusConfig03", "fail HidSmbus_SetSmbusConfig 0x03",
                      "  HidSmbus_SetSmbusConfig error: 0x03\n HID_SMBUS_INVALID_DEVICE_OBJECT\n", W},
        ConfigFailure{"SmbusConfig04", "fail HidSmbus_SetSmbusConfig 0x04",
                      "  HidSmbus_SetSmbusConfig error: 0x04\n HID_SMBUS_INVALID_PARAMETER\n", W},
        ConfigFailure{"SmbusConfig14", "fail HidSmbus_SetSmbusConfig 0x14",
                      "  HidSmbus_SetSmbusConfig error: 0x14\n HID_SMBUS_DEVICE_IO_FAILED\n", W},
        ConfigFailure{"SmbusConfig15", "fail HidSmbus_SetSmbusConfig 0x15",
                      "  HidSmbus_SetSmbusConfig error: 0x15\n", W},
        ConfigFailure{"Gpio03", "fail HidSmbus_SetGpioConfig 0x03",
                      "  Set Gpio Config error: 0x03\n HID_SMBUS_INVALID_DEVICE_OBJECT\n", W},
        ConfigFailure{"Gpio14", "fail HidSmbus_SetGpioConfig 0x14",
                      "  Set Gpio Config error: 0x14\n HID_SMBUS_DEVICE_IO_FAILED\n", W},
        ConfigFailure{"Gpio04", "fail HidSmbus_SetGpioConfig 0x04", "  Set Gpio Config error: 0x04\n", W},
        ConfigFailure{"Attributes03", "fail HidSmbus_GetOpenedAttributes 0x03",
                      "  HidSmbus_Open error: 0x03\n HID_SMBUS_INVALID_DEVICE_OBJECT\n", R},
        ConfigFailure{"Attributes04", "fail HidSmbus_GetOpenedAttributes 0x04",
                      "  HidSmbus_Open error: 0x04\n HID_SMBUS_INVALID_PARAMETER\n", R},
        ConfigFailure{"Attributes15", "fail HidSmbus_GetOpenedAttributes 0x15",
                      "  HidSmbus_Open error: 0x15\n HID_SMBUS_DEVICE_ACCESS_ERROR\n", R},
        ConfigFailure{"Attributes14", "fail HidSmbus_GetOpenedAttributes 0x14", "  HidSmbus_Open error: 0x14\n", R}),
    [](const ::testing::TestParamInfo<ConfigFailure>& param_info) { return param_info.param.name; });

// Puts the restart script beside the program for one test; it records
// its arguments, one line per run.
class RestartScript {
 public:
  RestartScript() {
    std::string bin = ZELLORA_BIN;
    record_ = write_scenario("");  // a fresh empty file
    script_ = write_restart_recorder(bin.substr(0, bin.rfind('/')), record_);
  }
  ~RestartScript() {
    std::remove(script_.c_str());
    std::remove(record_.c_str());
  }
  std::string runs() const {
    std::ifstream in(record_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

 private:
  std::string script_;
  std::string record_;
};

TEST(ShellDiscovery, VanishedAdapterRunsTheRestartCommandOnceThenSearches) {
  RestartScript script;
  // Two presence reads on the first pass and two before the report: the
  // bridge vanishes at the report's first access.
  RunResult r = run_zellora(write_scenario("gauge bq40z50\nunplug-after 4\n"), "1\n");
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_EQ(script.runs(), std::string("1:") + kProgramFileName + "\n");

  std::vector<std::string> counts = trace_events(r.trace, "HidSmbus_GetNumDevices");
  ASSERT_EQ(counts.size(), 2u + 2u + 2u * 11u);
  EXPECT_EQ(counts[4].rfind("HidSmbus_GetNumDevices vid=0x10C4 pid=0xEA90 -> 0x00 count=0", 0), 0u) << counts[4];
  for (size_t i = 5; i < counts.size(); ++i) {
    EXPECT_NE(counts[i].find("vid=0x0000 pid=0x0000"), std::string::npos) << counts[i];
  }
  // Only the reopening before the report closed the adapter; the vanished
  // one is not closed.
  EXPECT_EQ(trace_events(r.trace, "HidSmbus_Close").size(), 1u);
  EXPECT_EQ(count_of(r.out, "Search Adapter CP2112..."), 11);
  EXPECT_EQ(count_of(r.out, kPause), 2);  // after the report, after the search
}

}  // namespace
}  // namespace zl::test

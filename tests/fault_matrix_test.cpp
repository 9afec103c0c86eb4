// Bridge faults against the transactions, the screens and the menu loop:
// every call of the read and write engines failing with every status code
// at every step of a transaction; such failures inside a report, followed
// by a clean report at the next menu pass; a call that keeps failing; the
// bridge vanishing at every bus transaction and at every HID call of a
// report; the gauge going silent for a stretch of a screen and answering
// again.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/menu.h"
#include "hid/hid_transport.h"
#include "sim/faults.h"
#include "reports/reports.h"
#include "sim/virtual_cp2112.h"
#include "smbus/bus.h"
#include "tests/shell_pages.h"
#include "tests/support/inproc.h"
#include "tests/support/run.h"
#include "tests/support/system.h"
#include "tests/support/process_state.h"

namespace zl::test {
namespace {

// ---- the screen, character by character -------------------------------------

// Printed text with the colour of each character: G C R M Y W as in the
// palette, '-' before any colour was set. A screen clear is the character
// '\f' with the colour ' '.
struct Coloured {
  std::string text;
  std::string colour;

  Coloured& add(char c, const std::string& s) {
    text += s;
    colour.append(s.size(), c);
    return *this;
  }
  Coloured& add(const Coloured& more) {
    text += more.text;
    colour += more.colour;
    return *this;
  }
  Coloured sub(size_t pos, size_t n = std::string::npos) const {
    return Coloured{text.substr(pos, n), colour.substr(pos, n)};
  }
  bool operator==(const Coloured&) const = default;
};

void PrintTo(const Coloured& c, std::ostream* os) { *os << "\n" << c.text << "\n[colours] " << c.colour; }

// From the marked form of styled() (also what a Page builds).
Coloured from_styled(const std::string& s) {
  Coloured out;
  char current = '-';
  for (size_t i = 0; i < s.size();) {
    if (s.compare(i, 5, "{CLS}") == 0) {
      out.add(' ', "\f");
      i += 5;
    } else if (s[i] == '{' && i + 2 < s.size() && s[i + 2] == '}' && std::strchr("GCRMYW", s[i + 1])) {
      current = s[i + 1];
      i += 3;
    } else {
      out.text += s[i++];
      out.colour += current;
    }
  }
  return out;
}

Coloured coloured(const std::string& raw) { return from_styled(styled(raw)); }
Coloured coloured(const Page& p) { return from_styled(p.text()); }
Coloured red(const std::string& s) { return Coloured{}.add('R', s); }

bool ends_with(const Coloured& whole, const Coloured& tail) {
  return whole.text.size() >= tail.text.size() && whole.sub(whole.text.size() - tail.text.size()) == tail;
}

bool all_red(const Coloured& c, size_t pos, size_t n) {
  return c.colour.compare(pos, n, std::string(n, 'R')) == 0;
}

// ---- the error lines of the engines ---------------------------------------------

// The status table: each code with the name line printed for it.
struct StatusName {
  int code;
  const char* line;
};

constexpr StatusName kStatusNames[] = {
    {0x03, " HID_SMBUS_INVALID_DEVICE_OBJECT\n"}, {0x04, " HID_SMBUS_INVALID_PARAMETER\n"},
    {0x05, " HID_SMBUS_INVALID_REQUEST_LENGTH\n"}, {0x10, " HID_SMBUS_READ_ERROR\n"},
    {0x12, " HID_SMBUS_READ_TIMED_OUT\n"},        {0x14, " HID_SMBUS_DEVICE_IO_FAILED\n"},
    {0x15, " HID_SMBUS_DEVICE_ACCESS_ERROR\n"},
};

// Every code of the status table, and one that the table does not know.
constexpr int kCodes[] = {0x03, 0x04, 0x05, 0x10, 0x12, 0x14, 0x15, 0xFF};

// A call site of the read and write engines: its error line and the codes
// it names, in order (0 ends the list). The status-request and
// status-response sites are the same in both engines.
struct Site {
  HidSmbusCall call;
  const char* line;
  int named[5];
};

constexpr Site kSites[] = {
    {kAddressReadRequest, " HidSmbus_AddressReadRequest error: 0x%02X\n", {0x03, 0x04, 0x05, 0x14}},
    {kTransferStatusRequest, " Transfer Status Request error: 0x%02X\n", {0x03, 0x14}},
    {kGetTransferStatusResponse, " Get Transfer Status Response error: 0x%02X\n", {0x03, 0x04, 0x12, 0x10}},
    {kForceReadResponse, " HidSmbus_ForceReadResponse error: 0x%02X\n", {0x03, 0x05, 0x14}},
    {kGetReadResponse, " Get Read Response error: 0x%02X\n", {0x03, 0x04, 0x12, 0x10}},
    {kWriteRequest, " Write Request error: 0x%02X\n", {0x03, 0x04, 0x05, 0x14}},
};

// The call's error line with the code, then the name line if the site names it.
std::string error_block(HidSmbusCall call, int code) {
  for (const Site& site : kSites) {
    if (site.call != call) continue;
    char line[96];
    std::snprintf(line, sizeof line, site.line, static_cast<unsigned>(code));
    std::string out = line;
    for (int named : site.named) {
      if (named != code) continue;
      for (const StatusName& s : kStatusNames) {
        if (s.code == code) out += s.line;
      }
    }
    return out;
  }
  ADD_FAILURE() << "no engine site for " << hidsmbus_call_name(call);
  return {};
}

// What a read or write shows when the bridge has vanished (the transport
// fails) and when the gauge does not acknowledge (no data report comes).
const std::string kReadGone = " HidSmbus_AddressReadRequest error: 0x14\n HID_SMBUS_DEVICE_IO_FAILED\n";
const std::string kWriteGone = " Write Request error: 0x14\n HID_SMBUS_DEVICE_IO_FAILED\n";
const std::string kReadTimedOut = " Get Read Response error: 0x12\n HID_SMBUS_READ_TIMED_OUT\n";

int count_error_lines(const std::string& text) { return count_of(text, " error: 0x"); }

// Where `block` begins in text if its " error: 0x" is the one at p; else npos.
size_t block_at(const std::string& text, size_t p, const std::string& block) {
  const size_t offset = block.find(" error: 0x");
  if (offset == std::string::npos || p < offset) return std::string::npos;
  return text.compare(p - offset, block.size(), block) == 0 ? p - offset : std::string::npos;
}

// ---- every call, every code, every step of a transaction ------------------------

enum class Op { ReadWordForced, ReadWordUnforced, ReadBlockLong, ReadBlockLongUnforced, WriteWord, WriteBlock };

// One step: the call of that name after `earlier` good calls of it within
// the operation.
struct Step {
  const char* name;
  Op op;
  HidSmbusCall call;
  uint32_t earlier;
};

// A block of 100 data bytes comes back in two read responses (61 + 40 with
// its count byte) on its second read.
constexpr int kLongBlock = 100;
uint8_t long_block_byte(int i) { return static_cast<uint8_t>(0xA0 ^ (i * 7)); }

void PrintTo(const Step& p, std::ostream* os) { *os << p.name; }

constexpr Step kSteps[] = {
    {"ReadWordAddressRead", Op::ReadWordForced, kAddressReadRequest, 0},
    {"ReadWordStatusRequest", Op::ReadWordForced, kTransferStatusRequest, 0},
    {"ReadWordStatusResponse", Op::ReadWordForced, kGetTransferStatusResponse, 0},
    {"ReadWordForceRead", Op::ReadWordForced, kForceReadResponse, 0},
    {"ReadWordReadResponse", Op::ReadWordForced, kGetReadResponse, 0},
    {"UnforcedReadWordAddressRead", Op::ReadWordUnforced, kAddressReadRequest, 0},
    {"UnforcedReadWordStatusRequest", Op::ReadWordUnforced, kTransferStatusRequest, 0},
    {"UnforcedReadWordStatusResponse", Op::ReadWordUnforced, kGetTransferStatusResponse, 0},
    {"UnforcedReadWordReadResponse", Op::ReadWordUnforced, kGetReadResponse, 0},
    {"BlockCountAddressRead", Op::ReadBlockLong, kAddressReadRequest, 0},
    {"BlockCountStatusRequest", Op::ReadBlockLong, kTransferStatusRequest, 0},
    {"BlockCountStatusResponse", Op::ReadBlockLong, kGetTransferStatusResponse, 0},
    {"BlockCountForceRead", Op::ReadBlockLong, kForceReadResponse, 0},
    {"BlockCountReadResponse", Op::ReadBlockLong, kGetReadResponse, 0},
    {"BlockDataAddressRead", Op::ReadBlockLong, kAddressReadRequest, 1},
    {"BlockDataStatusRequest", Op::ReadBlockLong, kTransferStatusRequest, 1},
    {"BlockDataStatusResponse", Op::ReadBlockLong, kGetTransferStatusResponse, 1},
    {"BlockDataForceRead", Op::ReadBlockLong, kForceReadResponse, 1},
    {"BlockDataFirstResponse", Op::ReadBlockLong, kGetReadResponse, 1},
    {"BlockDataSecondResponse", Op::ReadBlockLong, kGetReadResponse, 2},
    // Force Read off: the bridge sends the data unasked, the second
    // response of the data read already waiting when the first is taken.
    {"UnforcedBlockCountReadResponse", Op::ReadBlockLongUnforced, kGetReadResponse, 0},
    {"UnforcedBlockDataAddressRead", Op::ReadBlockLongUnforced, kAddressReadRequest, 1},
    {"UnforcedBlockDataStatusResponse", Op::ReadBlockLongUnforced, kGetTransferStatusResponse, 1},
    {"UnforcedBlockDataFirstResponse", Op::ReadBlockLongUnforced, kGetReadResponse, 1},
    {"UnforcedBlockDataSecondResponse", Op::ReadBlockLongUnforced, kGetReadResponse, 2},
    {"WriteWordWriteRequest", Op::WriteWord, kWriteRequest, 0},
    {"WriteWordStatusRequest", Op::WriteWord, kTransferStatusRequest, 0},
    {"WriteWordStatusResponse", Op::WriteWord, kGetTransferStatusResponse, 0},
    {"WriteBlockWriteRequest", Op::WriteBlock, kWriteRequest, 0},
    {"WriteBlockStatusRequest", Op::WriteBlock, kTransferStatusRequest, 0},
    {"WriteBlockStatusResponse", Op::WriteBlock, kGetTransferStatusResponse, 0},
};

constexpr uint8_t kSealSub[] = {0x54, 0x00};  // sub-command 0x0054, low byte first

int run_op(Bus& bus, Op op, uint8_t* dest) {
  switch (op) {
    case Op::ReadWordForced:
    case Op::ReadWordUnforced: return read_word(bus, 0x0D);
    case Op::ReadBlockLong:
    case Op::ReadBlockLongUnforced: return read_block(bus, 0x23, dest);
    case Op::WriteWord: return write_word(bus, 0x00, 0x0054);
    case Op::WriteBlock: return write_block(bus, 0x44, kSealSub, sizeof kSealSub);
  }
  return 0;
}

class EngineStep : public ::testing::TestWithParam<Step> {
 protected:
  static void SetUpTestSuite() {
    std::string text =
        "word 0x0D 85\n"
        "sub 0x00 0x0054 word 0x6000\n"
        "sub 0x44 0x0054 00 03 00 00\n"
        "block 0x23";
    for (int i = 0; i < kLongBlock; ++i) text += num(" %02X", long_block_byte(i));
    scenario_ = new std::string(write_scenario(text + "\n"));
  }
  static void TearDownTestSuite() {
    std::remove(scenario_->c_str());
    delete scenario_;
    scenario_ = nullptr;
  }
  void TearDown() override {
    inproc_stop();
  }

  // A fresh session with the bridge open; Force Read as the operation wants.
  void start(Op op) {
    ASSERT_TRUE(inproc_start(s_, scenario_->c_str(), &out_));
    if (op == Op::ReadWordUnforced || op == Op::ReadBlockLongUnforced) {
      s_.bus.force_read = 0;
      apply_force_read(s_.adapter, s_.bus);
    }
    out_.clear();
  }

  // The same operation again, without the fault: it succeeds, with the
  // gauge's answer, and prints nothing in red.
  void expect_clean_repeat(Op op) {
    out_.clear();
    uint8_t dest[256] = {};
    switch (op) {
      case Op::ReadWordForced:
      case Op::ReadWordUnforced: EXPECT_EQ(read_word(s_.bus, 0x0D), 85); break;
      case Op::ReadBlockLong:
      case Op::ReadBlockLongUnforced:
        ASSERT_EQ(read_block(s_.bus, 0x23, dest), kLongBlock);
        for (int i = 0; i < kLongBlock; ++i) ASSERT_EQ(dest[i], long_block_byte(i)) << i;
        break;
      case Op::WriteWord:
        EXPECT_EQ(write_word(s_.bus, 0x00, 0x0054), 0);
        EXPECT_EQ(read_word(s_.bus, 0x00), 0x6000);  // the gauge took the sub-command
        break;
      case Op::WriteBlock: {
        EXPECT_EQ(write_block(s_.bus, 0x44, kSealSub, sizeof kSealSub), 0);
        const uint8_t echo[] = {0x54, 0x00, 0x00, 0x03, 0x00, 0x00};
        ASSERT_EQ(read_block(s_.bus, 0x44, dest), 6);
        EXPECT_EQ(std::memcmp(dest, echo, sizeof echo), 0);
        break;
      }
    }
    EXPECT_EQ(coloured(out_).colour.find('R'), std::string::npos) << out_;
  }

  static std::string* scenario_;
  zl::test::ProcessStateGuard process_state_;  // put back after every test, however it ended
  Session s_;
  std::string out_;
};

std::string* EngineStep::scenario_ = nullptr;

TEST_P(EngineStep, EachCodePrintsItsLinesReturnsMinusOneAndTheNextAccessIsClean) {
  const Step& step = GetParam();
  for (int code : kCodes) {
    SCOPED_TRACE(num("code 0x%02X", static_cast<unsigned>(code)));
    start(step.op);
    ASSERT_TRUE(faults_add(step.call, code, step.earlier, 1));
    uint8_t dest[256];
    std::memset(dest, 0xEE, sizeof dest);

    EXPECT_EQ(run_op(s_.bus, step.op, dest), -1);
    EXPECT_EQ(coloured(out_), red(error_block(step.call, code)));
    EXPECT_TRUE(out_.size() >= 5 && out_.compare(out_.size() - 5, 5, "\x1b[97m") == 0) << "left white";
    for (uint8_t b : dest) ASSERT_EQ(b, 0xEE) << "a failed read leaves the destination alone";
    const bool long_block = step.op == Op::ReadBlockLong || step.op == Op::ReadBlockLongUnforced;
    if (long_block && step.call == kGetReadResponse && step.earlier == 2) {
      // The first response of the data read had arrived: count byte and 60 bytes.
      EXPECT_EQ(s_.bus.receive[0], kLongBlock);
      for (int i = 0; i < 60; ++i) ASSERT_EQ(s_.bus.receive[1 + i], long_block_byte(i)) << i;
    }

    expect_clean_repeat(step.op);
    inproc_stop();
    faults_clear();
  }
}

INSTANTIATE_TEST_SUITE_P(Steps, EngineStep, ::testing::ValuesIn(kSteps),
                         [](const ::testing::TestParamInfo<Step>& param_info) { return param_info.param.name; });

// ---- a failing call inside a report, then a clean pass ------------------------------

// Keys: report item 1, report item 1 again, exit; with Force Read off,
// item 6 first. Presence checks of two word reads each stand around the
// reports, one in every menu pass and one before every screen.
struct MenuRun {
  const char* keys;
  int presence_checks;
  int checks_before_report;
};

constexpr MenuRun kForced = {"1\n1\n0\n", 5, 2};
constexpr MenuRun kUnforced = {"6\n1\n1\n0\n", 6, 3};
constexpr int kChecksBeforeReport = kForced.checks_before_report;
const std::string kBq20zBanner = "         Zellora bq20zXX\n";
const std::string kPausePrompt = kPrompt;

bool is_read_call(HidSmbusCall call) { return call != kWriteRequest; }

// Where the n-th (0-based) occurrence of needle begins, or npos.
size_t nth(const std::string& text, const std::string& needle, int n) {
  size_t at = text.find(needle);
  for (int i = 0; i < n && at != std::string::npos; ++i) at = text.find(needle, at + 1);
  return at;
}

// Indices in `events` of the lines that report this status.
std::vector<size_t> with_status(const std::vector<std::string>& events, int code) {
  std::vector<size_t> out;
  const std::string mark = num("-> 0x%02X", static_cast<unsigned>(code));
  for (size_t i = 0; i < events.size(); ++i) {
    if (events[i].find(mark) != std::string::npos) out.push_back(i);
  }
  return out;
}

const RunResult& clean_two_reports(bool unforced) {
  static const RunResult forced = run_zellora("bq20z", kForced.keys);
  static const RunResult not_forced = run_zellora("bq20z", kUnforced.keys);
  return unforced ? not_forced : forced;
}

enum Where { kFirst, kMiddle, kLast };

struct ReportFault {
  const char* name;
  HidSmbusCall call;
  Where where;  // which call of that name within the report
  int code;
  bool unforced = false;  // Force Read off (item 6 first)
};

void PrintTo(const ReportFault& p, std::ostream* os) { *os << p.name; }

constexpr ReportFault kReportFaults[] = {
    {"AddressReadFirst", kAddressReadRequest, kFirst, 0x03},
    {"AddressReadMiddle", kAddressReadRequest, kMiddle, 0x05},
    {"AddressReadLast", kAddressReadRequest, kLast, 0xFF},
    {"StatusRequestFirst", kTransferStatusRequest, kFirst, 0x14},
    {"StatusRequestMiddle", kTransferStatusRequest, kMiddle, 0x04},
    {"StatusRequestLast", kTransferStatusRequest, kLast, 0x03},
    {"StatusResponseFirst", kGetTransferStatusResponse, kFirst, 0x12},
    {"StatusResponseMiddle", kGetTransferStatusResponse, kMiddle, 0x15},
    {"StatusResponseLast", kGetTransferStatusResponse, kLast, 0x10},
    {"ForceReadFirst", kForceReadResponse, kFirst, 0x05},
    {"ForceReadMiddle", kForceReadResponse, kMiddle, 0x14},
    {"ForceReadLast", kForceReadResponse, kLast, 0x12},
    {"ReadResponseFirst", kGetReadResponse, kFirst, 0x10},
    {"ReadResponseMiddle", kGetReadResponse, kMiddle, 0x12},
    {"ReadResponseLast", kGetReadResponse, kLast, 0x04},
    {"WriteRequestFirst", kWriteRequest, kFirst, 0x04},
    {"WriteRequestMiddle", kWriteRequest, kMiddle, 0x15},
    {"WriteRequestLast", kWriteRequest, kLast, 0x14},
    {"UnforcedAddressReadMiddle", kAddressReadRequest, kMiddle, 0x14, true},
    {"UnforcedStatusResponseLast", kGetTransferStatusResponse, kLast, 0x03, true},
    {"UnforcedReadResponseFirst", kGetReadResponse, kFirst, 0x12, true},
    {"UnforcedReadResponseMiddle", kGetReadResponse, kMiddle, 0x05, true},
    {"UnforcedWriteRequestMiddle", kWriteRequest, kMiddle, 0x10, true},
};

class ReportThenCleanPass : public ::testing::TestWithParam<ReportFault> {};

TEST_P(ReportThenCleanPass, ErrorLinesWhereTheCallFailsAndTheNextPassIsClean) {
  const ReportFault& f = GetParam();
  const MenuRun& session = f.unforced ? kUnforced : kForced;
  const RunResult& clean = clean_two_reports(f.unforced);
  ASSERT_EQ(clean.exit_code, 0);
  const std::string name = hidsmbus_call_name(f.call);
  const std::vector<std::string> clean_calls = trace_events(clean.trace, name + " ");

  // Calls of this name in one report, and before the first.
  const size_t outside = is_read_call(f.call) ? 2u * session.presence_checks : 0u;
  ASSERT_GT(clean_calls.size(), outside);
  const size_t per_report = (clean_calls.size() - outside) / 2;
  ASSERT_GE(per_report, 2u);
  const size_t before = is_read_call(f.call) ? 2u * session.checks_before_report : 0u;
  const size_t k = f.where == kFirst ? 0 : f.where == kMiddle ? per_report / 2 : per_report - 1;

  char rule[128];
  std::snprintf(rule, sizeof rule, "gauge bq20z\nfail %s 0x%02X after %zu times 1\n", name.c_str(),
                static_cast<unsigned>(f.code), before + k);
  const std::string scenario = write_scenario(rule);
  RunResult r = run_zellora(scenario, session.keys);
  std::remove(scenario.c_str());
  ASSERT_EQ(r.exit_code, 0) << "the run did not end by item 0";

  // The one failed call is the chosen one.
  const std::vector<std::string> calls = trace_events(r.trace, name + " ");
  EXPECT_EQ(with_status(calls, f.code), std::vector<size_t>{before + k});

  const Coloured shown = coloured(r.out);
  const Coloured expected = coloured(clean.out);
  const size_t report1 = nth(shown.text, kBq20zBanner, 0);
  const size_t report2 = nth(shown.text, kBq20zBanner, 1);
  ASSERT_NE(report2, std::string::npos) << r.out;
  const size_t report1_end = shown.text.find(kPausePrompt, report1);

  // Up to the failure the page is the clean one; then the red lines, once.
  const std::string block = error_block(f.call, f.code);
  const size_t at = shown.text.find(block);
  ASSERT_NE(at, std::string::npos) << r.out;
  EXPECT_GT(at, report1);
  EXPECT_LT(at, report1_end);
  EXPECT_TRUE(all_red(shown, at, block.size()));
  EXPECT_EQ(shown.sub(0, at), expected.sub(0, at));
  EXPECT_EQ(count_error_lines(shown.text), 1);

  // From the pause after the report on, everything is as in the clean run:
  // the next menu pass and the second report.
  const size_t clean_report1_end = expected.text.find(kPausePrompt, nth(expected.text, kBq20zBanner, 0));
  EXPECT_EQ(shown.sub(report1_end), expected.sub(clean_report1_end));
}

INSTANTIATE_TEST_SUITE_P(Calls, ReportThenCleanPass, ::testing::ValuesIn(kReportFaults),
                         [](const ::testing::TestParamInfo<ReportFault>& param_info) {
                           return param_info.param.name;
                         });

// The tail after the bridge or the gauge has gone for good, from the
// second attempt of the presence check on: both reads fail every time.
Coloured presence_gives_up(const std::string& failed_read) {
  Page p;
  for (int n = 59; n >= 0; --n) {
    p.cls();
    p(R, failed_read)(R, failed_read);
    no_answer_box(p, 0xFFFFFFFFu, 0xFFFFFFFFu, static_cast<unsigned>(n));
  }
  p(R, kPause);
  return coloured(p);
}

// ---- a call that fails from the middle of a report on ------------------------------

struct LastingFault {
  const char* name;
  HidSmbusCall call;
  int code;
};

void PrintTo(const LastingFault& p, std::ostream* os) { *os << p.name; }

constexpr LastingFault kLastingFaults[] = {
    {"ReadResponse", kGetReadResponse, 0x12},
    {"StatusRequest", kTransferStatusRequest, 0x14},
    {"WriteRequest", kWriteRequest, 0x04},
};

class LastingFailure : public ::testing::TestWithParam<LastingFault> {};

// Every call of that name fails from the middle of the first report on. A
// failing read makes the next presence check give up after 61 attempts; a
// failing write leaves the reads alone, so the menu goes on to item 0.
TEST_P(LastingFailure, TheProgramEndsAsThePresenceCheckOrTheMenuSays) {
  const LastingFault& f = GetParam();
  const RunResult& clean = clean_two_reports(false);
  ASSERT_EQ(clean.exit_code, 0);
  const std::string name = hidsmbus_call_name(f.call);
  const bool read = is_read_call(f.call);
  const size_t outside = read ? 2u * kForced.presence_checks : 0u;
  const size_t per_report = (trace_events(clean.trace, name + " ").size() - outside) / 2;
  const size_t before = read ? 2u * kForced.checks_before_report : 0u;
  const size_t k = per_report / 2;

  char rule[128];
  std::snprintf(rule, sizeof rule, "gauge bq20z\nfail %s 0x%02X after %zu\n", name.c_str(),
                static_cast<unsigned>(f.code), before + k);
  const std::string scenario = write_scenario(rule);
  RunResult r = run_zellora(scenario, kForced.keys);
  std::remove(scenario.c_str());
  ASSERT_EQ(r.exit_code, 0) << "crashed, hung or ended another way";

  const Coloured shown = coloured(r.out);
  const std::string block = error_block(f.call, f.code);
  const size_t at = shown.text.find(block);
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(shown.sub(0, at), coloured(clean.out).sub(0, at));
  if (f.call == kWriteRequest) {
    // The rest of the first report's writes, all of the second's.
    EXPECT_EQ(count_of(shown.text, block), static_cast<int>(per_report - k + per_report));
    EXPECT_EQ(count_of(shown.text, kBq20zBanner), 2);
    EXPECT_EQ(count_of(shown.text, "YOUR CHOICE: "), 3);
  } else {
    EXPECT_EQ(count_of(shown.text, kBq20zBanner), 1);
    EXPECT_TRUE(ends_with(shown, presence_gives_up(block)));
    EXPECT_EQ(count_of(shown.text, "NO Read SMBus Device..."), 61);
  }
}

INSTANTIATE_TEST_SUITE_P(Calls, LastingFailure, ::testing::ValuesIn(kLastingFaults),
                         [](const ::testing::TestParamInfo<LastingFault>& param_info) {
                           return param_info.param.name;
                         });

// ---- the bridge vanishing at every bus transaction of a report --------------------

// The program copied into a folder of its own with the restart script
// beside it that records its runs; so no other test's restart script runs
// for these runs, and theirs record nothing of ours.
class PrivateProgram {
 public:
  PrivateProgram() {
    dir_ = make_temp_folder("zellora-fault");
    if (dir_.empty()) return;
    std::filesystem::copy_file(ZELLORA_BIN, bin());
    write_restart_recorder(dir_, record());
  }
  ~PrivateProgram() {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  std::string bin() const { return dir_ + "/" + kProgramFileName; }
  std::string record() const { return dir_ + "/restarts"; }
  bool ready() const { return !dir_.empty(); }
  // The runs recorded since the last call.
  std::string take_restarts() const {
    std::ifstream in(record());
    std::stringstream ss;
    ss << in.rdbuf();
    in.close();  // Windows removes no file that is open
    std::remove(record().c_str());
    return ss.str();
  }

 private:
  std::string dir_;
};

const std::string kOneReport = "1\n0\n";
const std::vector<std::string> kBusRequests = {"HidSmbus_AddressReadRequest ", "HidSmbus_WriteRequest "};
const std::vector<std::string> kAfterRequest = {"HidSmbus_TransferStatusRequest", "HidSmbus_GetTransferStatusResponse",
                                                "HidSmbus_ForceReadResponse", "HidSmbus_GetReadResponse"};

bool starts_with_any(const std::string& line, const std::vector<std::string>& prefixes) {
  for (const std::string& p : prefixes) {
    if (line.rfind(p, 0) == 0) return true;
  }
  return false;
}

// The next pass after the bridge vanished: eleven search attempts, the red pause.
Coloured search_gives_up() {
  Page p;
  for (int n = 10; n >= 0; --n) {
    p.cls();
    not_found_box(p, static_cast<unsigned>(n));
  }
  p(R, kPause);
  return coloured(p);
}

// When the bridge vanishes, relative to the report of item 1.
enum class Phase { BeforeReport, InReport, AfterReport };

struct UnplugPhase {
  const char* name;
  Phase phase;
  int half = 0;  // in the report: 1 the first half of its transactions, 2 the second
};

void PrintTo(const UnplugPhase& p, std::ostream* os) { *os << p.name; }

class BridgeVanishes : public ::testing::TestWithParam<UnplugPhase> {
 protected:
  static void SetUpTestSuite() { program_ = new PrivateProgram(); }
  static void TearDownTestSuite() {
    delete program_;
    program_ = nullptr;
  }
  static PrivateProgram* program_;
};

PrivateProgram* BridgeVanishes::program_ = nullptr;

TEST_P(BridgeVanishes, EveryPointEndsAsDiscoveryOrThePresenceCheckSays) {
  ASSERT_TRUE(program_->ready());
  const RunResult clean = run_zellora("bq20z", kOneReport, {}, program_->bin());
  ASSERT_EQ(clean.exit_code, 0);
  EXPECT_EQ(program_->take_restarts(), "");
  const Coloured expected = coloured(clean.out);

  // Bus transactions: two presence checks before the report, two reads
  // each; the report's own; the presence check of the next pass.
  int total = 0;
  for (const std::string& e : trace_events(clean.trace, "HidSmbus_")) total += starts_with_any(e, kBusRequests);
  const int before = 2 * kChecksBeforeReport;
  const int in_report = total - before - 2;
  ASSERT_GT(in_report, 10);

  int first = 0;
  int last = 0;
  switch (GetParam().phase) {
    case Phase::BeforeReport: first = 0, last = before; break;
    case Phase::InReport:
      first = before + (GetParam().half == 2 ? in_report / 2 : 0);
      last = before + (GetParam().half == 1 ? in_report / 2 : in_report);
      break;
    case Phase::AfterReport: first = before + in_report, last = total + 1; break;
  }
  for (int n = first; n < last; ++n) {
    SCOPED_TRACE("unplug-after " + std::to_string(n));
    const std::string scenario = write_scenario("gauge bq20z\nunplug-after " + std::to_string(n) + "\n");
    RunResult r = run_zellora(scenario, kOneReport, {}, program_->bin());
    std::remove(scenario.c_str());
    ASSERT_EQ(r.exit_code, 0) << "crashed, hung or ended another way";
    const std::string restarts = program_->take_restarts();
    const Coloured shown = coloured(r.out);

    if (n == total) {  // never vanishes: the clean run
      EXPECT_EQ(shown, expected);
      EXPECT_EQ(restarts, "");
      continue;
    }

    // The n-th bus request is the first to fail, and every later one fails;
    // a failed request ends its transaction.
    const std::vector<std::string> events = trace_events(r.trace, "HidSmbus_");
    std::vector<std::string> requests;
    size_t first_failure = events.size();
    for (size_t i = 0; i < events.size(); ++i) {
      if (!starts_with_any(events[i], kBusRequests)) continue;
      if (events[i].find("-> 0x14") != std::string::npos && first_failure == events.size()) first_failure = i;
      requests.push_back(events[i]);
    }
    ASSERT_GT(requests.size(), static_cast<size_t>(n));
    const std::vector<size_t> failed = with_status(requests, 0x14);
    ASSERT_FALSE(failed.empty());
    EXPECT_EQ(failed.front(), static_cast<size_t>(n));
    EXPECT_EQ(failed.size(), requests.size() - static_cast<size_t>(n));
    for (size_t i = first_failure; i < events.size(); ++i) {
      EXPECT_FALSE(starts_with_any(events[i], kAfterRequest)) << events[i];
    }

    // Up to the first failure the screen is the clean one; then each failed
    // request shows its red lines and nothing else reports an error.
    const size_t read_at = shown.text.find(kReadGone);
    const size_t write_at = shown.text.find(kWriteGone);
    const size_t at = std::min(read_at, write_at);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(shown.sub(0, at), expected.sub(0, at));
    EXPECT_EQ(count_of(shown.text, kReadGone) + count_of(shown.text, kWriteGone), static_cast<int>(failed.size()));
    EXPECT_EQ(count_error_lines(shown.text), static_cast<int>(failed.size()));
    for (size_t p = shown.text.find(" error: 0x"); p != std::string::npos; p = shown.text.find(" error: 0x", p + 1)) {
      EXPECT_TRUE(all_red(shown, p, 10)) << p;
    }

    if (GetParam().phase == Phase::InReport) {
      // The report runs to its end and pauses; the next pass finds the
      // adapter gone, runs the restart command once and searches in vain.
      EXPECT_EQ(count_of(shown.text, kBq20zBanner), 1);
      EXPECT_EQ(restarts, std::string("1:") + kProgramFileName + "\n");
      EXPECT_TRUE(ends_with(shown, search_gives_up()));
      EXPECT_EQ(count_of(shown.text, "Search Adapter CP2112..."), 11);
      EXPECT_EQ(count_of(shown.text, kPausePrompt), 2);
    } else {
      // The presence check loses the gauge and gives up after 61 attempts.
      EXPECT_EQ(restarts, "");
      EXPECT_TRUE(ends_with(shown, presence_gives_up(kReadGone)));
      EXPECT_EQ(count_of(shown.text, "NO Read SMBus Device..."), 61);
      EXPECT_EQ(count_of(shown.text, "Search Adapter CP2112..."), 0);
      EXPECT_EQ(count_of(shown.text, kBq20zBanner), GetParam().phase == Phase::AfterReport ? 1 : 0);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Phases, BridgeVanishes,
                         ::testing::Values(UnplugPhase{"BeforeTheReport", Phase::BeforeReport},
                                           UnplugPhase{"DuringTheReportFirstHalf", Phase::InReport, 1},
                                           UnplugPhase{"DuringTheReportSecondHalf", Phase::InReport, 2},
                                           UnplugPhase{"AfterTheReport", Phase::AfterReport}),
                         [](const ::testing::TestParamInfo<UnplugPhase>& param_info) {
                           return param_info.param.name;
                         });

// ---- the bridge gone at any HID call of a report ---------------------------------

// A HID transport over the virtual CP2112 that fails every call (a removed
// device) from its n-th call on, counted from when `gone_at` was set; so
// the bridge can vanish between the calls of one transaction, not only
// where a transfer starts on the bus.
struct GoneAt {
  uint32_t calls = 0;
  uint32_t gone_at = UINT32_MAX;
};

GoneAt g_gone;

// The simulator's own transport, which the wrapping transports below pass on to.
const HidTransport* g_virtual = nullptr;

bool gone() { return g_gone.calls++ >= g_gone.gone_at; }

int gone_enumerate(void*, uint16_t vid, uint16_t pid, HidDeviceInfo* out, int max) {
  return gone() ? 0 : g_virtual->enumerate(g_virtual->self, vid, pid, out, max);
}
void* gone_open(void*, const char* path) { return gone() ? nullptr : g_virtual->open(g_virtual->self, path); }
void gone_close(void* dev) { g_virtual->close(dev); }
int gone_get_feature(void* dev, uint8_t* buf, size_t len) {
  return gone() ? -1 : g_virtual->get_feature(dev, buf, len);
}
int gone_send_feature(void* dev, const uint8_t* buf, size_t len) {
  return gone() ? -1 : g_virtual->send_feature(dev, buf, len);
}
int gone_write(void* dev, const uint8_t* buf, size_t len) {
  return gone() ? -1 : g_virtual->write(dev, buf, len);
}
int gone_read(void* dev, uint8_t* buf, size_t len, int timeout_ms) {
  return gone() ? -1 : g_virtual->read(dev, buf, len, timeout_ms);
}

const HidTransport kGoneTransport = {
    "virtual CP2112, removed at a given call", gone_enumerate, gone_open,  gone_close,
    gone_get_feature, gone_send_feature, gone_write, gone_read,
};

struct GoneReport {
  const char* name;
  const char* model;
  void (*report)(Gauge&);
};

void PrintTo(const GoneReport& p, std::ostream* os) { *os << p.name; }

constexpr GoneReport kGoneReports[] = {
    {"Bq20zReport", "bq20z", bq20z_report},
    {"Bq40z50Report", "bq40z50", bq40z50_report},
    {"Bq9000Report", "bq9000", bq9000_report},
};

class BridgeGoneAtAnyCall : public ::testing::TestWithParam<GoneReport> {
 protected:
  void TearDown() override {
    inproc_stop();
    g_gone = GoneAt{};
  }

  // A fresh session as a screen finds it (bridge open, gauge present), then
  // the report with the bridge gone from its n-th HID call on; the calls made.
  uint32_t run_report(uint32_t n) {
    g_gone = GoneAt{};
    EXPECT_TRUE(inproc_start(s_, GetParam().model, &out_));
    g_virtual = hid_transport();
    hid_set_transport(&kGoneTransport);
    EXPECT_TRUE(adapter_discovery(s_.adapter, s_.bus));
    EXPECT_TRUE(battery_presence_check(s_.bus));
    out_.clear();
    g_gone = GoneAt{0, n};
    Gauge g = s_.gauge();
    GetParam().report(g);
    return g_gone.calls;
  }

  zl::test::ProcessStateGuard process_state_;  // put back after every test, however it ended
  Session s_;
  std::string out_;
};

TEST_P(BridgeGoneAtAnyCall, TheReportEndsAndEveryLaterTransactionFailsAtItsFirstCall) {
  const uint32_t calls = run_report(UINT32_MAX);
  const Coloured expected = coloured(out_);
  ASSERT_EQ(count_error_lines(expected.text), 0);
  ASSERT_GT(calls, 100u);

  // What the call that meets the removed device prints; it can be any call
  // of either engine. Once it is gone, every transaction fails at its start.
  std::vector<std::string> first_blocks;
  for (const Site& site : kSites) first_blocks.push_back(error_block(site.call, 0x14));

  for (uint32_t n = 0; n < calls; ++n) {
    SCOPED_TRACE("gone from HID call " + std::to_string(n));
    run_report(n);
    const Coloured shown = coloured(out_);
    const size_t first = shown.text.find(" error: 0x");
    ASSERT_NE(first, std::string::npos);
    size_t at = std::string::npos;
    size_t rest = std::string::npos;
    for (const std::string& block : first_blocks) {
      const size_t start = block_at(shown.text, first, block);
      if (start != std::string::npos) at = start, rest = start + block.size();
    }
    ASSERT_NE(at, std::string::npos) << shown.text.substr(first, 120);
    EXPECT_EQ(shown.sub(0, at), expected.sub(0, at));
    EXPECT_TRUE(all_red(shown, at, rest - at));

    for (size_t p = shown.text.find(" error: 0x", rest); p != std::string::npos;
         p = shown.text.find(" error: 0x", p + 1)) {
      size_t start = block_at(shown.text, p, kReadGone);
      if (start == std::string::npos) start = block_at(shown.text, p, kWriteGone);
      ASSERT_NE(start, std::string::npos) << shown.text.substr(p, 120);
      EXPECT_TRUE(all_red(shown, start, p - start + 10));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Reports, BridgeGoneAtAnyCall, ::testing::ValuesIn(kGoneReports),
                         [](const ::testing::TestParamInfo<GoneReport>& param_info) {
                           return param_info.param.name;
                         });

// ---- the gauge going silent for a stretch and coming back -------------------------

// A HID transport over the virtual CP2112 that, for a window of bus
// requests (output reports 0x10 read, 0x11 address read, 0x14 write), sends
// them to address 0x20 instead, where nothing answers: the gauge seems gone.
struct SilenceWindow {
  uint32_t from = UINT32_MAX;
  uint32_t to = UINT32_MAX;
  uint32_t seen = 0;          // bus requests so far
  uint32_t reads_hidden = 0;  // read requests sent astray
  bool last_was_read = false;
  // Reads whose transfer status said "not acknowledged": the ones sent
  // astray, and any the gauge refuses because it missed a write before.
  uint32_t reads_unanswered = 0;
};

SilenceWindow g_silence;

constexpr uint8_t kReadRequestId = 0x10;
constexpr uint8_t kAddressReadId = 0x11;
constexpr uint8_t kWriteId = 0x14;
constexpr uint8_t kStatusResponseId = 0x16;
constexpr uint8_t kS0Error = 3;
constexpr uint8_t kNobody = 0x20;

int silence_write(void* dev, const uint8_t* buf, size_t len) {
  const bool request = len >= 2 && (buf[0] == kReadRequestId || buf[0] == kAddressReadId || buf[0] == kWriteId);
  if (request) {
    g_silence.last_was_read = buf[0] != kWriteId;
    const uint32_t n = g_silence.seen++;
    if (n >= g_silence.from && n < g_silence.to && len <= 64) {
      uint8_t astray[64];
      std::memcpy(astray, buf, len);
      astray[1] = kNobody;
      if (buf[0] != kWriteId) ++g_silence.reads_hidden;
      return g_virtual->write(dev, astray, len);
    }
  }
  return g_virtual->write(dev, buf, len);
}

int silence_enumerate(void*, uint16_t vid, uint16_t pid, HidDeviceInfo* out, int max) {
  return g_virtual->enumerate(g_virtual->self, vid, pid, out, max);
}
void* silence_open(void*, const char* path) { return g_virtual->open(g_virtual->self, path); }
void silence_close(void* dev) { g_virtual->close(dev); }
int silence_get_feature(void* dev, uint8_t* buf, size_t len) {
  return g_virtual->get_feature(dev, buf, len);
}
int silence_send_feature(void* dev, const uint8_t* buf, size_t len) {
  return g_virtual->send_feature(dev, buf, len);
}
int silence_read(void* dev, uint8_t* buf, size_t len, int timeout_ms) {
  const int n = g_virtual->read(dev, buf, len, timeout_ms);
  if (n >= 2 && buf[0] == kStatusResponseId && buf[1] == kS0Error && g_silence.last_was_read) {
    ++g_silence.reads_unanswered;
  }
  return n;
}

const HidTransport kSilenceTransport = {
    "virtual CP2112, gauge silent for a while", silence_enumerate, silence_open, silence_close,
    silence_get_feature, silence_send_feature, silence_write, silence_read,
};

struct SilentScreen {
  const char* name;
  const char* model;
  char key;
  const char* input;  // what the screen's value input reads
};

void PrintTo(const SilentScreen& p, std::ostream* os) { *os << p.name; }

constexpr SilentScreen kSilentScreens[] = {
    {"Bq20zReport", "bq20z", '1', ""},
    {"Bq30z55Report", "bq30z55", '2', ""},
    {"Bq40z50Report", "bq40z50", '3', ""},
    {"Bq9000Report", "bq9000", '4', ""},
    {"WriteReadWordSweep", "bq40z50", 'Y', "00\n"},
    {"BlockSweep", "bq40z50", 'X', "00\n"},
};

class GaugeSilent : public ::testing::TestWithParam<SilentScreen> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(inproc_start(s_, GetParam().model, &out_));
    g_virtual = hid_transport();
    hid_set_transport(&kSilenceTransport);  // discovery opens the bridge through it from now on
    g_silence = SilenceWindow{};
  }
  void TearDown() override {
    inproc_stop();
    g_silence = SilenceWindow{};
  }

  // The screen as item `key` runs it; its output.
  std::string run_screen() {
    out_.clear();
    inproc_input(GetParam().input);
    dispatch(s_, GetParam().key);
    return out_;
  }

  zl::test::ProcessStateGuard process_state_;  // put back after every test, however it ended
  Session s_;
  std::string out_;
};

TEST_P(GaugeSilent, ReadsInTheGapTimeOutAndTheNextPassIsClean) {
  const uint32_t before_clean = g_silence.seen;
  const Coloured expected = coloured(run_screen());
  const uint32_t requests = g_silence.seen - before_clean;
  ASSERT_GT(requests, 12u);
  // Reads the gauge has no answer for (a sweep meets many) time out there too.
  EXPECT_EQ(count_of(expected.text, kReadTimedOut), static_cast<int>(g_silence.reads_unanswered));
  EXPECT_EQ(count_error_lines(expected.text), static_cast<int>(g_silence.reads_unanswered));

  // Silent for six bus requests a third of the way into the screen (after
  // the presence check's two reads).
  const uint32_t start = g_silence.seen;
  g_silence.from = start + 2 + (requests - 2) / 3;
  g_silence.to = g_silence.from + 6;
  g_silence.reads_unanswered = 0;
  const Coloured shown = coloured(run_screen());
  ASSERT_GT(g_silence.reads_hidden, 0u);
  EXPECT_GE(g_silence.reads_unanswered, g_silence.reads_hidden);
  const size_t at = shown.text.find(kReadTimedOut);
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(shown.sub(0, at), expected.sub(0, at));
  // Each unanswered read shows its red lines once; nothing else fails.
  EXPECT_EQ(count_of(shown.text, kReadTimedOut), static_cast<int>(g_silence.reads_unanswered));
  EXPECT_EQ(count_error_lines(shown.text), static_cast<int>(g_silence.reads_unanswered));
  for (size_t p = shown.text.find(kReadTimedOut); p != std::string::npos; p = shown.text.find(kReadTimedOut, p + 1)) {
    EXPECT_TRUE(all_red(shown, p, kReadTimedOut.size())) << p;
  }
  EXPECT_TRUE(ends_with(shown, red(kPause))) << "the screen ends with the red pause";

  // The next menu pass, with the screen chosen again, is the clean screen.
  out_.clear();
  s_.keys = KeyInput{};  // the key is the first thing read, as at the first prompt
  inproc_input((std::string(1, GetParam().key) + "\n" + GetParam().input).c_str());
  zl::menu_pass(s_);
  EXPECT_TRUE(ends_with(coloured(out_), expected));
  EXPECT_EQ(count_error_lines(out_), count_error_lines(expected.text));
}

TEST_P(GaugeSilent, GaugeGoneAtTheStartIsWaitedForThenTheScreenRuns) {
  const Coloured expected = coloured(run_screen());
  ASSERT_EQ(expected.text.rfind("\f\f\f", 0), 0u);  // screen, discovery, presence check

  // Three attempts of the presence check go unanswered.
  g_silence.from = g_silence.seen;
  g_silence.to = g_silence.from + 6;
  const Coloured shown = coloured(run_screen());
  Page p;
  for (unsigned n = 60; n >= 58; --n) {
    p.cls();
    p(R, kReadTimedOut)(R, kReadTimedOut);
    no_answer_box(p, 0xFFFFFFFFu, 0xFFFFFFFFu, n);
  }
  EXPECT_EQ(shown, expected.sub(0, 2).add(coloured(p)).add(expected.sub(2)));
}

INSTANTIATE_TEST_SUITE_P(Screens, GaugeSilent, ::testing::ValuesIn(kSilentScreens),
                         [](const ::testing::TestParamInfo<SilentScreen>& param_info) {
                           return param_info.param.name;
                         });

}  // namespace
}  // namespace zl::test

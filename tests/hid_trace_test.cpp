// The HID-level trace (ZELLORA_TRACE_HID) and the reason a found bridge
// cannot be opened: both written by the bridge layer under the trace line of
// the call that caused them, whichever transport is in use.
#include <gtest/gtest.h>

#include "adapter/adapter.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bridge/devices.h"
#include "bridge/hid_smbus.h"
#include "bridge/hid_trace.h"
#include "hid/hid_transport.h"
#include "platform/clock.h"
#include "platform/trace.h"
#include "sim/sim.h"
#include "tests/support/run.h"
#include "tests/support/process_state.h"

namespace {

// Formats one report into a local buffer. The string is built from the returned length and not up
// to the terminator, so a wrong return value fails the comparison too. The result argument is what
// the transfer returned: a byte count, or -1 for failure.
std::string line_of(zl::HidKind kind, std::vector<uint8_t> bytes, int result) {
  char text[256];
  const size_t n = zl::hid_report_line(text, sizeof text, kind, bytes.data(), bytes.size(), result);
  return std::string(text, n);
}

TEST(HidReportLine, KindIdAndBytesInHex) {
  EXPECT_EQ(line_of(zl::HidKind::kOut, {0x11, 0x16, 0x00, 0x02, 0x01, 0x0D}, 6), "  HID out 11: 11 16 00 02 01 0D");
  EXPECT_EQ(line_of(zl::HidKind::kIn, {0x16, 0x02, 0x05, 0x00}, 4), "  HID in 16: 16 02 05 00");
  EXPECT_EQ(line_of(zl::HidKind::kSet, {0x02, 0x08, 0x08, 0x06, 0x00}, 5), "  HID set 02: 02 08 08 06 00");
  EXPECT_EQ(line_of(zl::HidKind::kGet, {0x05, 0x0C, 0x02}, 3), "  HID get 05: 05 0C 02");
}

TEST(HidReportLine, FailedTransfers) {
  EXPECT_EQ(line_of(zl::HidKind::kOut, {0x15, 0x01}, -1), "  HID out 15: 15 01 -> error");
  EXPECT_EQ(line_of(zl::HidKind::kSet, {0x06, 0x00}, -1), "  HID set 06: 06 00 -> error");
  // A failed get has the report ID alone, with no colon and no bytes, while a failed out or set
  // still lists the bytes that the host meant to send.
  EXPECT_EQ(line_of(zl::HidKind::kGet, {0x20}, -1), "  HID get 20 -> error");
  // With no bytes there is no ID to print either, so the line goes straight from the kind to the
  // error.
  EXPECT_EQ(line_of(zl::HidKind::kIn, {}, -1), "  HID in -> error");
}

TEST(HidReportLine, CutToTheBuffer) {
  // Room for 11 characters and the terminator: two spaces, "HID", a space, "out", a space and the
  // first digit of the ID 11.
  char text[12];
  const uint8_t bytes[] = {0x11, 0x16, 0x00, 0x02};
  const size_t n = zl::hid_report_line(text, sizeof text, zl::HidKind::kOut, bytes, sizeof bytes, 4);
  // Unlike snprintf, the formatter returns what it stored and not the length it would have needed,
  // which is what lets line_of use the value directly.
  EXPECT_EQ(n, sizeof text - 1);
  EXPECT_EQ(std::string(text), "  HID out 1");
}

// Fixture that sends the trace to a file and reads it back as a list of lines. The clock is
// virtual, so waits in the bridge layer take no real time. The tests choose the transport
// themselves: the simulator through open_simulated, or the refusing one further down.
class BridgeTrace : public ::testing::Test {
 protected:
  zl::test::ProcessStateGuard process_state_;  // put back after every test, however it ended
  void SetUp() override {
    zl::clock_use_virtual(true);
    zl::clock_reset();
    path_ = zl::test::write_scenario("");  // a fresh empty file of this test's own
    // The name is wanted here and not the file, so the trace starts with nothing in its place.
    std::remove(path_.c_str());
    ASSERT_TRUE(zl::trace_open(path_.c_str()));
  }
  void TearDown() override {
    zl::trace_close();  // before its file goes: an open file stays on Windows
    std::remove(path_.c_str());
  }
  // The trace's lines, stamps removed.
  std::vector<std::string> lines() const {
    // The trace is still open while it is read here, so the comparisons also rely on each line
    // having reached the file by the time its call returns.
    std::ifstream in(path_);
    std::vector<std::string> out;
    // The cut is made right after the first "] ", which keeps the two leading spaces that set a
    // HID line apart from a call line.
    for (std::string l; std::getline(in, l);) out.push_back(l.substr(l.find("] ") + 2));
    return out;
  }
  // The bridge of the simulated bq40z50, opened with the HID trace on or off.
  static HID_SMBUS_DEVICE open_simulated(bool hid_trace) {
    // Static, because the returned handle is used after this function has ended and the simulator
    // must still exist then.
    static zl::Simulator sim;
    char err[256];
    // EXPECT and not ASSERT: the ASSERT macros return without a value, which a function returning
    // a handle does not allow.
    EXPECT_TRUE(zl::sim_install(sim, "bq40z50", err, sizeof err)) << err;
    // Set before the open, so the choice already holds for the first bridge call of the test.
    zl::hid_trace_set(hid_trace);
    HID_SMBUS_DEVICE dev = nullptr;
    EXPECT_EQ(HidSmbus_Open(&dev, 0, 0, 0), HID_SMBUS_SUCCESS);
    return dev;
  }
  // One word read as Zellora makes it with Force Read on.
  static void read_word(HID_SMBUS_DEVICE dev, uint8_t code) {
    // The target is passed as a 16-byte array of which one byte, the command code, is used; the
    // rest is zero.
    const uint8_t cmd[16] = {code};
    uint8_t s0 = 0, s1 = 0, got = 0, buf[64];
    uint16_t retries = 0, bytes = 0;
    // A failed ASSERT leaves this helper but not the test that called it; the test then fails
    // again on its list of lines.
    ASSERT_EQ(HidSmbus_AddressReadRequest(dev, 0x16, 2, 1, cmd), HID_SMBUS_SUCCESS);
    ASSERT_EQ(HidSmbus_TransferStatusRequest(dev), HID_SMBUS_SUCCESS);
    ASSERT_EQ(HidSmbus_GetTransferStatusResponse(dev, &s0, &s1, &retries, &bytes), HID_SMBUS_SUCCESS);
    ASSERT_EQ(HidSmbus_ForceReadResponse(dev, 2), HID_SMBUS_SUCCESS);
    ASSERT_EQ(HidSmbus_GetReadResponse(dev, &s0, buf, 64, &got), HID_SMBUS_SUCCESS);
  }
  std::string path_;
};

// Gives the padding of an input report as the trace prints it, each byte with its leading space so
// that it can be appended directly. Input reports are 64 bytes long: 7 status bytes and zeros(57),
// or 5 bytes of a two-byte data report and zeros(59).
std::string zeros(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += " 00";
  return s;
}

// A call's line ends with its status and results, which are known after its reports have passed,
// and yet it comes first. The reports therefore have to be held back until the call's line is
// written, and this list of lines pins that order down.
TEST_F(BridgeTrace, EveryReportFollowsTheCallThatCausedIt) {
  HID_SMBUS_DEVICE dev = open_simulated(true);
  ASSERT_NE(dev, nullptr);
  uint8_t part = 0, version = 0;
  ASSERT_EQ(HidSmbus_GetPartNumber(dev, &part, &version), HID_SMBUS_SUCCESS);
  read_word(dev, 0x0D);  // RelativeStateOfCharge: 93 (0x5D)
  // In "11 16 00 02 01 0D" the bytes are report ID, address, length 2 with the high byte first,
  // target length 1 and the command. In "13 02 02 5D 00" they are report ID, s0, the count of
  // valid bytes and the word, low byte first.
  const std::vector<std::string> want = {
      "HidSmbus_Open index=0 -> 0x00",
      "HidSmbus_GetPartNumber -> 0x00 part=0x0C version=2",
      "  HID get 05: 05 0C 02",
      "HidSmbus_AddressReadRequest addr=0x16 len=2 cmd=0D -> 0x00",
      "  HID out 11: 11 16 00 02 01 0D",
      "HidSmbus_TransferStatusRequest -> 0x00",
      "  HID out 15: 15 01",
      "HidSmbus_GetTransferStatusResponse -> 0x00 s0=2 s1=5 retries=0 bytesRead=2",
      "  HID in 16: 16 02 05 00 00 00 02" + zeros(57),
      "HidSmbus_ForceReadResponse len=2 -> 0x00",
      "  HID out 12: 12 00 02",
      "HidSmbus_GetReadResponse -> 0x00 s0=2 data=5D 00",
      "  HID in 13: 13 02 02 5D 00" + zeros(59),
  };
  EXPECT_EQ(lines(), want);
}

TEST_F(BridgeTrace, WithoutTheHidTraceTheLinesStayAsTheyWere) {
  HID_SMBUS_DEVICE dev = open_simulated(false);
  ASSERT_NE(dev, nullptr);
  read_word(dev, 0x0D);
  const std::vector<std::string> want = {
      "HidSmbus_Open index=0 -> 0x00",
      "HidSmbus_AddressReadRequest addr=0x16 len=2 cmd=0D -> 0x00",
      "HidSmbus_TransferStatusRequest -> 0x00",
      "HidSmbus_GetTransferStatusResponse -> 0x00 s0=2 s1=5 retries=0 bytesRead=2",
      "HidSmbus_ForceReadResponse len=2 -> 0x00",
      "HidSmbus_GetReadResponse -> 0x00 s0=2 data=5D 00",
  };
  EXPECT_EQ(lines(), want);
}

// A transport that finds two devices and can open neither, for the reason
// it gives.
const char* g_reason = nullptr;
// Ignores the wanted IDs and returns 2 whatever max is, but writes no more than max entries. The
// IDs it fills in are the ones that an open with vid and pid 0 looks for.
int refusing_enumerate(void*, uint16_t, uint16_t, zl::HidDeviceInfo* out, int max) {
  for (int i = 0; i < 2 && i < max; ++i) {
    out[i] = zl::HidDeviceInfo{0x10C4, 0xEA90, 0, {}, {}};
    std::snprintf(out[i].path, sizeof out[i].path, "/dev/hidraw%d", i);
  }
  return 2;
}
// A null handle is how a transport says that the open failed; the reason is fetched separately
// through open_error.
void* refusing_open(void*, const char*) { return nullptr; }
// Whether the failure counts as a refusal of access. The hint on what to do about it is given when
// this is true and left out when it is false.
bool g_refused = false;
const char* refusing_open_error(void*, bool* refused) {
  *refused = g_refused;
  return g_reason;
}
zl::HidTransport refusing_transport() {
  // The null entries are close, the two feature calls, write and read. They need a device that was
  // opened, and this transport opens none.
  zl::HidTransport t = {"refusing", refusing_enumerate, refusing_open, nullptr, nullptr, nullptr, nullptr, nullptr};
  t.open_error = refusing_open_error;
  return t;
}

TEST_F(BridgeTrace, WhyABridgeCannotBeOpenedIsSaidOncePerDevice) {
  // Static, because hid_set_transport is given its address and not a copy.
  static zl::HidTransport t = refusing_transport();
  zl::hid_set_transport(&t);
  // Copied, since a later strerror call may overwrite the text it returned. Static, because
  // g_reason keeps pointing into it after the test has ended.
  static std::string reason = std::strerror(EACCES);
  g_reason = reason.c_str();
  g_refused = true;
  HID_SMBUS_DEVICE dev = nullptr;
  // The bridge call itself prints nothing: it notes why, for its caller.
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(HidSmbus_Open(&dev, 0, 0, 0), HID_SMBUS_DEVICE_ACCESS_ERROR);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  zl::hidsmbus_close_all();  // forgets what was noted
  // The trace is started afresh, so the lines of the first, silent open do not appear in the
  // expected list.
  zl::trace_close();
  std::remove(path_.c_str());
  ASSERT_TRUE(zl::trace_open(path_.c_str()));
  ::testing::internal::CaptureStderr();
  for (int attempt = 0; attempt < 3; ++attempt) {  // discovery tries again and again
    EXPECT_EQ(HidSmbus_Open(&dev, 0, 0, 0), HID_SMBUS_DEVICE_ACCESS_ERROR);
    EXPECT_EQ(HidSmbus_Open(&dev, 1, 0, 0), HID_SMBUS_DEVICE_ACCESS_ERROR);
    zl::tell_open_failures();  // the bridge calls only note it; discovery tells
  }
  const std::string said = ::testing::internal::GetCapturedStderr();
#ifdef _WIN32
  const std::string hint = " (another program may have it open: close that program and try again)";
#else
  const std::string hint = " (the udev rule gives access: see \"Access without root (udev)\" in the README)";
#endif
  // Six failed opens and three rounds of telling give one message per device.
  EXPECT_EQ(said, "zellora: cannot open the bridge at /dev/hidraw0: " + reason + hint + "\n" +
                      "zellora: cannot open the bridge at /dev/hidraw1: " + reason + hint + "\n");
  // The reason stands under the first failed open of each device; the two later rounds leave the
  // call lines alone.
  const std::vector<std::string> expected = {
      "HidSmbus_Open index=0 -> 0x15", "  cannot open /dev/hidraw0: " + reason + hint,
      "HidSmbus_Open index=1 -> 0x15", "  cannot open /dev/hidraw1: " + reason + hint,
      "HidSmbus_Open index=0 -> 0x15", "HidSmbus_Open index=1 -> 0x15",
      "HidSmbus_Open index=0 -> 0x15", "HidSmbus_Open index=1 -> 0x15",
  };
  EXPECT_EQ(lines(), expected);
}

TEST_F(BridgeTrace, AnotherReasonHasNoHintAndNoReasonIsSaidSo) {
  static zl::HidTransport t = refusing_transport();
  zl::hid_set_transport(&t);
  g_reason = "No such device";
  g_refused = false;
  ::testing::internal::CaptureStderr();
  HID_SMBUS_DEVICE dev = nullptr;
  EXPECT_EQ(HidSmbus_Open(&dev, 0, 0, 0), HID_SMBUS_DEVICE_ACCESS_ERROR);
  // Changed between the two opens and before anything is told. Device 0 must still be reported
  // with the reason it had when its open failed, so the reason is fetched at that moment and not
  // when it is told.
  g_reason = nullptr;
  EXPECT_EQ(HidSmbus_Open(&dev, 1, 0, 0), HID_SMBUS_DEVICE_ACCESS_ERROR);
  zl::tell_open_failures();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "zellora: cannot open the bridge at /dev/hidraw0: No such device\n"
            "zellora: cannot open the bridge at /dev/hidraw1: no reason given\n");
}

}  // namespace

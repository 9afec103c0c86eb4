// The Windows HID transport: the default in the Windows build; under wine
// it finds no CP2112, so discovery shows its eleven not-found boxes; its
// enumeration filters by vendor and product; a device's report lengths
// bound every report; the errors that mean the device has gone.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "app/session.h"
#include "bridge/devices.h"
#include "bridge/hid_smbus.h"
#include "hid/hid_transport.h"
#include "hid/windows_hid.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/trace.h"
#include "tests/shell_pages.h"
#include "tests/support/run.h"

namespace zl::test {
namespace {

const HidTransport& kWin = kWindowsHidTransport;
constexpr int kMaxListed = 32;

// Every HID device the system has (wine: its own virtual ones, vendor 0x845E).
std::vector<HidDeviceInfo> all_devices() {
  std::vector<HidDeviceInfo> list(kMaxListed);
  const int n = kWin.enumerate(nullptr, 0, 0, list.data(), kMaxListed);
  list.resize(n < 0 ? 0 : static_cast<size_t>(n < kMaxListed ? n : kMaxListed));
  return list;
}

int count_with(const std::vector<HidDeviceInfo>& list, uint16_t vid, uint16_t pid) {
  int n = 0;
  for (const HidDeviceInfo& d : list) n += (vid == 0 || d.vid == vid) && (pid == 0 || d.pid == pid);
  return n;
}

// wine's own HID devices are there for the first seconds of a session
// only; the test stage runs the tests that use them first and sets
// ZELLORA_EXPECT_HID_DEVICES=1, so that their absence fails there instead
// of skipping the test.
bool devices_expected() {
  const char* expected = std::getenv("ZELLORA_EXPECT_HID_DEVICES");
  return expected != nullptr && std::strcmp(expected, "1") == 0;
}

class WindowsHid : public ::testing::Test {
 protected:
  void SetUp() override {
    hidsmbus_close_all();
    hid_set_transport(nullptr);  // the system's own
  }
  void TearDown() override { hidsmbus_close_all(); }
};

TEST_F(WindowsHid, IsTheDefaultAndFindsNoBridgeHere) {
  ASSERT_EQ(hid_transport(), &kWindowsHidTransport);
  HidDeviceInfo list[4];
  const int present = kWin.enumerate(nullptr, CP2112_DEFAULT_VID, CP2112_DEFAULT_PID, list, 4);
  ASSERT_GE(present, 0);
  if (present > 0) GTEST_SKIP() << "a CP2112 is plugged in";
  uint32_t count = 5;
  EXPECT_EQ(HidSmbus_GetNumDevices(&count, 0, 0), HID_SMBUS_SUCCESS);
  EXPECT_EQ(count, 0u);
  HID_SMBUS_DEVICE dev = nullptr;
  EXPECT_EQ(HidSmbus_Open(&dev, 0, 0, 0), HID_SMBUS_DEVICE_NOT_FOUND);
}

TEST_F(WindowsHid, NoBridgeGivesElevenNotFoundBoxesThenTheRedPause) {
  HidDeviceInfo list[1];
  if (kWin.enumerate(nullptr, CP2112_DEFAULT_VID, CP2112_DEFAULT_PID, list, 1) != 0) GTEST_SKIP() << "a CP2112";
  // Discovery in-process on the virtual clock, so that its beeps and waits
  // take no time; the real transport underneath.
  clock_use_virtual(true);
  clock_reset();
  const std::string trace_path = write_scenario("");
  ASSERT_TRUE(trace_open(trace_path.c_str()));
  std::string out;
  console_set_sink([](const char* bytes, size_t n, void* ctx) { static_cast<std::string*>(ctx)->append(bytes, n); },
                   &out, true);
  console_set_input("");
  static Session session;
  session = Session{};
  const bool found = adapter_discovery(session.adapter, session.bus);
  console_set_input(nullptr);
  console_reset_sink();
  trace_close();
  clock_use_virtual(false);

  EXPECT_FALSE(found);
  Page p;
  for (int n = 10; n >= 0; --n) {
    p.cls();
    not_found_box(p, static_cast<unsigned>(n));
  }
  p(R, kPause);
  EXPECT_EQ(styled(out), p.end(R));
  // Two counts of the CP2112's default IDs per attempt, none found.
  const std::string trace = read_file(trace_path);
  ASSERT_FALSE(trace.empty());
  std::remove(trace_path.c_str());
  const std::vector<std::string> counts = trace_events(trace, "HidSmbus_GetNumDevices");
  EXPECT_EQ(counts, std::vector<std::string>(22, "HidSmbus_GetNumDevices vid=0x0000 pid=0x0000 -> 0x00 count=0"));
  EXPECT_TRUE(trace_events(trace, "HidSmbus_Open").empty());
}

TEST_F(WindowsHid, EnumerationFiltersByVendorAndProduct) {
  const std::vector<HidDeviceInfo> all = all_devices();
  if (all.empty()) {
    ASSERT_FALSE(devices_expected()) << "no HID device, not even wine's own";
    GTEST_SKIP() << "no HID device on this system";
  }
  const int total = kWin.enumerate(nullptr, 0, 0, nullptr, 0);
  EXPECT_EQ(total, static_cast<int>(all.size())) << "counting without a list";
  HidDeviceInfo first[1];
  EXPECT_EQ(kWin.enumerate(nullptr, 0, 0, first, 1), total) << "a short list still counts all";
  EXPECT_STREQ(first[0].path, all[0].path);

  std::set<std::pair<uint16_t, uint16_t>> ids;
  for (const HidDeviceInfo& d : all) {
    ids.insert({d.vid, d.pid});
    EXPECT_EQ(std::string(d.path).rfind("\\\\?\\", 0), 0u) << d.path << ": a device interface path";
  }
  for (const auto& [vid, pid] : ids) {
    SCOPED_TRACE(::testing::Message() << std::hex << vid << ":" << pid);
    HidDeviceInfo list[kMaxListed];
    const int by_vendor = kWin.enumerate(nullptr, vid, 0, list, kMaxListed);
    EXPECT_EQ(by_vendor, count_with(all, vid, 0));
    for (int i = 0; i < by_vendor && i < kMaxListed; ++i) EXPECT_EQ(list[i].vid, vid);
    const int by_both = kWin.enumerate(nullptr, vid, pid, list, kMaxListed);
    EXPECT_EQ(by_both, count_with(all, vid, pid));
    for (int i = 0; i < by_both && i < kMaxListed; ++i) {
      EXPECT_EQ(list[i].vid, vid);
      EXPECT_EQ(list[i].pid, pid);
    }
  }
  // A vendor no device has.
  uint16_t unused = 0x0001;
  while (count_with(all, unused, 0) > 0) ++unused;
  EXPECT_EQ(kWin.enumerate(nullptr, unused, 0, nullptr, 0), 0);
}

TEST_F(WindowsHid, OpenFailureSaysWhy) {
  // A device that is not there: the system's words follow.
  EXPECT_EQ(kWin.open(nullptr, "\\\\?\\hid#vid_10c4&pid_ea90#0&0000&0&0#{4d1e55b2-f16f-11cf-88cb-001111000030}"),
            nullptr);
  bool refused = true;
  const char* why = kWin.open_error(nullptr, &refused);
  EXPECT_FALSE(refused) << "a device that is not there is no refusal of access";
  ASSERT_NE(why, nullptr);
  const std::string reason = why;
  EXPECT_EQ(reason.rfind("cannot open: ", 0), 0u) << reason;
  EXPECT_GT(reason.size(), std::strlen("cannot open: ")) << "the system's reason is given";
  for (char ch : reason) EXPECT_TRUE(ch >= 0x20 && ch < 0x7F) << "ASCII on one line: " << reason;

  // A path that no Windows device interface has: empty, or not ASCII.
  for (const char* path : {"", "\\\\?\\hid#caf\xc3\xa9"}) {
    EXPECT_EQ(kWin.open(nullptr, path), nullptr);
    ASSERT_NE(kWin.open_error(nullptr, nullptr), nullptr);
    EXPECT_STREQ(kWin.open_error(nullptr, nullptr), "not a HID device path");
  }
}

TEST_F(WindowsHid, ReportsOutsideTheDevicesLengthsAreRefused) {
  // wine's virtual devices have input reports only (no output or feature
  // reports): every output and feature report is longer than the device's.
  const std::vector<HidDeviceInfo> all = all_devices();
  const HidDeviceInfo* device = nullptr;
  for (const HidDeviceInfo& d : all) {
    if (d.vid == 0x845E) device = &d;
  }
  if (!device) {
    ASSERT_FALSE(devices_expected()) << "none of wine's own HID devices";
    GTEST_SKIP() << "none of wine's own HID devices here";
  }
  void* dev = kWin.open(nullptr, device->path);
  ASSERT_NE(dev, nullptr) << kWin.open_error(nullptr, nullptr);
  uint8_t report[64] = {0x10, 0x16, 0x00, 0x02};
  EXPECT_EQ(kWin.write(dev, report, 4), -1);
  EXPECT_EQ(kWin.send_feature(dev, report, 14), -1);
  EXPECT_EQ(kWin.get_feature(dev, report, 3), -1);
  // Input: nothing comes from a mouse nobody moves; a read that times out
  // is cancelled and gives 0, not a failure, and the device stays usable.
  uint8_t in[64];
  EXPECT_EQ(kWin.read(dev, in, sizeof in, 0), 0);
  EXPECT_EQ(kWin.read(dev, in, sizeof in, 20), 0);
  EXPECT_EQ(kWin.read(dev, in, sizeof in, 0), 0);
  EXPECT_EQ(kWin.read(dev, in, 0, 0), -1) << "no room for a report";
  EXPECT_EQ(kWin.read(dev, nullptr, sizeof in, 0), -1);
  kWin.close(dev);
}

TEST(WindowsHidPieces, ReportsAreStagedToTheDevicesLength) {
  struct Case {
    const char* name;
    size_t stage_size;
    size_t device_len;
    size_t len;
    size_t staged;
  };
  const Case cases[] = {
      {"short report padded", 64, 64, 3, 64},
      {"report of the full length", 64, 64, 64, 64},
      {"one byte, the ID", 65, 65, 1, 65},
      {"longer than the device's", 64, 14, 15, 0},
      {"empty", 64, 64, 0, 0},
      {"device without such reports", 64, 0, 2, 0},
      {"device length beyond the stage", 64, 65, 3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t report[80];
    for (size_t i = 0; i < sizeof report; ++i) report[i] = static_cast<uint8_t>(0x10 + i);
    uint8_t stage[80];
    std::memset(stage, 0xAA, sizeof stage);
    EXPECT_EQ(winhid::stage_report(stage, c.stage_size, c.device_len, report, c.len), c.staged);
    if (c.staged == 0) {
      for (uint8_t b : stage) ASSERT_EQ(b, 0xAA) << "a refused report leaves the stage as it was";
      continue;
    }
    EXPECT_EQ(std::memcmp(stage, report, c.len), 0) << "the report, ID in byte 0";
    for (size_t i = c.len; i < c.device_len; ++i) ASSERT_EQ(stage[i], 0x00) << "padding at " << i;
    for (size_t i = c.device_len; i < sizeof stage; ++i) ASSERT_EQ(stage[i], 0xAA) << "past the length at " << i;
  }
  uint8_t stage[8];
  EXPECT_EQ(winhid::stage_report(stage, sizeof stage, 8, nullptr, 2), 0u);
  EXPECT_EQ(winhid::stage_report(nullptr, 8, 8, stage, 2), 0u);
}

// A completed write counts the whole staged report, or all of it but the
// report ID; every other count means the report did not go out whole.
TEST(WindowsHidPieces, AWriteIsSentWhenItsCountIsTheReportOrOneByteLess) {
  struct Case {
    size_t staged;
    unsigned long written;
    bool sent;
  };
  const Case cases[] = {
      {64, 64, true},  {64, 63, true},  {64, 62, false}, {64, 65, false}, {64, 0, false},
      {64, 1, false},  {64, 32, false}, {65, 65, true},  {65, 64, true},  {65, 63, false},
      {2, 2, true},    {2, 1, true},    {2, 0, false},   {1, 1, true},    {1, 0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(winhid::write_count_whole(c.staged, c.written), c.sent)
        << c.written << " bytes written of a " << c.staged << "-byte report";
  }
}

TEST(WindowsHidPieces, ErrorsOfAVanishedDeviceAreTold) {
  struct Case {
    DWORD error;
    bool gone;
  };
  const Case cases[] = {
      {ERROR_DEVICE_NOT_CONNECTED, true}, {ERROR_DEVICE_REMOVED, true},   {ERROR_DEV_NOT_EXIST, true},
      {ERROR_FILE_NOT_FOUND, true},       {ERROR_BAD_COMMAND, true},      {ERROR_INVALID_HANDLE, true},
      {ERROR_OPERATION_ABORTED, true},    {ERROR_GEN_FAILURE, false},     {ERROR_CRC, false},
      {ERROR_SEM_TIMEOUT, false},         {ERROR_INVALID_PARAMETER, false}, {ERROR_ACCESS_DENIED, false},
      {ERROR_INVALID_USER_BUFFER, false}, {ERROR_SUCCESS, false},
  };
  for (const Case& c : cases) EXPECT_EQ(winhid::error_means_gone(c.error), c.gone) << "error " << c.error;
}

}  // namespace
}  // namespace zl::test

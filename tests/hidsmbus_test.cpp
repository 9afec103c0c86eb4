// Protocol tests of the HidSmbus_ calls: the exact reports sent and the
// parsing of the answers, over a small scripted HID transport.
#include <gtest/gtest.h>

#include "tests/support/process_state.h"

#include <cerrno>
#include <unistd.h>
#include <sys/stat.h>
#include <thread>

#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bridge/hid_smbus.h"
#include "platform/clock.h"
#include "hid/hid_transport.h"
#include "bridge/devices.h"
#include "sim/faults.h"
#include "platform/trace.h"

namespace {

using Bytes = std::vector<uint8_t>;

// --- The scripted transport ----------------------------------------------------

struct Sent {
  char kind;  // 'F' feature set, 'G' feature get, 'W' output report
  // The whole report with its ID in byte 0. For 'G' it is the buffer as it was passed in, before
  // the answer overwrites it.
  Bytes bytes;
  // Lets a test compare the complete traffic, order included, with one EXPECT_EQ on two vectors.
  bool operator==(const Sent&) const = default;
};

// The script and the record of the fake transport. A test fills in what the device should answer,
// makes its calls and then looks at what was sent, waited for, opened and closed.
struct FakeHid {
  std::vector<zl::HidDeviceInfo> devices;
  std::vector<std::string> unopenable;  // paths whose open fails
  std::map<uint8_t, Bytes> features;    // answers to feature gets, by report ID
  std::deque<Bytes> input;              // input reports waiting to be read
  // Input reports that the bridge sends in answer to an output report, by its ID.
  std::map<uint8_t, std::deque<std::vector<Bytes>>> replies;
  // Feature and output reports share one list, so their order relative to each other can be
  // checked too.
  std::vector<Sent> sent;
  std::vector<int> read_timeouts;  // the time-out of every read that found nothing
  unsigned ms_per_report = 0;      // virtual time each delivered report takes
  // Makes the report functions return -1. Enumeration, open and close do not look at it, so the
  // device is still listed and can be closed.
  bool gone = false;
  bool short_writes = false;  // an output report goes out cut short
  // Counts successful opens; a path listed in unopenable does not add to it.
  int opens = 0;
  int closes = 0;
};

// One global, because the transport functions are plain function pointers. SetUp replaces it
// whole, which keeps one test's script out of the next.
FakeHid fake;
int fake_handle_tag;  // the address stands for an open device

// Filters by ID, with 0 matching anything, and returns the number of matches even when it exceeds
// max. With two matches and max 1 it writes one entry and returns 2.
int fake_enumerate(void*, uint16_t vid, uint16_t pid, zl::HidDeviceInfo* out, int max) {
  int n = 0;
  for (const zl::HidDeviceInfo& d : fake.devices) {
    if ((vid && d.vid != vid) || (pid && d.pid != pid)) continue;
    if (n < max) out[n] = d;
    ++n;
  }
  return n;
}

void* fake_open(void*, const char* path) {
  for (const std::string& p : fake.unopenable)
    if (p == path) return nullptr;
  ++fake.opens;
  return &fake_handle_tag;
}

void fake_close(void*) { ++fake.closes; }

// The request is recorded before the check for a vanished device, while the set and write
// functions record nothing once the device is gone. An ID without a scripted answer fails like a
// transfer error.
int fake_get_feature(void*, uint8_t* buf, size_t len) {
  fake.sent.push_back({'G', Bytes(buf, buf + len)});
  if (fake.gone || !fake.features.count(buf[0])) return -1;
  const Bytes& answer = fake.features[buf[0]];
  // A short scripted answer gives a short result, and a long one is cut to the caller's buffer.
  size_t n = std::min(len, answer.size());
  std::memcpy(buf, answer.data(), n);
  return static_cast<int>(n);
}

int fake_send_feature(void*, const uint8_t* buf, size_t len) {
  if (fake.gone) return -1;
  fake.sent.push_back({'F', Bytes(buf, buf + len)});
  return static_cast<int>(len);
}

// Records the report and then plays the device's reaction: the next scripted batch for its ID
// moves into the input queue. A batch is used once, so a second report with the same ID gets the
// second batch, or silence if there is none.
int fake_write(void*, const uint8_t* buf, size_t len) {
  if (fake.gone) return -1;
  fake.sent.push_back({'W', Bytes(buf, buf + len)});
  // Returns one byte less than asked and leaves the scripted replies alone, as the device would
  // not have understood the report.
  if (fake.short_writes) return static_cast<int>(len) - 1;
  auto it = fake.replies.find(buf[0]);
  if (it != fake.replies.end() && !it->second.empty()) {
    for (const Bytes& r : it->second.front()) fake.input.push_back(r);
    it->second.pop_front();
  }
  return static_cast<int>(len);
}

int fake_read(void*, uint8_t* buf, size_t len, int timeout_ms) {
  if (fake.gone) return -1;
  if (fake.input.empty()) {
    // Recorded when the queue is empty, so reads that deliver a report leave no entry. A drain
    // thus shows up as one entry of 0, the read that ended it.
    fake.read_timeouts.push_back(timeout_ms);
    // Moves the clock by the full time-out, as a real wait without an answer would. Deadlines in
    // the calls under test expire this way, and a drain with time-out 0 costs no time.
    zl::clock_wait_ms(static_cast<unsigned>(timeout_ms));
    return 0;
  }
  Bytes r = fake.input.front();
  fake.input.pop_front();
  // Lets a delivered report use up part of the caller's waiting time;
  // ResponsesAreAwaitedAtMostTheResponseTimeout depends on it.
  zl::clock_wait_ms(fake.ms_per_report);
  size_t n = std::min(len, r.size());
  std::memcpy(buf, r.data(), n);
  return static_cast<int>(n);
}

// The entries are positional: name, enumerate, open, close, feature get, feature set, write, read.
// Feature get and set have different signatures in the constness of the buffer, but write and
// feature set match, so swapping those two would still compile.
const zl::HidTransport kFake = {"fake",           fake_enumerate, fake_open,  fake_close,
                                fake_get_feature, fake_send_feature, fake_write, fake_read};

// Builds a list entry with the remaining fields zeroed; snprintf cuts a path that is too long and
// still terminates it.
zl::HidDeviceInfo device(uint16_t vid, uint16_t pid, uint16_t release, const char* path) {
  zl::HidDeviceInfo d{vid, pid, release, {}, {}};
  std::snprintf(d.path, sizeof d.path, "%s", path);
  return d;
}

// A data read response: S0, then the data bytes.
Bytes data_report(uint8_t s0, const Bytes& data) {
  // Byte 2 is the number of valid bytes and the rest is padding: data_report(2, {0x55, 0x00})
  // gives 13 02 02 55 00 and 59 zeros. Three header bytes leave 61 for data, and resize would cut
  // off anything beyond that.
  Bytes r{0x13, s0, static_cast<uint8_t>(data.size())};
  r.insert(r.end(), data.begin(), data.end());
  r.resize(64, 0);
  return r;
}

// The two 16-bit fields go out high byte first: status_report(2, 5, 0, 2) gives 16 02 05 00 00 00
// 02 and 57 zeros.
Bytes status_report(uint8_t s0, uint8_t s1, uint16_t retries, uint16_t bytes_read) {
  Bytes r{0x16, s0, s1, static_cast<uint8_t>(retries >> 8), static_cast<uint8_t>(retries),
          static_cast<uint8_t>(bytes_read >> 8), static_cast<uint8_t>(bytes_read)};
  r.resize(64, 0);
  return r;
}

// Fixture for the calls over the fake transport. Each test starts with one bridge with the default
// IDs listed, an empty script, no fault rules and the virtual clock at its start.
class HidSmbusTest : public ::testing::Test {
 protected:
  zl::test::ProcessStateGuard process_state_;  // put back after every test, however it ended
  void SetUp() override {
    fake = FakeHid{};
    fake.devices = {device(0x10C4, 0xEA90, 0x0100, "/dev/hidraw0")};
    zl::hid_set_transport(&kFake);
    // The fault table is shared by the whole process, so rules from an earlier test have to go
    // before the hook can act on them.
    zl::faults_clear();
    zl::hidsmbus_set_fault_hook(zl::faults_check);  // the fault rules, as the simulator installs them
    // With the virtual clock a time-out test ends at once and its remaining times are exact
    // numbers.
    zl::clock_use_virtual(true);
    zl::clock_reset();
  }

  HID_SMBUS_DEVICE open_first() {
    HID_SMBUS_DEVICE dev = nullptr;
    EXPECT_EQ(HidSmbus_Open(&dev, 0, 0, 0), HID_SMBUS_SUCCESS);
    // Opening drains the input and so leaves entries of its own. They are dropped here so that the
    // tests count from their first call.
    fake.sent.clear();
    fake.read_timeouts.clear();
    return dev;
  }

  // What went out, from the last clear on.
  std::vector<Sent> sent() const { return fake.sent; }
};

// --- Enumeration and opening ----------------------------------------------------

TEST_F(HidSmbusTest, CountsOnlyDefaultIdsWhenNoIdsGiven) {
  fake.devices = {device(0x10C4, 0xEA90, 0x0100, "/dev/hidraw0"), device(0x1234, 0x5678, 0, "/dev/hidraw1"),
                  device(0x10C4, 0xEA90, 0x0000, "/dev/hidraw2")};
  // Starts at a value that no answer here has, so each count is known to have been written.
  uint32_t n = 99;
  EXPECT_EQ(HidSmbus_GetNumDevices(&n, 0, 0), HID_SMBUS_SUCCESS);
  // Two of the three devices have the CP2112 IDs; the third is counted when its own IDs are asked
  // for.
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(HidSmbus_GetNumDevices(&n, 0x1234, 0x5678), HID_SMBUS_SUCCESS);
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(HidSmbus_GetNumDevices(nullptr, 0, 0), HID_SMBUS_INVALID_PARAMETER);
}

TEST_F(HidSmbusTest, OpenIndexesTheSameListAndReportsItsAttributes) {
  fake.devices = {device(0x1234, 0x5678, 0, "/dev/hidraw0"), device(0x10C4, 0xEA90, 0x0100, "/dev/hidraw1"),
                  device(0x10C4, 0xEA90, 0x0000, "/dev/hidraw2")};
  HID_SMBUS_DEVICE dev = nullptr;
  ASSERT_EQ(HidSmbus_Open(&dev, 1, 0, 0), HID_SMBUS_SUCCESS);
  // The release starts at 0xFFFF because 0x0000 is the value expected from the device.
  uint16_t vid = 0, pid = 0, release = 0xFFFF;
  ASSERT_EQ(HidSmbus_GetOpenedAttributes(dev, &vid, &pid, &release), HID_SMBUS_SUCCESS);
  EXPECT_EQ(vid, 0x10C4);
  EXPECT_EQ(pid, 0xEA90);
  EXPECT_EQ(release, 0x0000) << "index 1 of the CP2112 list is /dev/hidraw2";
  EXPECT_EQ(HidSmbus_GetOpenedAttributes(dev, &vid, nullptr, &release), HID_SMBUS_INVALID_PARAMETER);

  HID_SMBUS_DEVICE other = nullptr;
  // The list has three devices but two matches, so the valid indexes are 0 and 1.
  EXPECT_EQ(HidSmbus_Open(&other, 2, 0, 0), HID_SMBUS_DEVICE_NOT_FOUND);
  EXPECT_EQ(HidSmbus_Open(nullptr, 0, 0, 0), HID_SMBUS_INVALID_PARAMETER);
  fake.unopenable = {"/dev/hidraw1"};
  // Index 0 of the matches is /dev/hidraw1. A device that is listed but does not open gives a
  // different status from one that is not there.
  EXPECT_EQ(HidSmbus_Open(&other, 0, 0, 0), HID_SMBUS_DEVICE_ACCESS_ERROR);
}

TEST_F(HidSmbusTest, OpenDrainsReportsQueuedBeforeIt) {
  fake.input = {data_report(2, {0x11, 0x22}), status_report(2, 5, 0, 2)};
  HID_SMBUS_DEVICE dev = open_first();
  EXPECT_TRUE(fake.input.empty());
  uint8_t s0 = 0, buf[64], n = 0;
  // The queue being empty is not enough: the drained data report must also not have been kept, or
  // this call would return 0x11 0x22.
  EXPECT_EQ(HidSmbus_GetReadResponse(dev, &s0, buf, 64, &n), HID_SMBUS_READ_TIMED_OUT);
}

TEST_F(HidSmbusTest, ClosedAndUnknownHandlesAreNoDevice) {
  HID_SMBUS_DEVICE dev = open_first();
  EXPECT_EQ(HidSmbus_Close(dev), HID_SMBUS_SUCCESS);
  EXPECT_EQ(fake.closes, 1);
  EXPECT_TRUE(fake.sent.empty()) << "close sends nothing to the bus";

  int not_a_device = 0;
  uint8_t part = 0, version = 0;
  // Three kinds of bad handle: one already closed, null, and a pointer that no open ever returned.
  for (HID_SMBUS_DEVICE h : {dev, static_cast<HID_SMBUS_DEVICE>(nullptr), static_cast<HID_SMBUS_DEVICE>(&not_a_device)}) {
    EXPECT_EQ(HidSmbus_Close(h), HID_SMBUS_INVALID_DEVICE_OBJECT);
    EXPECT_EQ(HidSmbus_GetPartNumber(h, &part, &version), HID_SMBUS_INVALID_DEVICE_OBJECT);
    EXPECT_EQ(HidSmbus_TransferStatusRequest(h), HID_SMBUS_INVALID_DEVICE_OBJECT);
  }
  // The second close of the same handle must not reach the transport, where it would close a
  // device twice.
  EXPECT_EQ(fake.closes, 1);

  // A new device in the same slot does not revive the old handle.
  HID_SMBUS_DEVICE again = open_first();
  // The new handle has to differ in value. Were it the same, the old one would silently drive the
  // newly opened device.
  EXPECT_NE(again, dev);
  EXPECT_EQ(HidSmbus_TransferStatusRequest(dev), HID_SMBUS_INVALID_DEVICE_OBJECT);
  EXPECT_EQ(HidSmbus_TransferStatusRequest(again), HID_SMBUS_SUCCESS);
}

TEST_F(HidSmbusTest, ReopeningAnOpenPathReplacesTheOldHandle) {
  // After an unplug the caller opens the device again without closing the
  // old handle: only one reader may stay on the node.
  HID_SMBUS_DEVICE first = open_first();
  HID_SMBUS_DEVICE second = open_first();
  EXPECT_EQ(fake.opens, 2);
  // The second open closed the first device by itself; nothing in the test called Close.
  EXPECT_EQ(fake.closes, 1);
  EXPECT_EQ(HidSmbus_TransferStatusRequest(first), HID_SMBUS_INVALID_DEVICE_OBJECT);
  EXPECT_EQ(HidSmbus_TransferStatusRequest(second), HID_SMBUS_SUCCESS);
}

// --- Feature reports ------------------------------------------------------------

TEST_F(HidSmbusTest, PartNumberFromVersionReport) {
  HID_SMBUS_DEVICE dev = open_first();
  fake.features[0x05] = {0x05, 0x0C, 0x02};
  uint8_t part = 0, version = 0;
  ASSERT_EQ(HidSmbus_GetPartNumber(dev, &part, &version), HID_SMBUS_SUCCESS);
  EXPECT_EQ(part, 0x0C);
  EXPECT_EQ(version, 2);
  // The get asks with the ID and a zeroed buffer of the length it expects, 3 bytes, which the
  // answer then overwrites.
  EXPECT_EQ(sent(), (std::vector<Sent>{{'G', {0x05, 0x00, 0x00}}}));
  EXPECT_EQ(HidSmbus_GetPartNumber(dev, nullptr, &version), HID_SMBUS_INVALID_PARAMETER);
}

TEST_F(HidSmbusTest, SetSmbusConfigSendsReport06) {
  HID_SMBUS_DEVICE dev = open_first();
  // The report holds the values in argument order, wide ones high byte first: 70000 is 00 01 11
  // 70, then address 02, automatic response 01, the time-outs 00 64 each, 00 for the SCL time-out
  // and 00 01 for one retry. With the ID that makes 14 bytes.
  ASSERT_EQ(HidSmbus_SetSmbusConfig(dev, 70000, 0x02, 1, 100, 100, 0, 1), HID_SMBUS_SUCCESS);
  EXPECT_EQ(sent(), (std::vector<Sent>{{'F', {0x06, 0x00, 0x01, 0x11, 0x70, 0x02, 0x01, 0x00, 0x64, 0x00, 0x64,
                                              0x00, 0x00, 0x01}}}));
}

TEST_F(HidSmbusTest, SetSmbusConfigRejectsValuesOutOfRange) {
  HID_SMBUS_DEVICE dev = open_first();
  // A bit rate of 0 is refused, and so is 1001 for the write time-out, the read time-out and the
  // retries.
  EXPECT_EQ(HidSmbus_SetSmbusConfig(dev, 0, 0x02, 0, 100, 100, 0, 1), HID_SMBUS_INVALID_PARAMETER);
  EXPECT_EQ(HidSmbus_SetSmbusConfig(dev, 100000, 0x02, 0, 1001, 100, 0, 1), HID_SMBUS_INVALID_PARAMETER);
  EXPECT_EQ(HidSmbus_SetSmbusConfig(dev, 100000, 0x02, 0, 100, 1001, 0, 1), HID_SMBUS_INVALID_PARAMETER);
  EXPECT_EQ(HidSmbus_SetSmbusConfig(dev, 100000, 0x02, 0, 100, 100, 0, 1001), HID_SMBUS_INVALID_PARAMETER);
  // The checks come before anything is sent, so a refused call leaves the chip's settings as they
  // were.
  EXPECT_TRUE(sent().empty());
}

TEST_F(HidSmbusTest, GetSmbusConfigParsesReport06) {
  HID_SMBUS_DEVICE dev = open_first();
  // Read back by the same layout: 00 01 86 A0 is 100000, 03 E8 is 1000, 00 00 is the read time-out
  // of 0, and the last pair is 5 retries.
  fake.features[0x06] = {0x06, 0x00, 0x01, 0x86, 0xA0, 0x02, 0x01, 0x03, 0xE8, 0x00, 0x00, 0x01, 0x00, 0x05};
  uint32_t rate = 0;
  uint8_t address = 0;
  int autoread = 0, scl = 0;
  // The read time-out starts at 7, since the answer carries a 0 there that could not be told from
  // an untouched variable.
  uint16_t wt = 0, rt = 7, retries = 0;
  ASSERT_EQ(HidSmbus_GetSmbusConfig(dev, &rate, &address, &autoread, &wt, &rt, &scl, &retries), HID_SMBUS_SUCCESS);
  EXPECT_EQ(rate, 100000u);
  EXPECT_EQ(address, 0x02);
  EXPECT_EQ(autoread, 1);
  EXPECT_EQ(wt, 1000);
  EXPECT_EQ(rt, 0);
  EXPECT_EQ(scl, 1);
  EXPECT_EQ(retries, 5);
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_EQ(sent()[0].kind, 'G');
  EXPECT_EQ(sent()[0].bytes.size(), 14u);
  EXPECT_EQ(sent()[0].bytes[0], 0x06);
  EXPECT_EQ(HidSmbus_GetSmbusConfig(dev, &rate, &address, nullptr, &wt, &rt, &scl, &retries),
            HID_SMBUS_INVALID_PARAMETER);
}

TEST_F(HidSmbusTest, SetGpioConfigSendsReport02) {
  HID_SMBUS_DEVICE dev = open_first();
  ASSERT_EQ(HidSmbus_SetGpioConfig(dev, 0x08, 0x08, 0x06, 0x00), HID_SMBUS_SUCCESS);
  EXPECT_EQ(sent(), (std::vector<Sent>{{'F', {0x02, 0x08, 0x08, 0x06, 0x00}}}));
}

// --- Transfers --------------------------------------------------------------------

TEST_F(HidSmbusTest, ReadWordWithForcedResponse) {
  HID_SMBUS_DEVICE dev = open_first();
  // The status is scripted for report 0x15 and the data for 0x12, so the data exist only once they
  // are forced, as with the automatic response switched off.
  fake.replies[0x15] = {{status_report(2, 5, 0, 2)}};
  fake.replies[0x12] = {{data_report(2, {0x55, 0x00})}};
  const uint8_t cmd[16] = {0x0D};
  ASSERT_EQ(HidSmbus_AddressReadRequest(dev, 0x16, 2, 1, cmd), HID_SMBUS_SUCCESS);
  ASSERT_EQ(HidSmbus_TransferStatusRequest(dev), HID_SMBUS_SUCCESS);
  uint8_t s0 = 0, s1 = 0;
  // Starts at 9 so that the expected 0 is known to come from the report.
  uint16_t retries = 9, bytes_read = 0;
  ASSERT_EQ(HidSmbus_GetTransferStatusResponse(dev, &s0, &s1, &retries, &bytes_read), HID_SMBUS_SUCCESS);
  EXPECT_EQ(s0, HID_SMBUS_S0_COMPLETE);
  EXPECT_EQ(s1, HID_SMBUS_S1_ERROR_SUCCESS_AFTER_RETRY);
  EXPECT_EQ(retries, 0);
  EXPECT_EQ(bytes_read, 2);
  ASSERT_EQ(HidSmbus_ForceReadResponse(dev, 2), HID_SMBUS_SUCCESS);
  uint8_t buf[64] = {}, n = 0;
  ASSERT_EQ(HidSmbus_GetReadResponse(dev, &s0, buf, 64, &n), HID_SMBUS_SUCCESS);
  EXPECT_EQ(s0, HID_SMBUS_S0_COMPLETE);
  EXPECT_EQ(Bytes(buf, buf + n), (Bytes{0x55, 0x00}));
  // The address read carries address, length 00 02, target length 01 and the one command byte; the
  // 16-byte array is not sent whole. The force request has its length high byte first as well.
  EXPECT_EQ(sent(), (std::vector<Sent>{{'W', {0x11, 0x16, 0x00, 0x02, 0x01, 0x0D}},
                                       {'W', {0x15, 0x01}},
                                       {'W', {0x12, 0x00, 0x02}}}));
}

TEST_F(HidSmbusTest, LongReadArrivesInFiveReports) {
  HID_SMBUS_DEVICE dev = open_first();
  Bytes expected(256);
  // Since 7 is odd, i * 7 + 3 gives 256 different byte values, so a lost, doubled or misplaced
  // byte cannot go unnoticed.
  for (size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<uint8_t>(i * 7 + 3);
  std::vector<Bytes> reports;
  // Cuts the data as the device does, 61 bytes to a report: 4 * 61 = 244, and the fifth report
  // holds the remaining 12.
  for (size_t at = 0; at < expected.size(); at += 61) {
    size_t n = std::min<size_t>(61, expected.size() - at);
    reports.push_back(data_report(2, Bytes(expected.begin() + at, expected.begin() + at + n)));
  }
  ASSERT_EQ(reports.size(), 5u);
  // One batch of five reports: a single force request brings the whole answer.
  fake.replies[0x12] = {reports};

  ASSERT_EQ(HidSmbus_ForceReadResponse(dev, 256), HID_SMBUS_SUCCESS);
  // The length 256 is 01 00, which would become 0 if just the low byte were sent.
  EXPECT_EQ(sent(), (std::vector<Sent>{{'W', {0x12, 0x01, 0x00}}}));
  Bytes got;
  for (int call = 0; call < 5; ++call) {
    uint8_t s0 = 0, buf[64], n = 0;
    ASSERT_EQ(HidSmbus_GetReadResponse(dev, &s0, buf, 64, &n), HID_SMBUS_SUCCESS) << call;
    // One call hands over one report and does not join them; putting the pieces together is up to
    // the caller.
    EXPECT_EQ(n, call < 4 ? 61 : 12);
    got.insert(got.end(), buf, buf + n);
  }
  EXPECT_EQ(got, expected);
}

TEST_F(HidSmbusTest, DataArrivingDuringStatusWaitIsKeptForReadResponse) {
  // Automatic read response on: the data report comes before the status.
  HID_SMBUS_DEVICE dev = open_first();
  fake.replies[0x15] = {{data_report(2, {0x34, 0x12}), status_report(2, 5, 0, 2)}};
  const uint8_t cmd[16] = {0x09};
  ASSERT_EQ(HidSmbus_AddressReadRequest(dev, 0x16, 2, 1, cmd), HID_SMBUS_SUCCESS);
  ASSERT_EQ(HidSmbus_TransferStatusRequest(dev), HID_SMBUS_SUCCESS);
  uint8_t s0 = 0, s1 = 0;
  uint16_t retries = 0, bytes_read = 0;
  ASSERT_EQ(HidSmbus_GetTransferStatusResponse(dev, &s0, &s1, &retries, &bytes_read), HID_SMBUS_SUCCESS);
  EXPECT_EQ(s0, 2);
  // The status wait read both reports, so the data now exist nowhere but in the bridge layer's own
  // store.
  EXPECT_TRUE(fake.input.empty());
  // Noted before the read, because a wait on the empty fake queue would add an entry.
  const size_t empty_reads = fake.read_timeouts.size();
  uint8_t buf[64], n = 0;
  ASSERT_EQ(HidSmbus_GetReadResponse(dev, &s0, buf, 64, &n), HID_SMBUS_SUCCESS);
  EXPECT_EQ(Bytes(buf, buf + n), (Bytes{0x34, 0x12}));
  EXPECT_EQ(fake.read_timeouts.size(), empty_reads) << "the kept report is served without a wait";
}

TEST_F(HidSmbusTest, DataArrivingBeforeStatusRequestIsKept) {
  // The chip may send the data before the host even asks for the status.
  HID_SMBUS_DEVICE dev = open_first();
  // Tied to report 0x11, so the data are already queued when the status request goes out. If that
  // request drained, it would throw away the answer to its own transfer.
  fake.replies[0x11] = {{data_report(2, {0xAA, 0xBB})}};
  fake.replies[0x15] = {{status_report(2, 5, 0, 2)}};
  const uint8_t cmd[16] = {0x09};
  ASSERT_EQ(HidSmbus_AddressReadRequest(dev, 0x16, 2, 1, cmd), HID_SMBUS_SUCCESS);
  ASSERT_EQ(HidSmbus_TransferStatusRequest(dev), HID_SMBUS_SUCCESS);
  uint8_t s0 = 0, s1 = 0, buf[64], n = 0;
  uint16_t retries = 0, bytes_read = 0;
  ASSERT_EQ(HidSmbus_GetTransferStatusResponse(dev, &s0, &s1, &retries, &bytes_read), HID_SMBUS_SUCCESS);
  ASSERT_EQ(HidSmbus_GetReadResponse(dev, &s0, buf, 64, &n), HID_SMBUS_SUCCESS);
  EXPECT_EQ(Bytes(buf, buf + n), (Bytes{0xAA, 0xBB}));
}

TEST_F(HidSmbusTest, StaleReportsAreDrainedBeforeANewTransfer) {
  // Left over from an earlier transfer that the host gave up on.
  HID_SMBUS_DEVICE dev = open_first();
  // Data and status of an old transfer. Without the drain, the status wait below would return this
  // 3 and the read would return 0xDE 0xAD.
  fake.input = {data_report(2, {0xDE, 0xAD}), status_report(3, 0, 0, 0)};
  fake.replies[0x15] = {{status_report(2, 5, 0, 2)}};
  fake.replies[0x12] = {{data_report(2, {0x01, 0x02})}};
  const uint8_t cmd[16] = {0x0D};
  ASSERT_EQ(HidSmbus_AddressReadRequest(dev, 0x16, 2, 1, cmd), HID_SMBUS_SUCCESS);
  EXPECT_TRUE(fake.input.empty());
  ASSERT_EQ(HidSmbus_TransferStatusRequest(dev), HID_SMBUS_SUCCESS);
  uint8_t s0 = 0, s1 = 0, buf[64], n = 0;
  uint16_t retries = 0, bytes_read = 0;
  ASSERT_EQ(HidSmbus_GetTransferStatusResponse(dev, &s0, &s1, &retries, &bytes_read), HID_SMBUS_SUCCESS);
  EXPECT_EQ(s0, 2);
  ASSERT_EQ(HidSmbus_ForceReadResponse(dev, 2), HID_SMBUS_SUCCESS);
  ASSERT_EQ(HidSmbus_GetReadResponse(dev, &s0, buf, 64, &n), HID_SMBUS_SUCCESS);
  EXPECT_EQ(Bytes(buf, buf + n), (Bytes{0x01, 0x02}));

  // A data report kept from one read never answers the next transfer.
  fake.replies[0x15] = {{data_report(2, {0x77}), status_report(2, 5, 0, 1)}};
  // This round leaves 0x77 in the store: the data report comes before the status and is put aside
  // while the status is awaited, and nobody fetches it.
  ASSERT_EQ(HidSmbus_TransferStatusRequest(dev), HID_SMBUS_SUCCESS);
  ASSERT_EQ(HidSmbus_GetTransferStatusResponse(dev, &s0, &s1, &retries, &bytes_read), HID_SMBUS_SUCCESS);
  const uint8_t word[] = {0x00, 0x54, 0x00};
  // A write starts a new transfer as well, so it has to empty the store too and not just the
  // device's queue.
  ASSERT_EQ(HidSmbus_WriteRequest(dev, 0x16, word, 3), HID_SMBUS_SUCCESS);
  EXPECT_EQ(HidSmbus_GetReadResponse(dev, &s0, buf, 64, &n), HID_SMBUS_READ_TIMED_OUT);
}

TEST_F(HidSmbusTest, StatusRequestDropsAnOldStatus) {
  HID_SMBUS_DEVICE dev = open_first();
  fake.input = {status_report(1, 1, 0, 0)};  // answer to a poll that timed out
  fake.replies[0x15] = {{status_report(2, 5, 0, 2)}};
  // No transfer request came right before it, so this call drains first. The fake queues the new
  // status after the write, behind the drain, and it survives.
  ASSERT_EQ(HidSmbus_TransferStatusRequest(dev), HID_SMBUS_SUCCESS);
  uint8_t s0 = 0, s1 = 0;
  uint16_t retries = 0, bytes_read = 0;
  ASSERT_EQ(HidSmbus_GetTransferStatusResponse(dev, &s0, &s1, &retries, &bytes_read), HID_SMBUS_SUCCESS);
  EXPECT_EQ(s0, 2);
  EXPECT_EQ(s1, 5);
}

// A status request straight after its transfer's request (which has just
// drained) reads nothing more; any other status request drains first.
TEST_F(HidSmbusTest, StatusRequestDrainsUnlessItsRequestJustDid) {
  HID_SMBUS_DEVICE dev = open_first();
  // Three batches, one for each status request below. The failed address request in the last part
  // uses none of them.
  fake.replies[0x15] = {{status_report(2, 5, 0, 2)}, {status_report(2, 5, 0, 2)}, {status_report(2, 5, 0, 2)}};
  // A drain reads with time-out 0 until nothing comes, so the number of empty reads with time-out
  // 0 grows with each drain, while waits for an answer do not add to it as long as the answer is
  // there.
  auto drains = [] { return std::count(fake.read_timeouts.begin(), fake.read_timeouts.end(), 0); };
  uint8_t s0 = 0, s1 = 0;
  uint16_t retries = 0, bytes_read = 0;
  const uint8_t cmd[16] = {0x0D};
  ASSERT_EQ(HidSmbus_AddressReadRequest(dev, 0x16, 2, 1, cmd), HID_SMBUS_SUCCESS);
  const auto after_request = drains();
  EXPECT_GE(after_request, 1) << "the request drains";
  ASSERT_EQ(HidSmbus_TransferStatusRequest(dev), HID_SMBUS_SUCCESS);
  EXPECT_EQ(drains(), after_request) << "right after its request";
  ASSERT_EQ(HidSmbus_GetTransferStatusResponse(dev, &s0, &s1, &retries, &bytes_read), HID_SMBUS_SUCCESS);

  // Asked again: an answer to the first may still come, so it drains.
  fake.input = {status_report(1, 1, 0, 0)};
  ASSERT_EQ(HidSmbus_TransferStatusRequest(dev), HID_SMBUS_SUCCESS);
  EXPECT_GT(drains(), after_request);
  ASSERT_EQ(HidSmbus_GetTransferStatusResponse(dev, &s0, &s1, &retries, &bytes_read), HID_SMBUS_SUCCESS);
  EXPECT_EQ(s0, 2);

  // A request that did not go out is no fresh request.
  const auto before = drains();
  fake.short_writes = true;
  // One byte of the report is missing, which is a write error and not a success with fewer bytes.
  EXPECT_EQ(HidSmbus_AddressReadRequest(dev, 0x16, 2, 1, cmd), HID_SMBUS_WRITE_ERROR);
  fake.short_writes = false;
  fake.input = {status_report(1, 1, 0, 0)};
  // Taken after the failed request, so that its own drain is not mistaken for that of the status
  // request.
  const auto after_failed = drains();
  ASSERT_EQ(HidSmbus_TransferStatusRequest(dev), HID_SMBUS_SUCCESS);
  EXPECT_GT(drains(), after_failed);
  // The failed request had drained before it tried to write. That drain must not excuse the next
  // status request from its own.
  EXPECT_GT(after_failed, before);
  ASSERT_EQ(HidSmbus_GetTransferStatusResponse(dev, &s0, &s1, &retries, &bytes_read), HID_SMBUS_SUCCESS);
  EXPECT_EQ(s0, 2);
}

TEST_F(HidSmbusTest, WriteRequestSendsReport14) {
  HID_SMBUS_DEVICE dev = open_first();
  const uint8_t word[] = {0x00, 0x54, 0x00};
  ASSERT_EQ(HidSmbus_WriteRequest(dev, 0x16, word, 3), HID_SMBUS_SUCCESS);
  // Address, the length 03, then the data bytes as given, with no padding to 64 in an output
  // report.
  EXPECT_EQ(sent(), (std::vector<Sent>{{'W', {0x14, 0x16, 0x03, 0x00, 0x54, 0x00}}}));
}

TEST_F(HidSmbusTest, ResponsesAreAwaitedAtMostTheResponseTimeout) {
  HID_SMBUS_DEVICE dev = open_first();
  uint8_t s0 = 0, s1 = 0, buf[64], n = 0;
  uint16_t retries = 0, bytes_read = 0;
  EXPECT_EQ(HidSmbus_GetReadResponse(dev, &s0, buf, 64, &n), HID_SMBUS_READ_TIMED_OUT);
  EXPECT_EQ(HidSmbus_GetTransferStatusResponse(dev, &s0, &s1, &retries, &bytes_read), HID_SMBUS_READ_TIMED_OUT);
  // Each call makes a single read with the full time-out and does not ask again after it.
  EXPECT_EQ(fake.read_timeouts, (std::vector<int>{HID_SMBUS_RESPONSE_TIMEOUT_MS, HID_SMBUS_RESPONSE_TIMEOUT_MS}));

  // Reports that are not the one awaited use up the same time budget.
  fake.read_timeouts.clear();
  fake.ms_per_report = 150;
  // A status report is not what GetReadResponse waits for. It is taken, 150 ms have gone by, and
  // the next read gets what is left of the budget, not a fresh one.
  fake.input = {status_report(2, 0, 0, 0)};
  EXPECT_EQ(HidSmbus_GetReadResponse(dev, &s0, buf, 64, &n), HID_SMBUS_READ_TIMED_OUT);
  EXPECT_EQ(fake.read_timeouts, (std::vector<int>{HID_SMBUS_RESPONSE_TIMEOUT_MS - 150}));

  fake.read_timeouts.clear();
  // One foreign report now uses up the whole budget. The remaining time is held at 0 and does not
  // turn negative, which many read functions take to mean waiting without end.
  fake.ms_per_report = 250;
  fake.input = {data_report(2, {0x01})};
  EXPECT_EQ(HidSmbus_GetTransferStatusResponse(dev, &s0, &s1, &retries, &bytes_read), HID_SMBUS_READ_TIMED_OUT);
  EXPECT_EQ(fake.read_timeouts, (std::vector<int>{0}));
}

TEST_F(HidSmbusTest, FailedReadYieldsNoDataAndTimesOut) {
  // A NACKed read: status says error, force send finds nothing buffered.
  HID_SMBUS_DEVICE dev = open_first();
  fake.replies[0x15] = {{status_report(3, 0, 0, 0)}};
  const uint8_t cmd[16] = {0x3C};
  ASSERT_EQ(HidSmbus_AddressReadRequest(dev, 0x16, 2, 1, cmd), HID_SMBUS_SUCCESS);
  ASSERT_EQ(HidSmbus_TransferStatusRequest(dev), HID_SMBUS_SUCCESS);
  // Starts at 9, since the s1 expected for a NACK is 0 here.
  uint8_t s0 = 0, s1 = 9, buf[64], n = 0;
  uint16_t retries = 0, bytes_read = 0;
  ASSERT_EQ(HidSmbus_GetTransferStatusResponse(dev, &s0, &s1, &retries, &bytes_read), HID_SMBUS_SUCCESS);
  EXPECT_EQ(s0, HID_SMBUS_S0_ERROR);
  EXPECT_EQ(s1, HID_SMBUS_S1_ERROR_TIMEOUT_NACK);
  // Sending the force request succeeds, but no reply is scripted for 0x12, so the failure shows in
  // the read that follows.
  ASSERT_EQ(HidSmbus_ForceReadResponse(dev, 2), HID_SMBUS_SUCCESS);
  EXPECT_EQ(HidSmbus_GetReadResponse(dev, &s0, buf, 64, &n), HID_SMBUS_READ_TIMED_OUT);
}

TEST_F(HidSmbusTest, BrokenDataReportIsAReadError) {
  HID_SMBUS_DEVICE dev = open_first();
  Bytes broken = data_report(2, {});
  // The count is checked against the 61 bytes that fit behind the three header bytes. Trusting it
  // would mean copying past the end of the 64-byte report.
  broken[2] = 62;  // more than one report can carry
  fake.input = {broken};
  uint8_t s0 = 0, buf[64], n = 0;
  EXPECT_EQ(HidSmbus_GetReadResponse(dev, &s0, buf, 64, &n), HID_SMBUS_READ_ERROR);
}

TEST_F(HidSmbusTest, VanishedDeviceGivesIoFailedOnEveryCall) {
  HID_SMBUS_DEVICE dev = open_first();
  // The answer is scripted all the same, so the failure of GetPartNumber comes from the vanished
  // device and not from an unknown report ID.
  fake.features[0x05] = {0x05, 0x0C, 0x02};
  fake.gone = true;
  const uint8_t cmd[16] = {0x0D};
  uint8_t b0 = 0, b1 = 0, buf[64] = {1};
  uint16_t w0 = 0, w1 = 0;
  uint32_t rate = 0;
  int i0 = 0, i1 = 0;
  struct Case {
    const char* call;
    HID_SMBUS_STATUS status;
  };
  // The calls run while the table is being filled; a braced list is evaluated from left to right,
  // so they happen in the order shown.
  const Case cases[] = {
      {"GetPartNumber", HidSmbus_GetPartNumber(dev, &b0, &b1)},
      {"SetSmbusConfig", HidSmbus_SetSmbusConfig(dev, 70000, 0x02, 0, 100, 100, 0, 1)},
      {"GetSmbusConfig", HidSmbus_GetSmbusConfig(dev, &rate, &b0, &i0, &w0, &w1, &i1, &w0)},
      {"SetGpioConfig", HidSmbus_SetGpioConfig(dev, 0x08, 0x08, 0x06, 0x00)},
      {"AddressReadRequest", HidSmbus_AddressReadRequest(dev, 0x16, 2, 1, cmd)},
      {"ForceReadResponse", HidSmbus_ForceReadResponse(dev, 2)},
      {"GetReadResponse", HidSmbus_GetReadResponse(dev, &b0, buf, 64, &b1)},
      {"WriteRequest", HidSmbus_WriteRequest(dev, 0x16, buf, 1)},
      {"TransferStatusRequest", HidSmbus_TransferStatusRequest(dev)},
      {"GetTransferStatusResponse", HidSmbus_GetTransferStatusResponse(dev, &b0, &b1, &w0, &w1)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.status, HID_SMBUS_DEVICE_IO_FAILED) << c.call;
  // Closing still works, since it has to release the handle whatever state the device is in.
  EXPECT_EQ(HidSmbus_Close(dev), HID_SMBUS_SUCCESS);
}

TEST_F(HidSmbusTest, BadArgumentsAreRefusedAndSendNothing) {
  HID_SMBUS_DEVICE dev = open_first();
  // A report left waiting on purpose: a request that drained before it checked its arguments would
  // remove it.
  fake.input = {data_report(2, {0x01})};
  const uint8_t cmd[16] = {0x0D};
  uint8_t long_data[64] = {};
  uint8_t s0 = 0, s1 = 0, buf[64], n = 0;
  uint16_t w0 = 0;
  struct Case {
    const char* what;
    HID_SMBUS_STATUS status;
    HID_SMBUS_STATUS expected;
  };
  // The lengths lie at the edges: 0 and 513 for a read, 0 and 17 for the target, 0 and 62 for a
  // write. The response buffer of 60 is refused although nothing was read yet, because a report
  // may carry 61 bytes.
  const Case cases[] = {
      {"read, odd address", HidSmbus_AddressReadRequest(dev, 0x17, 2, 1, cmd), HID_SMBUS_INVALID_PARAMETER},
      {"read, no target", HidSmbus_AddressReadRequest(dev, 0x16, 2, 1, nullptr), HID_SMBUS_INVALID_PARAMETER},
      {"read 0 bytes", HidSmbus_AddressReadRequest(dev, 0x16, 0, 1, cmd), HID_SMBUS_INVALID_REQUEST_LENGTH},
      {"read 513 bytes", HidSmbus_AddressReadRequest(dev, 0x16, 513, 1, cmd), HID_SMBUS_INVALID_REQUEST_LENGTH},
      {"target 0 bytes", HidSmbus_AddressReadRequest(dev, 0x16, 2, 0, cmd), HID_SMBUS_INVALID_REQUEST_LENGTH},
      {"target 17 bytes", HidSmbus_AddressReadRequest(dev, 0x16, 2, 17, cmd), HID_SMBUS_INVALID_REQUEST_LENGTH},
      {"force 0 bytes", HidSmbus_ForceReadResponse(dev, 0), HID_SMBUS_INVALID_REQUEST_LENGTH},
      {"force 513 bytes", HidSmbus_ForceReadResponse(dev, 513), HID_SMBUS_INVALID_REQUEST_LENGTH},
      {"write, odd address", HidSmbus_WriteRequest(dev, 0x17, cmd, 1), HID_SMBUS_INVALID_PARAMETER},
      {"write, no data", HidSmbus_WriteRequest(dev, 0x16, nullptr, 1), HID_SMBUS_INVALID_PARAMETER},
      {"write 0 bytes", HidSmbus_WriteRequest(dev, 0x16, long_data, 0), HID_SMBUS_INVALID_REQUEST_LENGTH},
      {"write 62 bytes", HidSmbus_WriteRequest(dev, 0x16, long_data, 62), HID_SMBUS_INVALID_REQUEST_LENGTH},
      {"response, no status", HidSmbus_GetReadResponse(dev, nullptr, buf, 64, &n), HID_SMBUS_INVALID_PARAMETER},
      {"response, no buffer", HidSmbus_GetReadResponse(dev, &s0, nullptr, 64, &n), HID_SMBUS_INVALID_PARAMETER},
      {"response, no count", HidSmbus_GetReadResponse(dev, &s0, buf, 64, nullptr), HID_SMBUS_INVALID_PARAMETER},
      {"response, 60-byte buffer", HidSmbus_GetReadResponse(dev, &s0, buf, 60, &n),
       HID_SMBUS_INVALID_REQUEST_LENGTH},
      {"status, no retries", HidSmbus_GetTransferStatusResponse(dev, &s0, &s1, nullptr, &w0),
       HID_SMBUS_INVALID_PARAMETER},
  };
  for (const Case& c : cases) EXPECT_EQ(c.status, c.expected) << c.what;
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(fake.input.size(), 1u) << "a refused call does not touch the input reports";
}

// --- Injected faults ----------------------------------------------------------------

TEST(FaultTable, NamesRoundTrip) {
  // Goes through the enumerators as numbers, so they have to run from 0 to the count without a gap
  // and each needs a name of its own.
  for (int i = 0; i < zl::kHidSmbusCallCount; ++i)
    EXPECT_EQ(zl::hidsmbus_call_by_name(zl::hidsmbus_call_name(static_cast<zl::HidSmbusCall>(i))), i);
  EXPECT_STREQ(zl::hidsmbus_call_name(zl::kWriteRequest), "HidSmbus_WriteRequest");
  EXPECT_STREQ(zl::hidsmbus_call_name(zl::kGetTransferStatusResponse), "HidSmbus_GetTransferStatusResponse");
  EXPECT_EQ(zl::hidsmbus_call_by_name("HidSmbus_Frobnicate"), -1);
  // The name has to be complete, prefix included, as it is written in a scenario's fail line.
  EXPECT_EQ(zl::hidsmbus_call_by_name("WriteRequest"), -1);
  EXPECT_EQ(zl::hidsmbus_call_by_name(nullptr), -1);
}

TEST(FaultTable, AfterAndTimes) {
  zl::faults_clear();
  // The last two arguments are how many calls pass first and how many then fail: after 2, times 1
  // gives 0, 0, 0x04, 0, 0.
  ASSERT_TRUE(zl::faults_add(zl::kWriteRequest, 0x04, 2, 1));
  // A times of 0 sets no limit: after the first call the rule goes on failing until the table is
  // cleared.
  ASSERT_TRUE(zl::faults_add(zl::kGetReadResponse, 0x12, 1, 0));
  std::vector<int> writes, reads;
  for (int i = 0; i < 5; ++i) {
    writes.push_back(zl::faults_check(zl::kWriteRequest));
    reads.push_back(zl::faults_check(zl::kGetReadResponse));
  }
  EXPECT_EQ(writes, (std::vector<int>{0, 0, 0x04, 0, 0}));
  EXPECT_EQ(reads, (std::vector<int>{0, 0x12, 0x12, 0x12, 0x12}));
  // Rules count and act per call, so the ten checks above have no effect on kOpen.
  EXPECT_EQ(zl::faults_check(zl::kOpen), 0);
  zl::faults_clear();
  EXPECT_EQ(zl::faults_check(zl::kGetReadResponse), 0);
}

TEST(FaultTable, TableIsBounded) {
  zl::faults_clear();
  for (int i = 0; i < zl::kMaxFaultRules; ++i) EXPECT_TRUE(zl::faults_add(zl::kOpen, 0x01, 1000, 1));
  EXPECT_FALSE(zl::faults_add(zl::kOpen, 0x01, 0, 1));
  zl::faults_clear();
  // The table was just cleared, so this refusal is due to the call number, one past the last, and
  // not to lack of room.
  EXPECT_FALSE(zl::faults_add(static_cast<zl::HidSmbusCall>(zl::kHidSmbusCallCount), 0x01, 0, 1));
  EXPECT_FALSE(zl::faults_add(zl::kOpen, 0, 0, 1)) << "a rule must inject a failure";
}

TEST_F(HidSmbusTest, InjectedFailureDoesNothing) {
  HID_SMBUS_DEVICE dev = open_first();
  ASSERT_TRUE(zl::faults_add(zl::kWriteRequest, 0x04, 1, 1));
  const uint8_t word[] = {0x00, 0x54, 0x00};
  EXPECT_EQ(HidSmbus_WriteRequest(dev, 0x16, word, 3), HID_SMBUS_SUCCESS);
  // The status is the rule's 0x04, handed back as it is, though the arguments are the same valid
  // ones as in the calls around it.
  EXPECT_EQ(HidSmbus_WriteRequest(dev, 0x16, word, 3), HID_SMBUS_INVALID_PARAMETER);
  EXPECT_EQ(HidSmbus_WriteRequest(dev, 0x16, word, 3), HID_SMBUS_SUCCESS);
  EXPECT_EQ(sent().size(), 2u) << "the failed write sent nothing";

  // The injected status comes first, even before the handle is looked at.
  ASSERT_TRUE(zl::faults_add(zl::kClose, 0x14, 0, 0));
  // Without the rule a null handle would give HID_SMBUS_INVALID_DEVICE_OBJECT.
  EXPECT_EQ(HidSmbus_Close(nullptr), HID_SMBUS_DEVICE_IO_FAILED);
  EXPECT_EQ(HidSmbus_Close(dev), HID_SMBUS_DEVICE_IO_FAILED);
  // The failed Close did not reach the transport, so the device is still open.
  EXPECT_EQ(fake.closes, 0);
  ASSERT_TRUE(zl::faults_add(zl::kGetNumDevices, 0x15, 0, 1));
  uint32_t count = 77;
  EXPECT_EQ(HidSmbus_GetNumDevices(&count, 0, 0), HID_SMBUS_DEVICE_ACCESS_ERROR);
  // An injected failure returns before the output is written, so the caller's variable keeps its
  // 77.
  EXPECT_EQ(count, 77u);
}

// --- Trace --------------------------------------------------------------------------

class HidSmbusTraceTest : public HidSmbusTest {
 protected:
  void SetUp() override {
    // This override replaces the base SetUp, so the fake transport and clock have to be set up by
    // hand before the trace is opened.
    HidSmbusTest::SetUp();
    // ctest runs tests in parallel processes: one file per test and process.
    path_ = ::testing::TempDir() + "hidsmbus_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
            std::to_string(getpid()) + ".trace";
    // A process number can come round again, so a file from an earlier run may still bear this
    // name.
    std::remove(path_.c_str());
    ASSERT_TRUE(zl::trace_open(path_.c_str()));
  }
  void TearDown() override {
    zl::trace_close();  // before its file goes: an open file stays on Windows
    std::remove(path_.c_str());
  }
  // Trace lines without their time stamps.
  std::vector<std::string> lines() {
    // Closed first, so that the file is complete before it is read. Calls made after this are not
    // traced, which is why a test asks for the lines once, at its end.
    zl::trace_close();
    std::ifstream in(path_);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) {
      size_t cut = line.find("] ");
      // A line without a stamp is kept whole and so shows up in the comparison.
      out.push_back(cut == std::string::npos ? line : line.substr(cut + 2));
    }
    return out;
  }
  std::string path_;
};

TEST_F(HidSmbusTraceTest, OneLinePerCall) {
  fake.features[0x05] = {0x05, 0x0C, 0x02};
  fake.features[0x06] = {0x06, 0x00, 0x01, 0x11, 0x70, 0x02, 0x00, 0x00, 0x64, 0x00, 0x64, 0x00, 0x00, 0x01};
  fake.replies[0x15] = {{status_report(2, 5, 0, 2)}};
  // One data report for two reads: the second GetReadResponse below finds nothing and gives the
  // line with the time-out status 0x12.
  fake.replies[0x12] = {{data_report(2, {0x55, 0x00})}};
  uint32_t count = 0, rate = 0;
  HID_SMBUS_DEVICE dev = nullptr;
  uint8_t part = 0, version = 0, address = 0, s0 = 0, s1 = 0, buf[64], n = 0;
  uint16_t vid = 0, pid = 0, release = 0, wt = 0, rt = 0, retries = 0, bytes_read = 0;
  int autoread = 0, scl = 0;
  const uint8_t cmd[16] = {0x0D};
  const uint8_t word[] = {0x00, 0x54, 0x00};

  // The statuses are not checked one by one, since each stands in its trace line.
  HidSmbus_GetNumDevices(&count, 0, 0);
  HidSmbus_Open(&dev, 0, 0, 0);
  HidSmbus_GetPartNumber(dev, &part, &version);
  HidSmbus_SetSmbusConfig(dev, 70000, 0x02, 0, 100, 100, 0, 1);
  HidSmbus_SetGpioConfig(dev, 0x08, 0x08, 0x06, 0x00);
  HidSmbus_GetOpenedAttributes(dev, &vid, &pid, &release);
  HidSmbus_GetSmbusConfig(dev, &rate, &address, &autoread, &wt, &rt, &scl, &retries);
  HidSmbus_WriteRequest(dev, 0x16, word, 3);
  HidSmbus_AddressReadRequest(dev, 0x16, 2, 1, cmd);
  HidSmbus_TransferStatusRequest(dev);
  HidSmbus_GetTransferStatusResponse(dev, &s0, &s1, &retries, &bytes_read);
  HidSmbus_ForceReadResponse(dev, 2);
  HidSmbus_GetReadResponse(dev, &s0, buf, 64, &n);
  HidSmbus_GetReadResponse(dev, &s0, buf, 64, &n);
  HidSmbus_Close(dev);

  // What a call is given stands before the arrow, what it returns after it. A failed call has no
  // results to show, as the second GetReadResponse has just its status.
  const std::vector<std::string> expected = {
      "HidSmbus_GetNumDevices vid=0x0000 pid=0x0000 -> 0x00 count=1",
      "HidSmbus_Open index=0 -> 0x00",
      "HidSmbus_GetPartNumber -> 0x00 part=0x0C version=2",
      "HidSmbus_SetSmbusConfig bitRate=70000 address=0x02 autoReadRespond=0 writeTimeout=100 readTimeout=100 "
      "sclLowTimeout=0 retries=1 -> 0x00",
      "HidSmbus_SetGpioConfig direction=0x08 mode=0x08 special=0x06 clkDiv=0x00 -> 0x00",
      "HidSmbus_GetOpenedAttributes -> 0x00 vid=0x10C4 pid=0xEA90 release=0x0100",
      "HidSmbus_GetSmbusConfig -> 0x00 bitRate=70000 address=0x02 autoReadRespond=0 writeTimeout=100 "
      "readTimeout=100 sclLowTimeout=0 retries=1",
      "HidSmbus_WriteRequest addr=0x16 data=00 54 00 -> 0x00",
      "HidSmbus_AddressReadRequest addr=0x16 len=2 cmd=0D -> 0x00",
      "HidSmbus_TransferStatusRequest -> 0x00",
      "HidSmbus_GetTransferStatusResponse -> 0x00 s0=2 s1=5 retries=0 bytesRead=2",
      "HidSmbus_ForceReadResponse len=2 -> 0x00",
      "HidSmbus_GetReadResponse -> 0x00 s0=2 data=55 00",
      "HidSmbus_GetReadResponse -> 0x12",
      "HidSmbus_Close -> 0x00",
  };
  EXPECT_EQ(lines(), expected);
}

TEST_F(HidSmbusTraceTest, FailedCallsAreTracedWithTheirStatus) {
  ASSERT_TRUE(zl::faults_add(zl::kWriteRequest, 0x04, 0, 1));
  const uint8_t word[] = {0x44, 0x02, 0x54, 0x00};
  HidSmbus_WriteRequest(nullptr, 0x16, word, 4);
  // The rule is used up, so this call gets as far as the null handle and returns 0x03 in place of
  // the injected 0x04. The data are traced in both cases.
  HidSmbus_WriteRequest(nullptr, 0x16, word, 4);
  uint8_t part = 0, version = 0;
  HidSmbus_GetPartNumber(nullptr, &part, &version);
  const std::vector<std::string> expected = {
      "HidSmbus_WriteRequest addr=0x16 data=44 02 54 00 -> 0x04",
      "HidSmbus_WriteRequest addr=0x16 data=44 02 54 00 -> 0x03",
      "HidSmbus_GetPartNumber -> 0x03",
  };
  EXPECT_EQ(lines(), expected);
}

// --- The hidapi transport on this machine ---------------------------------------------

#ifndef _WIN32  // the Windows HID transport's counterpart is in tests/windows/
TEST(HidapiTransport, IsTheDefaultAndFindsNoBridgeHere) {
  // Null selects the default transport again, whatever an earlier test had set.
  zl::hid_set_transport(nullptr);
  ASSERT_EQ(zl::hid_transport(), &zl::kHidapiTransport);
  zl::HidDeviceInfo list[4];
  const int present = zl::kHidapiTransport.enumerate(nullptr, CP2112_DEFAULT_VID, CP2112_DEFAULT_PID, list, 4);
  // With a bridge attached the expectations below would not hold, and the test would open real
  // hardware.
  if (present > 0) GTEST_SKIP() << "a CP2112 is plugged in";
  uint32_t count = 5;
  // Enumeration itself may fail on a machine without USB access. That is an I/O failure and not an
  // empty list, but the count is set to 0 in both cases.
  EXPECT_EQ(HidSmbus_GetNumDevices(&count, 0, 0), present < 0 ? HID_SMBUS_DEVICE_IO_FAILED : HID_SMBUS_SUCCESS);
  EXPECT_EQ(count, 0u);
  HID_SMBUS_DEVICE dev = nullptr;
  EXPECT_EQ(HidSmbus_Open(&dev, 0, 0, 0), HID_SMBUS_DEVICE_NOT_FOUND);
  EXPECT_EQ(zl::kHidapiTransport.open(nullptr, "/nonexistent/hidraw"), nullptr);
  // The system's words, without hidapi's repetition of the path; not a
  // refusal of access.
  bool refused = true;
  const char* why = zl::kHidapiTransport.open_error(nullptr, &refused);
  ASSERT_NE(why, nullptr);
  // The text has to equal the system's message exactly, so a path or prefix around it would fail
  // the test.
  EXPECT_STREQ(why, std::strerror(ENOENT));
  EXPECT_FALSE(refused);
}

// A named pipe stands in for a hidraw node: opened as the transport opens
// a node (non-blocking, read and write), a 64-byte write is read whole.
// A read with a time-out gives way before it reads, then polls; a read
// without one (a drain) reads at once. Each way, a report waiting is
// taken, and none waiting is no report.
TEST(HidapiTransport, ReadsAReportWaitingOrComingAndNoneWithout) {
  // A writable array, because mkdtemp replaces the X characters in place with the name it chose.
  char dir[] = "/tmp/zellora-fifo-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string node = std::string(dir) + "/hidraw";
  ASSERT_EQ(mkfifo(node.c_str(), 0600), 0);
  // One handle serves both ends: what is written to the pipe comes back from a read on the same
  // handle.
  void* dev = zl::kHidapiTransport.open(nullptr, node.c_str());
  ASSERT_NE(dev, nullptr);
  uint8_t report[64] = {0x16, 0x02, 0x05};
  struct Case {
    int timeout_ms;
    bool waiting;
    int expected;
  };
  // Time-out 0 and 30, each without and with a report waiting. A waiting report is read whole,
  // which leaves the pipe empty for the next case.
  for (const Case c : {Case{0, false, 0}, Case{0, true, 64}, Case{30, false, 0}, Case{30, true, 64}}) {
    SCOPED_TRACE("time-out " + std::to_string(c.timeout_ms) + (c.waiting ? ", a report waiting" : ", none"));
    if (c.waiting) {
      ASSERT_EQ(zl::kHidapiTransport.write(dev, report, sizeof report), 64);
    }
    uint8_t got[64] = {};
    EXPECT_EQ(zl::kHidapiTransport.read(dev, got, sizeof got, c.timeout_ms), c.expected);
    if (c.expected > 0) {
      EXPECT_EQ(std::memcmp(got, report, sizeof report), 0);
    }
  }
  // A report that comes while the read waits (the poll's way).
  std::thread late([&] {
    // Long enough for the read below to be waiting already. This delay is real time, as the pipe
    // knows nothing of the virtual clock.
    usleep(50 * 1000);
    zl::kHidapiTransport.write(dev, report, sizeof report);
  });
  uint8_t got[64] = {};
  // The 5 seconds are a limit for slow machines; the read returns when the report arrives.
  EXPECT_EQ(zl::kHidapiTransport.read(dev, got, sizeof got, 5000), 64);
  // Joined before the close, so that the thread cannot write to a handle that is already gone.
  late.join();
  EXPECT_EQ(got[0], 0x16);
  zl::kHidapiTransport.close(dev);
  // The pipe goes first, since rmdir removes only an empty directory.
  unlink(node.c_str());
  rmdir(dir);
}
#endif

}  // namespace

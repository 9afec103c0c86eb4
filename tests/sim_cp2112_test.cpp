// The virtual CP2112 driven through its HID transport, report by report,
// with the byte layouts of the chip; and the simulated gauge behind it.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "sim/gauge.h"
#include "sim/scenario.h"
#include "sim/virtual_cp2112.h"

namespace zl {
namespace {

using Bytes = std::vector<uint8_t>;

// A 64-byte input report: the given leading bytes, zeros after.
Bytes report(std::initializer_list<uint8_t> head) {
  Bytes r(head);
  r.resize(64, 0);
  return r;
}

class VirtualCp2112 : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_use_virtual(true);
    clock_reset();
  }

  // Parses the scenario, puts it on the bus and opens bridge `index`.
  void start(const std::string& text, int index = 0) {
    scenario_reset(*scn_);
    char err[256];
    ASSERT_TRUE(parse_scenario_text("test", text.c_str(), *scn_, err, sizeof err)) << err;
    virtual_cp2112_setup(*bridges_, scn_.get());
    t_ = virtual_cp2112_transport(*bridges_);
    dev_ = open_index(index);
    ASSERT_NE(dev_, nullptr);
  }

  void* open_index(int index) {
    HidDeviceInfo info[kMaxBridges];
    int n = t_.enumerate(t_.self, 0, 0, info, kMaxBridges);
    if (index >= n) return nullptr;
    return t_.open(t_.self, info[index].path);
  }

  int out(std::initializer_list<uint8_t> bytes) {
    Bytes b(bytes);
    return t_.write(dev_, b.data(), b.size());
  }

  // The next input report, or an empty vector when none came in 200 ms.
  Bytes in() {
    uint8_t buf[64];
    int n = t_.read(dev_, buf, sizeof buf, 200);
    if (n <= 0) return {};
    return Bytes(buf, buf + n);
  }

  Bytes feature(uint8_t id, size_t size = 64) {
    Bytes buf(size, 0);
    buf[0] = id;
    int n = t_.get_feature(dev_, buf.data(), buf.size());
    if (n < 0) return {};
    buf.resize(static_cast<size_t>(n));
    return buf;
  }

  // Address read of `length` bytes after `command` at the gauge (0x16).
  int address_read(uint8_t command, uint16_t length) {
    return out({0x11, 0x16, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length & 0xFF), 0x01, command});
  }
  int force_send(uint16_t length) {
    return out({0x12, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length & 0xFF)});
  }
  int status_request() { return out({0x15, 0x01}); }
  void auto_send(bool on) {
    uint8_t cfg[14] = {0x06, 0x00, 0x01, 0x11, 0x70, 0x02, static_cast<uint8_t>(on), 0, 100, 0, 100, 0, 0, 1};
    ASSERT_EQ(t_.send_feature(dev_, cfg, sizeof cfg), 14);
  }

  // The data bytes of the 0x13 reports now queued, checking their layout.
  Bytes collect(uint8_t status = 0x02) {
    Bytes data;
    for (Bytes r = in(); !r.empty(); r = in()) {
      EXPECT_EQ(r[0], 0x13);
      EXPECT_EQ(r[1], status);
      EXPECT_LE(r[2], 61);
      data.insert(data.end(), r.begin() + 3, r.begin() + 3 + r[2]);
    }
    return data;
  }

  std::unique_ptr<VirtualBridges> bridges_ = std::make_unique<VirtualBridges>();
  HidTransport t_{};
  std::unique_ptr<Scenario> scn_ = std::make_unique<Scenario>();
  void* dev_ = nullptr;
};

// ---- identity, enumeration, feature reports ----

TEST_F(VirtualCp2112, IdentityOfTheDefaultBridge) {
  start("");
  HidDeviceInfo info[4];
  ASSERT_EQ(t_.enumerate(t_.self, 0x10C4, 0xEA90, info, 4), 1);
  EXPECT_EQ(info[0].vid, 0x10C4);
  EXPECT_EQ(info[0].pid, 0xEA90);
  EXPECT_EQ(info[0].release, 0x0100);
  EXPECT_EQ(t_.enumerate(t_.self, 0x10C4, 0, info, 4), 1);
  EXPECT_EQ(t_.enumerate(t_.self, 0x10C4, 0xEA91, info, 4), 0);
  EXPECT_EQ(t_.enumerate(t_.self, 0x1234, 0, info, 4), 0);
  EXPECT_EQ(feature(0x05), (Bytes{0x05, 0x0C, 0x02}));
}

TEST_F(VirtualCp2112, BridgePartsGiveSeveralDevicesInOrder) {
  start("bridge parts 0x0D 0x0C 0x22");
  HidDeviceInfo info[2];
  EXPECT_EQ(t_.enumerate(t_.self, 0, 0, info, 2), 3);  // more than fit: all counted
  const uint8_t parts[] = {0x0D, 0x0C, 0x22};
  for (int i = 0; i < 3; ++i) {
    dev_ = open_index(i);
    ASSERT_NE(dev_, nullptr) << i;
    EXPECT_EQ(feature(0x05), (Bytes{0x05, parts[i], 0x02})) << i;
  }
}

TEST_F(VirtualCp2112, BridgeAbsentFindsNothing) {
  scenario_reset(*scn_);
  char err[128];
  ASSERT_TRUE(parse_scenario_text("test", "bridge absent", *scn_, err, sizeof err));
  virtual_cp2112_setup(*bridges_, scn_.get());
    t_ = virtual_cp2112_transport(*bridges_);
  HidDeviceInfo info[1];
  EXPECT_EQ(t_.enumerate(t_.self, 0, 0, info, 1), 0);
  EXPECT_EQ(t_.open(t_.self, "virtual-cp2112:0"), nullptr);
}

TEST_F(VirtualCp2112, SmbusConfigurationStartsAtChipDefaultsAndReadsBack) {
  start("");
  // 100 kHz, own address 0x02, everything else off.
  EXPECT_EQ(feature(0x06), (Bytes{0x06, 0x00, 0x01, 0x86, 0xA0, 0x02, 0, 0, 0, 0, 0, 0, 0, 0}));
  const uint8_t cfg[14] = {0x06, 0x00, 0x01, 0x11, 0x70, 0x02, 0x01, 0x00, 0x64, 0x00, 0x64, 0x00, 0x00, 0x01};
  ASSERT_EQ(t_.send_feature(dev_, cfg, sizeof cfg), 14);
  EXPECT_EQ(feature(0x06), Bytes(cfg, cfg + 14));
  // A clock of 0 leaves the clock as it was.
  const uint8_t keep[14] = {0x06, 0, 0, 0, 0, 0x04, 0x00, 0x00, 0x0A, 0x00, 0x0B, 0x01, 0x00, 0x02};
  ASSERT_EQ(t_.send_feature(dev_, keep, sizeof keep), 14);
  EXPECT_EQ(feature(0x06), (Bytes{0x06, 0x00, 0x01, 0x11, 0x70, 0x04, 0x00, 0x00, 0x0A, 0x00, 0x0B, 0x01, 0x00, 0x02}));
  EXPECT_EQ(t_.send_feature(dev_, cfg, 13), -1);  // short report refused
}

TEST_F(VirtualCp2112, GpioConfigurationReadsBack) {
  start("");
  EXPECT_EQ(feature(0x02), (Bytes{0x02, 0, 0, 0, 0}));
  const uint8_t gpio[5] = {0x02, 0x08, 0x08, 0x06, 0x00};
  ASSERT_EQ(t_.send_feature(dev_, gpio, sizeof gpio), 5);
  EXPECT_EQ(feature(0x02), Bytes(gpio, gpio + 5));
  EXPECT_EQ(feature(0x02, 3), (Bytes{0x02, 0x08, 0x08}));  // a short buffer gets the first bytes
}

// The customisation reports, read-only: a chip whose every field is
// programmed and locked (lock byte 0), bus-powered at 100 mA, 10C4:EA90
// release 1.0, its strings as USB string descriptors (length, 0x03, UTF-16LE).
TEST_F(VirtualCp2112, CustomisationReportsAreReadOnly) {
  start("bridge parts 0x0C 0x0C");
  EXPECT_EQ(feature(0x20), (Bytes{0x20, 0x00}));
  EXPECT_EQ(feature(0x21), (Bytes{0x21, 0xC4, 0x10, 0x90, 0xEA, 50, 0x00, 0x01, 0x00, 0x00}));
  auto string_report = [](uint8_t id, const char* text) {
    Bytes r(64, 0);
    r[0] = id;
    r[1] = static_cast<uint8_t>(2 + 2 * std::strlen(text));
    r[2] = 0x03;
    for (size_t i = 0; text[i]; ++i) r[3 + 2 * i] = static_cast<uint8_t>(text[i]);
    return r;
  };
  EXPECT_EQ(feature(0x22), string_report(0x22, "Zellora"));
  EXPECT_EQ(feature(0x23), string_report(0x23, "Zellora virtual CP2112"));
  EXPECT_EQ(feature(0x24), string_report(0x24, "SIM0001"));
  dev_ = open_index(1);
  ASSERT_NE(dev_, nullptr);
  EXPECT_EQ(feature(0x24), string_report(0x24, "SIM0002"));
  EXPECT_EQ(feature(0x21, 5), (Bytes{0x21, 0xC4, 0x10, 0x90, 0xEA}));  // a short buffer gets the first bytes
  // Nothing can be programmed: every set is refused and changes nothing.
  const Bytes sets[] = {{0x20, 0xFF},
                        {0x21, 0x34, 0x12, 0x78, 0x56, 100, 0x01, 0x02, 0x00, 0xFF},
                        string_report(0x22, "X"), string_report(0x23, "X"), string_report(0x24, "X")};
  for (const Bytes& r : sets) EXPECT_EQ(t_.send_feature(dev_, r.data(), r.size()), -1) << int{r[0]};
  EXPECT_EQ(feature(0x20), (Bytes{0x20, 0x00}));
  EXPECT_EQ(feature(0x23), string_report(0x23, "Zellora virtual CP2112"));
}

TEST_F(VirtualCp2112, UnknownReportsAreRefused) {
  start("");
  EXPECT_TRUE(feature(0x07).empty());
  EXPECT_TRUE(feature(0x25).empty());
  const uint8_t bad[2] = {0x30, 0x01};
  EXPECT_EQ(t_.send_feature(dev_, bad, 2), -1);
  EXPECT_EQ(t_.write(dev_, bad, 2), -1);
}

// ---- reads ----

TEST_F(VirtualCp2112, WordReadWithForceSend) {
  start("word 0x0D 0x1234");
  ASSERT_EQ(address_read(0x0D, 2), 6);
  ASSERT_EQ(status_request(), 2);
  EXPECT_EQ(in(), report({0x16, 0x02, 0x05, 0x00, 0x00, 0x00, 0x02}));
  EXPECT_TRUE(in().empty());  // no data before the host forces it
  ASSERT_EQ(force_send(2), 3);
  EXPECT_EQ(in(), report({0x13, 0x02, 0x02, 0x34, 0x12}));
  EXPECT_TRUE(in().empty());
}

TEST_F(VirtualCp2112, CompletedStatusIsReportedOnceThenIdle) {
  start("word 0x0D 85");
  address_read(0x0D, 2);
  status_request();
  status_request();
  EXPECT_EQ(in(), report({0x16, 0x02, 0x05, 0x00, 0x00, 0x00, 0x02}));
  EXPECT_EQ(in(), report({0x16, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}));
  // The data stay until forced out.
  force_send(2);
  EXPECT_EQ(in(), report({0x13, 0x02, 0x02, 0x55, 0x00}));
}

TEST_F(VirtualCp2112, NackGivesErrorStatusAndNoData) {
  start("word 0x0D 85");
  address_read(0x3C, 2);  // no answer for 0x3C
  status_request();
  EXPECT_EQ(in(), report({0x16, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00}));
  uint64_t before = clock_now_ms();
  force_send(2);
  EXPECT_TRUE(in().empty());
  EXPECT_EQ(clock_now_ms() - before, 200u);  // the read waited its time-out on the clock
}

TEST_F(VirtualCp2112, ForceSendSplitsIntoReportsOf61) {
  std::string line = "block 0x30";
  for (int i = 0; i < 200; ++i) line += " " + std::string(1, "0123456789ABCDEF"[i / 16 % 16]) + "0123456789ABCDEF"[i % 16];
  start(line);
  address_read(0x30, 201);
  status_request();
  EXPECT_EQ(in(), report({0x16, 0x02, 0x05, 0x00, 0x00, 0x00, 201}));
  force_send(201);
  const int sizes[] = {61, 61, 61, 18};
  Bytes data;
  for (int size : sizes) {
    Bytes r = in();
    ASSERT_EQ(r.size(), 64u);
    EXPECT_EQ(r[0], 0x13);
    EXPECT_EQ(r[1], 0x02);
    EXPECT_EQ(r[2], size);
    data.insert(data.end(), r.begin() + 3, r.begin() + 3 + size);
  }
  EXPECT_TRUE(in().empty());
  ASSERT_EQ(data.size(), 201u);
  EXPECT_EQ(data[0], 200);  // the count byte first
  for (int i = 0; i < 200; ++i) EXPECT_EQ(data[1 + i], i) << i;
}

TEST_F(VirtualCp2112, ForceSendOfFewerBytesLeavesTheRestBuffered) {
  start("block 0x21 \"ABCDEFGHIJ\"");
  address_read(0x21, 11);
  force_send(4);
  EXPECT_EQ(in(), report({0x13, 0x02, 0x04, 10, 'A', 'B', 'C'}));
  force_send(100);  // more than is left: the rest
  EXPECT_EQ(in(), report({0x13, 0x02, 0x07, 'D', 'E', 'F', 'G', 'H', 'I', 'J'}));
  force_send(100);  // nothing left
  EXPECT_TRUE(in().empty());
}

TEST_F(VirtualCp2112, BlockAnswerWhateverTheLengthAsked) {
  start("block 0x20 \"SMP\"");
  struct Case {
    uint16_t length;
    Bytes data;
  };
  const Case cases[] = {
      {1, {3}},                                  // the count byte alone
      {4, {3, 'S', 'M', 'P'}},                   // count + 1
      {2, {3, 'S'}},                             // fewer: the first bytes
      {7, {3, 'S', 'M', 'P', 0xFF, 0xFF, 0xFF}}, // more: the idle bus
  };
  for (const Case& c : cases) {
    address_read(0x20, c.length);
    force_send(c.length);
    EXPECT_EQ(collect(), c.data) << c.length;
  }
}

TEST_F(VirtualCp2112, WordReadOfMoreBytesPadsWithIdleBus) {
  start("word 0x09 11800");  // 0x2E18
  address_read(0x09, 4);
  force_send(4);
  EXPECT_EQ(collect(), (Bytes{0x18, 0x2E, 0xFF, 0xFF}));
}

TEST_F(VirtualCp2112, EmptyStringIsCountZero) {
  start("block 0x22 \"\"");
  address_read(0x22, 1);
  force_send(1);
  EXPECT_EQ(collect(), (Bytes{0}));
}

TEST_F(VirtualCp2112, AutoSendQueuesDataBeforeTheStatus) {
  start("word 0x0D 0x1234\nblock 0x20 \"SMP\"");
  auto_send(true);
  address_read(0x0D, 2);
  status_request();
  EXPECT_EQ(in(), report({0x13, 0x02, 0x02, 0x34, 0x12}));
  EXPECT_EQ(in(), report({0x16, 0x02, 0x05, 0x00, 0x00, 0x00, 0x02}));
  force_send(2);  // ignored: the data went out already
  EXPECT_TRUE(in().empty());

  // A long read arrives as several reports by itself.
  address_read(0x20, 130);
  Bytes data = collect();
  ASSERT_EQ(data.size(), 130u);
  EXPECT_EQ(data[0], 3);
  EXPECT_EQ(data[3], 'P');
  EXPECT_EQ(data[129], 0xFF);
}

TEST_F(VirtualCp2112, AutoSendAfterNackSendsNoData) {
  start("word 0x0D 85");
  auto_send(true);
  address_read(0x3C, 2);
  status_request();
  EXPECT_EQ(in(), report({0x16, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00}));
  EXPECT_TRUE(in().empty());
}

TEST_F(VirtualCp2112, S0ErrorMarksTheReadResponses) {
  start("word 0x16 0x00C0\nword 0x0D 85\nblock 0x20 \"SMP\"\ns0error 0x16\ns0error 0x20");
  address_read(0x16, 2);
  status_request();
  EXPECT_EQ(in(), report({0x16, 0x02, 0x05, 0x00, 0x00, 0x00, 0x02}));
  force_send(2);
  EXPECT_EQ(in(), report({0x13, 0x03, 0x02, 0xC0, 0x00}));
  // Other commands answer normally.
  address_read(0x0D, 2);
  force_send(2);
  EXPECT_EQ(in(), report({0x13, 0x02, 0x02, 0x55, 0x00}));
  // A long read answers one error report and no more.
  address_read(0x20, 100);
  force_send(100);
  Bytes r = in();
  ASSERT_FALSE(r.empty());
  EXPECT_EQ(r[0], 0x13);
  EXPECT_EQ(r[1], 0x03);
  EXPECT_TRUE(in().empty());
}

TEST_F(VirtualCp2112, PlainReadRequestReadsTheLastCommandWritten) {
  start("word 0x0D 85");
  ASSERT_EQ(out({0x10, 0x16, 0x00, 0x02}), 4);
  status_request();
  EXPECT_EQ(in(), report({0x16, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00}));  // nothing written yet
  out({0x14, 0x16, 0x01, 0x0D});
  out({0x10, 0x16, 0x00, 0x02});
  force_send(2);
  EXPECT_EQ(in(), report({0x13, 0x02, 0x02, 0x55, 0x00}));
}

// ---- writes and sub-commands ----

TEST_F(VirtualCp2112, WriteIsAcknowledgedByAGauge) {
  start("word 0x0D 85");
  ASSERT_EQ(out({0x14, 0x16, 0x03, 0x00, 0x54, 0x00}), 6);
  status_request();
  EXPECT_EQ(in(), report({0x16, 0x02, 0x05, 0x00, 0x00, 0x00, 0x00}));
  // Nobody answers at another address.
  out({0x14, 0x18, 0x03, 0x00, 0x54, 0x00});
  status_request();
  EXPECT_EQ(in(), report({0x16, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00}));
}

TEST_F(VirtualCp2112, NoGaugeNacksEverything) {
  start("nack 0x3C");
  out({0x14, 0x16, 0x03, 0x00, 0x54, 0x00});
  status_request();
  EXPECT_EQ(in(), report({0x16, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00}));
  address_read(0x0D, 2);
  status_request();
  EXPECT_EQ(in(), report({0x16, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00}));
}

TEST_F(VirtualCp2112, SubAnswersFollowTheirSelector) {
  start(
      "word 0x00 0x0001\n"
      "block 0x23 EE\n"
      "sub 0x00 0x0054 word 0x6000\n"
      "sub 0x23 0x0054 00 03 00 00\n"
      "sub 0x2F 0x0116 0A 0B\n"
      "sub 0x44 0x0054 11 22 33\n"
      "sub 0x78 0x0052 AA BB\n");
  // Nothing written yet: the plain answers.
  address_read(0x00, 2);
  force_send(2);
  EXPECT_EQ(collect(), (Bytes{0x01, 0x00}));
  address_read(0x23, 2);
  force_send(2);
  EXPECT_EQ(collect(), (Bytes{0x01, 0xEE}));

  out({0x14, 0x16, 0x03, 0x00, 0x54, 0x00});  // Write Word 0x00 = 0x0054
  address_read(0x00, 2);
  force_send(2);
  EXPECT_EQ(collect(), (Bytes{0x00, 0x60}));
  address_read(0x23, 5);
  force_send(5);
  EXPECT_EQ(collect(), (Bytes{0x04, 0x00, 0x03, 0x00, 0x00}));
  address_read(0x2F, 3);  // no 0x2F answer for 0x0054 and no plain one: NACK
  status_request();
  EXPECT_EQ(in()[1], 0x03);

  out({0x14, 0x16, 0x03, 0x00, 0x16, 0x01});  // 0x00 = 0x0116
  address_read(0x2F, 3);
  force_send(3);
  EXPECT_EQ(collect(), (Bytes{0x02, 0x0A, 0x0B}));
  address_read(0x23, 2);  // no 0x23 sub for 0x0116: the plain block holds
  force_send(2);
  EXPECT_EQ(collect(), (Bytes{0x01, 0xEE}));

  out({0x14, 0x16, 0x04, 0x44, 0x02, 0x54, 0x00});  // Block Write 0x44 = 54 00
  address_read(0x44, 6);
  force_send(6);
  EXPECT_EQ(collect(), (Bytes{0x05, 0x54, 0x00, 0x11, 0x22, 0x33}));  // echo, then the bytes

  out({0x14, 0x16, 0x03, 0x77, 0x52, 0x00});  // Write Word 0x77 = 0x0052
  address_read(0x78, 3);
  force_send(3);
  EXPECT_EQ(collect(), (Bytes{0x02, 0xAA, 0xBB}));

  // The selectors are separate: 0x00 still holds 0x0116.
  address_read(0x00, 2);
  force_send(2);
  EXPECT_EQ(collect(), (Bytes{0x01, 0x00}));  // no word sub for 0x0116: plain word
}

TEST_F(VirtualCp2112, AbsentForNacksUntilEnoughReadsOf0x0D) {
  start("word 0x00 0x0000\nword 0x0D 85\nabsent-for 2");
  for (int attempt = 0; attempt < 2; ++attempt) {
    address_read(0x00, 2);
    status_request();
    EXPECT_EQ(in()[1], 0x03) << attempt;
    address_read(0x0D, 2);
    status_request();
    EXPECT_EQ(in()[1], 0x03) << attempt;
  }
  address_read(0x0D, 2);
  force_send(2);
  EXPECT_EQ(collect(), (Bytes{0x55, 0x00}));
}

// ---- requests the chip ignores ----

TEST_F(VirtualCp2112, OutOfRangeRequestsStartNoTransfer) {
  start("word 0x0D 85");
  const Bytes ignored[] = {
      {0x11, 0x16, 0x00, 0x00, 0x01, 0x0D},  // length 0
      {0x11, 0x16, 0x02, 0x01, 0x01, 0x0D},  // length 513
      {0x11, 0x17, 0x00, 0x02, 0x01, 0x0D},  // odd address
      {0x11, 0x16, 0x00, 0x02, 0x00, 0x0D},  // target length 0
      {0x11, 0x16, 0x00, 0x02, 0x11, 0x0D},  // target length 17
      {0x11, 0x16, 0x00, 0x02, 0x02, 0x0D},  // target longer than the report
      {0x10, 0x16, 0x00, 0x00},              // plain read of 0
      {0x14, 0x16, 0x00},                    // write of 0 bytes
      {0x14, 0x16, 0x3E},                    // write of 62 bytes
      {0x15, 0x00},                          // status request without 0x01
  };
  for (const Bytes& r : ignored) {
    EXPECT_EQ(t_.write(dev_, r.data(), r.size()), static_cast<int>(r.size()));
  }
  EXPECT_EQ(virtual_cp2112_transactions(*bridges_), 0u);
  status_request();
  EXPECT_EQ(in(), report({0x16, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}));
}

TEST_F(VirtualCp2112, CancelDropsTheTransfer) {
  start("word 0x0D 85");
  address_read(0x0D, 2);
  out({0x17, 0x01});
  force_send(2);
  EXPECT_TRUE(in().empty());
  status_request();
  EXPECT_EQ(in(), report({0x16, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}));
}

// ---- input queue, handles, unplugging ----

TEST_F(VirtualCp2112, EmptyQueueWaitsTheTimeOutOnTheClock) {
  start("");
  uint8_t buf[64];
  uint64_t before = clock_now_ms();
  EXPECT_EQ(t_.read(dev_, buf, sizeof buf, 200), 0);
  EXPECT_EQ(t_.read(dev_, buf, sizeof buf, 0), 0);
  EXPECT_EQ(clock_now_ms() - before, 200u);
}

TEST_F(VirtualCp2112, QueueIsBounded) {
  start("");
  for (int i = 0; i < 100; ++i) status_request();
  int n = 0;
  while (!in().empty()) ++n;
  EXPECT_EQ(n, 64);
}

TEST_F(VirtualCp2112, ClosedHandleFailsAndReopenStartsEmpty) {
  start("word 0x0D 85");
  status_request();
  t_.close(dev_);
  uint8_t buf[64];
  EXPECT_EQ(t_.read(dev_, buf, sizeof buf, 0), -1);
  EXPECT_EQ(status_request(), -1);
  dev_ = open_index(0);
  ASSERT_NE(dev_, nullptr);
  EXPECT_TRUE(in().empty());  // the report queued before the close is gone
}

TEST_F(VirtualCp2112, UnplugAfterNTransactions) {
  start("word 0x0D 85\nunplug-after 2");
  ASSERT_EQ(address_read(0x0D, 2), 6);
  ASSERT_EQ(out({0x14, 0x16, 0x03, 0x00, 0x54, 0x00}), 6);
  EXPECT_EQ(virtual_cp2112_transactions(*bridges_), 2u);
  status_request();  // the second transaction still reports
  EXPECT_EQ(in(), report({0x16, 0x02, 0x05, 0x00, 0x00, 0x00, 0x00}));
  EXPECT_EQ(address_read(0x0D, 2), -1);  // the third: the bridge is gone
  EXPECT_EQ(status_request(), -1);
  uint8_t buf[64];
  EXPECT_EQ(t_.read(dev_, buf, sizeof buf, 0), -1);
  EXPECT_TRUE(feature(0x05).empty());
  HidDeviceInfo info[1];
  EXPECT_EQ(t_.enumerate(t_.self, 0, 0, info, 1), 0);
  EXPECT_EQ(t_.open(t_.self, "virtual-cp2112:0"), nullptr);
}

// ---- the gauge on its own ----

TEST(SimGauge, ReadsAfterAWriteAndWithoutOne) {
  auto s = std::make_unique<Scenario>();
  scenario_reset(*s);
  char err[128];
  ASSERT_TRUE(parse_scenario_text("g", "word 0x0D 85\nsub 0x00 0x0054 word 0x6000", *s, err, sizeof err));
  GaugeState g;
  gauge_reset(g, s.get());
  uint8_t data[2] = {};
  EXPECT_FALSE(gauge_read_current(g, data, 2));  // nothing written yet
  EXPECT_FALSE(gauge_read(g, 0x00, data, 2));     // 0x00: neither a plain answer nor a selector
  // A word write to 0x00 shorter or longer than a word leaves the selector alone.
  const uint8_t block_write[] = {0x00, 0x02, 0x54, 0x00};
  EXPECT_TRUE(gauge_write(g, block_write, sizeof block_write));
  EXPECT_FALSE(gauge_read(g, 0x00, data, 2));
  const uint8_t word_write[] = {0x00, 0x54, 0x00};
  EXPECT_TRUE(gauge_write(g, word_write, sizeof word_write));
  ASSERT_TRUE(gauge_read(g, 0x00, data, 2));
  EXPECT_EQ(data[0], 0x00);
  EXPECT_EQ(data[1], 0x60);
  ASSERT_TRUE(gauge_read_current(g, data, 2));  // pointer: 0x00
  EXPECT_EQ(data[1], 0x60);
}

}  // namespace
}  // namespace zl

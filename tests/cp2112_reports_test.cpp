// CP2112 report builders and parsers against byte tables written from the
// chip's report layouts (ID first, multi-byte fields big-endian).
#include "bridge/cp2112_reports.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using namespace zl::cp2112;
using Bytes = std::vector<uint8_t>;

// Checks both directions of the report code without a device: builders fill a caller's buffer and
// return the bytes used, and parsers fill a struct from received bytes and return the bytes
// consumed. Either returns 0 when it refuses its input, so tests compare the count first and the
// contents after. This helper copies just the used part of a buffer into a vector, which gtest can
// compare and print. The tests share no state.
Bytes take(const uint8_t* buf, size_t n) { return Bytes(buf, buf + n); }

TEST(Cp2112Reports, GpioConfigLayout) {
  uint8_t buf[64];
  size_t n = build_gpio_config(buf, sizeof buf, GpioConfig{0x08, 0x08, 0x06, 0x00});
  EXPECT_EQ(take(buf, n), (Bytes{0x02, 0x08, 0x08, 0x06, 0x00}));

  // Each field has a different value, so two fields read in the wrong order would show.
  const uint8_t answer[] = {0x02, 0xFF, 0x01, 0x07, 0x18};
  GpioConfig got{};
  // An assertion that stops the test, since the fields mean nothing if parsing failed.
  ASSERT_EQ(parse_gpio_config(answer, sizeof answer, &got), 5u);
  EXPECT_EQ(got.direction, 0xFF);
  EXPECT_EQ(got.push_pull, 0x01);
  EXPECT_EQ(got.special, 0x07);
  EXPECT_EQ(got.clock_divider, 0x18);
}

TEST(Cp2112Reports, VersionRequestAndAnswer) {
  uint8_t buf[8];
  // Filled with a non-zero pattern, so the two zero bytes expected after the ID must have been
  // written by the builder.
  std::memset(buf, 0xAA, sizeof buf);
  size_t n = build_version_request(buf, sizeof buf);
  EXPECT_EQ(take(buf, n), (Bytes{0x05, 0x00, 0x00}));

  const uint8_t answer[] = {0x05, 0x0C, 0x02};
  VersionInfo info{};
  ASSERT_EQ(parse_version(answer, sizeof answer, &info), 3u);
  EXPECT_EQ(info.part_number, 0x0C);
  EXPECT_EQ(info.version, 2);
}

TEST(Cp2112Reports, SmbusConfigIsBigEndian) {
  // Exactly one report long: ID 1, clock 4, address 1, auto send 1, two time-outs of 2 each,
  // SCL-low 1, retries 2, which makes 14.
  uint8_t buf[14];
  // 70000 Hz = 0x00011170, own address 0x02, auto send read off,
  // time-outs 100 ms = 0x0064, SCL-low off, 1 retry.
  size_t n = build_smbus_config(buf, sizeof buf, SmbusConfigFields{70000, 0x02, 0, 100, 100, 0, 1});
  EXPECT_EQ(take(buf, n),
            (Bytes{0x06, 0x00, 0x01, 0x11, 0x70, 0x02, 0x00, 0x00, 0x64, 0x00, 0x64, 0x00, 0x00, 0x01}));

  n = build_smbus_config_request(buf, sizeof buf);
  // Only the length and the ID are checked; the other bytes of the request are left open.
  EXPECT_EQ(n, 14u);
  EXPECT_EQ(buf[0], 0x06);

  // 100000 Hz = 0x000186A0, auto on, write 1000 ms = 0x03E8, read 0, SCL-low on, 5 retries.
  const uint8_t answer[] = {0x06, 0x00, 0x01, 0x86, 0xA0, 0x02, 0x01, 0x03, 0xE8, 0x00, 0x00, 0x01, 0x00, 0x05};
  SmbusConfigFields f{};
  ASSERT_EQ(parse_smbus_config(answer, sizeof answer, &f), 14u);
  EXPECT_EQ(f.clock_hz, 100000u);
  EXPECT_EQ(f.own_address, 0x02);
  EXPECT_EQ(f.auto_send_read, 1);
  EXPECT_EQ(f.write_timeout, 1000);
  EXPECT_EQ(f.read_timeout, 0);
  EXPECT_EQ(f.scl_low_timeout, 1);
  EXPECT_EQ(f.retries, 5);
}

TEST(Cp2112Reports, TransferRequests) {
  uint8_t buf[64];
  // Sixteen bytes are declared but only the first is sent, as the length passed below is 1.
  const uint8_t cmd[16] = {0x0D};
  const uint8_t word[] = {0x00, 0x54, 0x00};
  uint8_t long_target[16];
  for (int i = 0; i < 16; ++i) long_target[i] = static_cast<uint8_t>(0xA0 + i);
  uint8_t long_data[61];
  for (int i = 0; i < 61; ++i) long_data[i] = static_cast<uint8_t>(i);

  // Building runs before the copy, because its return value is an argument of take. The length 512
  // is 0x0200, so the high byte 0x02 comes first.
  EXPECT_EQ(take(buf, build_read_request(buf, sizeof buf, 0x16, 512)), (Bytes{0x10, 0x16, 0x02, 0x00}));
  EXPECT_EQ(take(buf, build_address_read_request(buf, sizeof buf, 0x16, 2, cmd, 1)),
            (Bytes{0x11, 0x16, 0x00, 0x02, 0x01, 0x0D}));
  EXPECT_EQ(take(buf, build_force_send(buf, sizeof buf, 256)), (Bytes{0x12, 0x01, 0x00}));
  // The byte after the address is the data count, 3, followed by the data unchanged.
  EXPECT_EQ(take(buf, build_write(buf, sizeof buf, 0x16, word, 3)), (Bytes{0x14, 0x16, 0x03, 0x00, 0x54, 0x00}));
  EXPECT_EQ(take(buf, build_status_request(buf, sizeof buf)), (Bytes{0x15, 0x01}));
  EXPECT_EQ(take(buf, build_cancel(buf, sizeof buf)), (Bytes{0x17, 0x01}));

  // The longest of each: 16 target bytes, 61 data bytes (a full 64-byte report).
  size_t n = build_address_read_request(buf, sizeof buf, 0xFE, 1, long_target, 16);
  // Five bytes come before the target (ID, address, two of read length, target length), and 5 + 16
  // = 21.
  ASSERT_EQ(n, 21u);
  EXPECT_EQ(take(buf, 5), (Bytes{0x11, 0xFE, 0x00, 0x01, 0x10}));
  EXPECT_EQ(take(buf + 5, 16), take(long_target, 16));
  n = build_write(buf, sizeof buf, 0x16, long_data, 61);
  // Three bytes of ID, address and count plus 61 of data fill the 64-byte report.
  ASSERT_EQ(n, 64u);
  EXPECT_EQ(take(buf, 3), (Bytes{0x14, 0x16, 0x3D}));
  EXPECT_EQ(take(buf + 3, 61), take(long_data, 61));
}

TEST(Cp2112Reports, BadArgumentsBuildNothing) {
  uint8_t buf[64];
  const uint8_t data[64] = {};
  const SmbusConfigFields good{100000, 0x02, 0, 0, 0, 0, 0};
  // Each copy gets one value just past its limit below, so a refusal can only come from that
  // field.
  SmbusConfigFields wt = good, rt = good, retries = good, autosend = good, scl = good;
  wt.write_timeout = 1001;
  rt.read_timeout = 1001;
  retries.retries = 1001;
  autosend.auto_send_read = 2;
  scl.scl_low_timeout = 2;

  struct Case {
    const char* what;
    size_t n;
  };
  // Each row breaks one rule and leaves the other arguments usable. A write of 62 bytes would need
  // 65 with its three leading bytes, and the 3-byte write needs 6 where the buffer is given as 5.
  // All rows are built before the loop checks them.
  const Case cases[] = {
      {"odd slave address", build_write(buf, sizeof buf, 0x17, data, 1)},
      {"slave address 0", build_read_request(buf, sizeof buf, 0x00, 1)},
      {"read length 0", build_read_request(buf, sizeof buf, 0x16, 0)},
      {"read length 513", build_address_read_request(buf, sizeof buf, 0x16, 513, data, 1)},
      {"target length 0", build_address_read_request(buf, sizeof buf, 0x16, 2, data, 0)},
      {"target length 17", build_address_read_request(buf, sizeof buf, 0x16, 2, data, 17)},
      {"null target", build_address_read_request(buf, sizeof buf, 0x16, 2, nullptr, 1)},
      {"force send 0", build_force_send(buf, sizeof buf, 0)},
      {"force send 513", build_force_send(buf, sizeof buf, 513)},
      {"write length 0", build_write(buf, sizeof buf, 0x16, data, 0)},
      {"write length 62", build_write(buf, sizeof buf, 0x16, data, 62)},
      {"null write data", build_write(buf, sizeof buf, 0x16, nullptr, 1)},
      {"write timeout 1001", build_smbus_config(buf, sizeof buf, wt)},
      {"read timeout 1001", build_smbus_config(buf, sizeof buf, rt)},
      {"retries 1001", build_smbus_config(buf, sizeof buf, retries)},
      {"auto send read 2", build_smbus_config(buf, sizeof buf, autosend)},
      {"scl low timeout 2", build_smbus_config(buf, sizeof buf, scl)},
      {"buffer one byte short", build_write(buf, 5, 0x16, data, 3)},
      {"smbus config in 13 bytes", build_smbus_config(buf, 13, good)},
      {"null buffer", build_status_request(nullptr, 64)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.n, 0u) << c.what;
}

TEST(Cp2112Reports, ReadResponse) {
  uint8_t report[64] = {0x13, 0x02, 0x02, 0x55, 0x00};
  ReadResponse r{};
  // Returns the bytes in use, 3 + 2 = 5, not the 64 that were passed in.
  ASSERT_EQ(parse_read_response(report, sizeof report, &r), 5u);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.length, 2);
  EXPECT_EQ(take(r.data, r.length), (Bytes{0x55, 0x00}));

  report[2] = 61;  // a full report
  // The largest count that fits: 3 + 61 = 64.
  EXPECT_EQ(parse_read_response(report, sizeof report, &r), 64u);
  report[2] = 0;  // an error response carries no data
  report[1] = 0x03;
  // With a count of 0 the three leading bytes are a complete report.
  ASSERT_EQ(parse_read_response(report, 3, &r), 3u);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.length, 0);
}

TEST(Cp2112Reports, BrokenInputReportsAreRejected) {
  // A count of 62 would need 65 bytes, one more than a report holds.
  uint8_t report[64] = {0x13, 0x02, 62};
  ReadResponse r{};
  EXPECT_EQ(parse_read_response(report, sizeof report, &r), 0u) << "count beyond one report";
  report[2] = 10;
  // The count of 10 is valid in itself but needs 13 bytes, and only 12 are said to have arrived.
  // Accepting it would expose a byte that was never received.
  EXPECT_EQ(parse_read_response(report, 12, &r), 0u) << "count beyond the bytes received";
  report[0] = 0x16;
  // The count fits this time, so the wrong ID is the only reason left to refuse.
  EXPECT_EQ(parse_read_response(report, sizeof report, &r), 0u) << "another report";

  const uint8_t status[] = {0x16, 0x02, 0x05, 0x00, 0x03, 0x01, 0x00};
  TransferStatus t{};
  // The response needs 7 bytes, so the last byte of the read count is missing.
  EXPECT_EQ(parse_status_response(status, 6, &t), 0u) << "short";
  EXPECT_EQ(parse_version(status, sizeof status, nullptr), 0u);
  SmbusConfigFields f{};
  EXPECT_EQ(parse_smbus_config(status, sizeof status, &f), 0u);
}

TEST(Cp2112Reports, TransferStatusResponse) {
  // complete, succeeded after 3 retries, 256 bytes read
  const uint8_t status[64] = {0x16, 0x02, 0x05, 0x00, 0x03, 0x01, 0x00};
  TransferStatus t{};
  // Seven bytes are used although a full 64-byte report is passed; the padding is ignored.
  ASSERT_EQ(parse_status_response(status, sizeof status, &t), 7u);
  EXPECT_EQ(t.status0, 2);
  EXPECT_EQ(t.status1, 5);
  EXPECT_EQ(t.retries, 3);
  // High byte first: 0x01 0x00 is 256. Read the other way round it would be 1.
  EXPECT_EQ(t.bytes_read, 256);
}

}  // namespace

/*
 * Turns CP2112 HID reports into bytes and back, without any input or output of its own and with no
 * state between calls. A builder checks its arguments, has start clear the buffer and set the
 * report ID, fills in the fields and returns the number of bytes to send. A parser has is_report
 * check ID and length before it reads a field, and returns the number of bytes the report takes
 * up. Both return 0 for a refusal and then leave the caller's buffer or result untouched. Numbers
 * wider than a byte travel with the high byte first.
 */
#include "bridge/cp2112_reports.h"

#include <cstring>

namespace zl::cp2112 {
namespace {

void put_be16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

// 100000 is 0x000186A0 and goes out as 00 01 86 A0.
void put_be32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

uint16_t get_be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// Each byte is widened before its shift: as a plain int, a first byte of 0x80 or more would be
// shifted into the sign bit.
uint32_t get_be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// Clears the report's bytes and sets its ID; false if buf cannot hold it.
bool start(uint8_t* buf, size_t size, size_t report_size, uint8_t id) {
  if (!buf || size < report_size) return false;
  // Bytes that a builder does not set go out as zero and not as leftovers of the caller's buffer.
  std::memset(buf, 0, report_size);
  buf[0] = id;
  return true;
}

bool is_report(const uint8_t* buf, size_t len, size_t report_size, uint8_t id) {
  // Longer input is accepted, since a read may hand over bytes beyond the report. The length is
  // tested before the ID, so an empty buffer is not read.
  return buf && len >= report_size && buf[0] == id;
}

bool valid_read_length(uint16_t length) { return length >= 1 && length <= kMaxReadLength; }

}  // namespace

// Addresses are in the eight-bit form with the read/write bit clear: 0x16 passes, 0x17 and 0x00
// are refused.
bool valid_slave_address(uint8_t address) { return address >= 0x02 && (address & 1) == 0; }

size_t build_gpio_config(uint8_t* buf, size_t size, const GpioConfig& config) {
  if (!start(buf, size, kGpioConfigSize, kGpioConfigId)) return 0;
  buf[1] = config.direction;
  buf[2] = config.push_pull;
  buf[3] = config.special;
  buf[4] = config.clock_divider;
  return kGpioConfigSize;
}

size_t parse_gpio_config(const uint8_t* buf, size_t len, GpioConfig* out) {
  if (!out || !is_report(buf, len, kGpioConfigSize, kGpioConfigId)) return 0;
  *out = GpioConfig{buf[1], buf[2], buf[3], buf[4]};
  return kGpioConfigSize;
}

size_t build_version_request(uint8_t* buf, size_t size) {
  // Only the ID is filled in; the size is the one parse_version requires of the answer.
  return start(buf, size, kVersionSize, kVersionId) ? kVersionSize : 0;
}

size_t parse_version(const uint8_t* buf, size_t len, VersionInfo* out) {
  if (!out || !is_report(buf, len, kVersionSize, kVersionId)) return 0;
  *out = VersionInfo{buf[1], buf[2]};
  return kVersionSize;
}

size_t build_smbus_config(uint8_t* buf, size_t size, const SmbusConfigFields& config) {
  // The ranges are checked before start, so a refused configuration writes nothing. Clock and own
  // address are taken as the caller gives them.
  if (config.auto_send_read > 1 || config.scl_low_timeout > 1 || config.write_timeout > kMaxTimeoutMs ||
      config.read_timeout > kMaxTimeoutMs || config.retries > kMaxRetries)
    return 0;
  if (!start(buf, size, kSmbusConfigSize, kSmbusConfigId)) return 0;
  // The offsets from here on have to stay in step with parse_smbus_config, which reads the same
  // layout.
  put_be32(buf + 1, config.clock_hz);
  buf[5] = config.own_address;
  buf[6] = config.auto_send_read;
  put_be16(buf + 7, config.write_timeout);
  put_be16(buf + 9, config.read_timeout);
  buf[11] = config.scl_low_timeout;
  put_be16(buf + 12, config.retries);
  return kSmbusConfigSize;
}

size_t build_smbus_config_request(uint8_t* buf, size_t size) {
  return start(buf, size, kSmbusConfigSize, kSmbusConfigId) ? kSmbusConfigSize : 0;
}

// Values are taken over as received, without the range checks of build_smbus_config.
size_t parse_smbus_config(const uint8_t* buf, size_t len, SmbusConfigFields* out) {
  if (!out || !is_report(buf, len, kSmbusConfigSize, kSmbusConfigId)) return 0;
  out->clock_hz = get_be32(buf + 1);
  out->own_address = buf[5];
  out->auto_send_read = buf[6];
  out->write_timeout = get_be16(buf + 7);
  out->read_timeout = get_be16(buf + 9);
  out->scl_low_timeout = buf[11];
  out->retries = get_be16(buf + 12);
  return kSmbusConfigSize;
}

size_t build_read_request(uint8_t* buf, size_t size, uint8_t slave, uint16_t length) {
  if (!valid_slave_address(slave) || !valid_read_length(length)) return 0;
  if (!start(buf, size, kReadRequestSize, kReadRequestId)) return 0;
  buf[1] = slave;
  put_be16(buf + 2, length);
  return kReadRequestSize;
}

// The report's length varies with the target bytes, which follow the header. Reading 2 bytes from
// 0x16 with one command byte gives, after the ID, 16 00 02 01 and then the command.
size_t build_address_read_request(uint8_t* buf, size_t size, uint8_t slave, uint16_t length,
                                  const uint8_t* target, uint8_t target_length) {
  // Bounding target_length here and the buffer in start keeps the copy below within buf.
  if (!valid_slave_address(slave) || !valid_read_length(length) || !target || target_length < 1 ||
      target_length > kMaxTargetAddressLength)
    return 0;
  const size_t report_size = kAddressReadHeaderSize + target_length;
  if (!start(buf, size, report_size, kAddressReadId)) return 0;
  buf[1] = slave;
  put_be16(buf + 2, length);
  buf[4] = target_length;
  std::memcpy(buf + kAddressReadHeaderSize, target, target_length);
  return report_size;
}

size_t build_force_send(uint8_t* buf, size_t size, uint16_t length) {
  if (!valid_read_length(length)) return 0;
  if (!start(buf, size, kForceSendSize, kForceSendId)) return 0;
  put_be16(buf + 1, length);
  return kForceSendSize;
}

// The result points into buf and copies nothing, so buf has to stay unchanged for as long as the
// data is used. A count of 0 is a valid response and returns the header size, which keeps it apart
// from a refusal.
size_t parse_read_response(const uint8_t* buf, size_t len, ReadResponse* out) {
  if (!out || !is_report(buf, len, kReadResponseHeaderSize, kReadResponseId)) return 0;
  // The count comes from the device, so it is checked before anything relies on it: a report with
  // 2 data bytes received and a count of 3 is refused.
  const uint8_t length = buf[2];
  // A count beyond one report or beyond the bytes received is a broken report.
  if (length > kMaxResponseData || kReadResponseHeaderSize + length > len) return 0;
  *out = ReadResponse{buf[1], length, buf + kReadResponseHeaderSize};
  return kReadResponseHeaderSize + length;
}

// An empty write is refused like one that is too long; the size returned covers header and data,
// not the whole buffer.
size_t build_write(uint8_t* buf, size_t size, uint8_t slave, const uint8_t* data, uint8_t length) {
  if (!valid_slave_address(slave) || !data || length < 1 || length > kMaxWriteLength) return 0;
  const size_t report_size = kWriteHeaderSize + length;
  if (!start(buf, size, report_size, kWriteId)) return 0;
  buf[1] = slave;
  buf[2] = length;
  std::memcpy(buf + kWriteHeaderSize, data, length);
  return report_size;
}

size_t build_status_request(uint8_t* buf, size_t size) {
  if (!start(buf, size, kStatusRequestSize, kStatusRequestId)) return 0;
  // Set after start, which would clear it again.
  buf[1] = 0x01;
  return kStatusRequestSize;
}

// The two 16-bit fields begin at odd offsets, 3 and 5, so they are put together byte by byte: 00
// 02 at bytes 3 and 4 reads as 2.
size_t parse_status_response(const uint8_t* buf, size_t len, TransferStatus* out) {
  if (!out || !is_report(buf, len, kStatusResponseSize, kStatusResponseId)) return 0;
  *out = TransferStatus{buf[1], buf[2], get_be16(buf + 3), get_be16(buf + 5)};
  return kStatusResponseSize;
}

size_t build_cancel(uint8_t* buf, size_t size) {
  if (!start(buf, size, kCancelSize, kCancelId)) return 0;
  buf[1] = 0x01;
  return kCancelSize;
}

}  // namespace zl::cp2112

// The CP2112's HID reports as small pure functions: each builder fills a
// caller's buffer (byte 0 = report ID) and returns the report's length in
// bytes; each parser checks the ID and the length and fills a struct.
// Both return 0 when an argument is out of the chip's range or a buffer is
// too small, so a bad request is never sent. Multi-byte fields are
// big-endian on the wire.
#pragma once
#include <cstddef>
#include <cstdint>

namespace zl::cp2112 {

// Report IDs.
constexpr uint8_t kGpioConfigId = 0x02;       // feature get/set
constexpr uint8_t kVersionId = 0x05;          // feature get
constexpr uint8_t kSmbusConfigId = 0x06;      // feature get/set
constexpr uint8_t kReadRequestId = 0x10;      // output
constexpr uint8_t kAddressReadId = 0x11;      // output
constexpr uint8_t kForceSendId = 0x12;        // output
constexpr uint8_t kReadResponseId = 0x13;     // input
constexpr uint8_t kWriteId = 0x14;            // output
constexpr uint8_t kStatusRequestId = 0x15;    // output
constexpr uint8_t kStatusResponseId = 0x16;   // input
constexpr uint8_t kCancelId = 0x17;           // output

// Report lengths including the ID byte.
constexpr size_t kGpioConfigSize = 5;
constexpr size_t kVersionSize = 3;
constexpr size_t kSmbusConfigSize = 14;
constexpr size_t kReadRequestSize = 4;
constexpr size_t kAddressReadHeaderSize = 5;  // + target address bytes
constexpr size_t kForceSendSize = 3;
constexpr size_t kReadResponseHeaderSize = 3;  // + data bytes
constexpr size_t kWriteHeaderSize = 3;         // + data bytes
constexpr size_t kStatusRequestSize = 2;
constexpr size_t kStatusResponseSize = 7;
constexpr size_t kCancelSize = 2;
constexpr size_t kInputReportSize = 64;  // every input report is read whole

// Ranges the chip accepts.
constexpr uint16_t kMaxReadLength = 512;
constexpr uint8_t kMaxTargetAddressLength = 16;
constexpr uint8_t kMaxWriteLength = 61;
constexpr uint8_t kMaxResponseData = 61;  // data bytes in one 0x13 report
constexpr uint16_t kMaxTimeoutMs = 1000;  // write and read time-outs
constexpr uint16_t kMaxRetries = 1000;

// 8-bit slave address form: low bit 0, 0x02..0xFE.
bool valid_slave_address(uint8_t address);

// 0x02: direction (1 = output), push-pull (1) or open-drain (0), special
// functions (bit0 GPIO7 clock, bit1 GPIO0 TX, bit2 GPIO1 RX), clock
// divider (0 = 48 MHz, n = 48 MHz / 2n).
struct GpioConfig {
  uint8_t direction;
  uint8_t push_pull;
  uint8_t special;
  uint8_t clock_divider;
};
size_t build_gpio_config(uint8_t* buf, size_t size, const GpioConfig& config);
size_t parse_gpio_config(const uint8_t* buf, size_t len, GpioConfig* out);

// 0x05: part number (0x0C) and device version.
struct VersionInfo {
  uint8_t part_number;
  uint8_t version;
};
// A get request: the ID in byte 0, the rest zero; returns the length to ask for.
size_t build_version_request(uint8_t* buf, size_t size);
size_t parse_version(const uint8_t* buf, size_t len, VersionInfo* out);

// 0x06: SMBus configuration.
struct SmbusConfigFields {
  uint32_t clock_hz;        // 0 = leave the clock as it is
  uint8_t own_address;      // the bridge's own slave address
  uint8_t auto_send_read;   // 0/1
  uint16_t write_timeout;   // ms, 0..1000, 0 = none
  uint16_t read_timeout;    // ms, 0..1000, 0 = none
  uint8_t scl_low_timeout;  // 0/1
  uint16_t retries;         // attempts, 0..1000, 0 = no limit
};
size_t build_smbus_config(uint8_t* buf, size_t size, const SmbusConfigFields& config);
size_t build_smbus_config_request(uint8_t* buf, size_t size);
size_t parse_smbus_config(const uint8_t* buf, size_t len, SmbusConfigFields* out);

// 0x10: read length bytes from slave.
size_t build_read_request(uint8_t* buf, size_t size, uint8_t slave, uint16_t length);

// 0x11: write target (the command code) to slave, repeated start, read length bytes.
size_t build_address_read_request(uint8_t* buf, size_t size, uint8_t slave, uint16_t length,
                                  const uint8_t* target, uint8_t target_length);

// 0x12: send up to length buffered bytes as 0x13 reports.
size_t build_force_send(uint8_t* buf, size_t size, uint16_t length);

// 0x13: status 0 and up to 61 data bytes; data points into buf.
struct ReadResponse {
  uint8_t status;
  uint8_t length;
  const uint8_t* data;
};
// Returns the bytes the report uses (3 + data length).
size_t parse_read_response(const uint8_t* buf, size_t len, ReadResponse* out);

// 0x14: write length bytes (command code first) to slave.
size_t build_write(uint8_t* buf, size_t size, uint8_t slave, const uint8_t* data, uint8_t length);

// 0x15: ask for the transfer status.
size_t build_status_request(uint8_t* buf, size_t size);

// 0x16: transfer status.
struct TransferStatus {
  uint8_t status0;
  uint8_t status1;
  uint16_t retries;
  uint16_t bytes_read;
};
size_t parse_status_response(const uint8_t* buf, size_t len, TransferStatus* out);

// 0x17: cancel the transfer in progress.
size_t build_cancel(uint8_t* buf, size_t size);

}  // namespace zl::cp2112

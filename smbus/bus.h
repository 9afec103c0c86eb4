// The SMBus layer: one read and one write transaction through the bridge,
// and the four access primitives laid out on them. Everything a transaction
// needs is in a Bus, handed in by the caller.
#pragma once
#include <cstdint>

#include "bridge/hid_smbus.h"

namespace zl {

constexpr uint8_t kBatteryAddress = 0x16;

// Gauge commands the program's own steps use (a report's rows name theirs
// in their tables).
constexpr uint8_t kManufacturerAccess = 0x00;
constexpr uint8_t kRelativeStateOfCharge = 0x0D;
constexpr uint8_t kManufacturerData = 0x23;
constexpr uint8_t kManufacturerBlockAccess = 0x44;

// The bridge as the transactions use it: the open device, the Force Read
// setting and the transaction buffers.
struct Bus {
  HID_SMBUS_DEVICE handle = nullptr;
  uint32_t force_read = 1;  // 1: read data are fetched with a force-read request
  uint8_t command[16] = {};   // byte 0: command code of the next read
  uint8_t receive[256] = {};  // every read fills it from offset 0
  uint8_t write[64] = {};     // bytes the next write sends
  bool lost = false;          // a transaction met a device I/O failure: the bridge is gone
};

// One SMBus read of byte_count bytes after the command bytes, or one write
// of the write buffer's first byte_count bytes, at the battery address.
// A failing bridge call is reported in red where it happens; the result is
// that call's status (HID_SMBUS_SUCCESS when every call succeeded). A
// device I/O failure also sets bus.lost.
HID_SMBUS_STATUS read_transaction(Bus& bus, uint8_t command_count, uint16_t byte_count);
HID_SMBUS_STATUS write_transaction(Bus& bus, uint8_t byte_count);

// The access primitives at the battery address; -1 on failure.
int read_word(Bus& bus, uint8_t command);
// dest must hold 255 bytes; a failed read leaves it as it was.
int read_block(Bus& bus, uint8_t command, uint8_t* dest);
int write_word(Bus& bus, uint8_t command, uint16_t value);
int write_block(Bus& bus, uint8_t command, const uint8_t* data, uint8_t length);

}  // namespace zl

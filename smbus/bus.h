// The SMBus layer: one read and one write transaction through a bus
// adapter, and the four access primitives laid out on them. Everything a
// transaction needs is in a Bus, handed in by the caller. Transactions
// return their outcome and tell the bus's observer; they never print.
#pragma once
#include <cstdint>

#include "smbus/outcome.h"

namespace zl {

constexpr uint8_t kBatteryAddress = 0x16;

// Gauge commands the program's own steps use (a report's rows name theirs
// in their tables).
constexpr uint8_t kManufacturerAccess = 0x00;
constexpr uint8_t kBatteryMode = 0x03;
constexpr uint8_t kRelativeStateOfCharge = 0x0D;
constexpr uint8_t kBatteryStatus = 0x16;
constexpr uint8_t kSerialNumber = 0x1C;
constexpr uint8_t kManufacturerData = 0x23;
constexpr uint8_t kManufacturerBlockAccess = 0x44;

struct Bus;

// A bus adapter: how a transaction reaches the gauge. One table per kind
// of adapter; the CP2112 through the bridge calls is the first. Reports,
// sweeps and the menu see only the Bus.
struct BusAdapter {
  const char* name;
  // Reads byte_count bytes after the first command_count bytes of
  // bus.command, into bus.receive from offset 0.
  Outcome (*read)(Bus& bus, uint8_t command_count, uint16_t byte_count);
  // Writes the first byte_count bytes of bus.write.
  Outcome (*write)(Bus& bus, uint8_t byte_count);
};

// The CP2112 through the bridge calls (smbus/cp2112.h has its settings).
extern const BusAdapter kCp2112Adapter;

// The adapter as the transactions use it: the open device, its settings
// and the transaction buffers.
struct Bus {
  const BusAdapter* adapter = &kCp2112Adapter;
  void* handle = nullptr;             // the adapter's open device
  uint8_t address = kBatteryAddress;  // the gauge's 8-bit SMBus address
  uint32_t force_read = 1;  // CP2112: 1, read data are fetched with a force-read request
  uint8_t command[16] = {};   // byte 0: command code of the next read
  uint8_t receive[256] = {};  // every read fills it from offset 0
  uint8_t write[64] = {};     // bytes the next write sends
  BusObserver observer;       // told every transaction's outcome
  Outcome last;               // the outcome of the latest transaction
  // The first failed transaction (or S0 error) since `troubled` was last
  // cleared: what a value read over several transactions depends on.
  Outcome trouble;
  bool troubled = false;
  // A transaction met a device I/O failure: the bridge is gone (kept for
  // the run; the front-end tells it by its exit code).
  bool lost = false;
};

// One SMBus read of byte_count bytes after the command bytes, or one write
// of the write buffer's first byte_count bytes, at the gauge's address.
// The transaction ends at the first failing call; the outcome tells it. A
// device I/O failure also sets bus.lost.
Outcome read_transaction(Bus& bus, uint8_t command_count, uint16_t byte_count);
Outcome write_transaction(Bus& bus, uint8_t byte_count);

// The access primitives at the gauge's address; -1 on failure (bus.last
// tells what failed).
int read_word(Bus& bus, uint8_t command);
// dest must hold 255 bytes; a failed read leaves it as it was.
int read_block(Bus& bus, uint8_t command, uint8_t* dest);
int write_word(Bus& bus, uint8_t command, uint16_t value);
int write_block(Bus& bus, uint8_t command, const uint8_t* data, uint8_t length);

}  // namespace zl

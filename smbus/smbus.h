// SMBus transactions through the bridge and the four access primitives.
#pragma once
#include <cstdint>

namespace zl {

constexpr uint8_t kBatteryAddress = 0x16;

// Program-wide transaction buffers (one instance, `txn`).
struct TransactionBuffers {
  uint8_t command[16];   // byte 0: command code of the next read
  uint8_t receive[256];  // every read fills it from offset 0
  uint8_t write[64];     // bytes the next write sends
};

extern TransactionBuffers txn;

void reset_transaction_buffers();

// One SMBus read / write; outcome in bridge.last_status (0 = success).
void read_transaction(uint8_t command_count, uint16_t byte_count);
void write_transaction(uint8_t byte_count);

// Access primitives at the battery address; -1 on failure.
int read_word(uint8_t command);
// dest must hold 255 bytes; it may be txn.receive itself.
int read_block(uint8_t command, uint8_t* dest);
int write_word(uint8_t command, uint16_t value);
int write_block(uint8_t command, const uint8_t* data, uint8_t length);

}  // namespace zl

// The four access primitives: SMBus Read Word, Block Read, Write Word and
// Block Write at the battery address, laid out on the transactions, each
// with its fixed pause. Words travel low byte first.
#include <cstring>

#include "adapter/adapter.h"
#include "platform/console.h"
#include "smbus/smbus.h"

namespace zl {
namespace {

bool last_failed() { return bridge.last_status != HID_SMBUS_SUCCESS; }

}  // namespace

int read_word(uint8_t command) {
  txn.command[0] = command;
  read_transaction(1, 2);
  if (last_failed()) return -1;
  const int value = txn.receive[0] + 256 * txn.receive[1];
  sleep_ms(1);
  return value;
}

int read_block(uint8_t command, uint8_t* dest) {
  txn.command[0] = command;
  read_transaction(1, 1);  // the count byte alone
  sleep_ms(1);
  if (last_failed()) return -1;
  const uint8_t count = txn.receive[0];
  read_transaction(1, static_cast<uint16_t>(count + 1));  // count byte and data
  sleep_ms(3);
  if (last_failed()) return -1;
  std::memmove(dest, txn.receive + 1, count);  // dest may be the receive buffer itself
  return count;
}

int write_word(uint8_t command, uint16_t value) {
  txn.write[0] = command;
  txn.write[1] = static_cast<uint8_t>(value & 0xFF);
  txn.write[2] = static_cast<uint8_t>((value >> 8) & 0xFF);
  write_transaction(3);
  sleep_ms(1);
  return last_failed() ? -1 : 0;
}

int write_block(uint8_t command, const uint8_t* data, uint8_t length) {
  // A block the write buffer cannot hold goes to the write transaction
  // unstored, which refuses its length.
  const size_t total = size_t{length} + 2;
  if (total <= sizeof txn.write) {
    txn.write[0] = command;
    txn.write[1] = length;
    std::memcpy(txn.write + 2, data, length);
  }
  write_transaction(total <= 255 ? static_cast<uint8_t>(total) : 255);
  sleep_ms(5);
  return last_failed() ? -1 : 0;
}

}  // namespace zl

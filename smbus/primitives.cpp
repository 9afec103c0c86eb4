// The four access primitives: SMBus Read Word, Block Read, Write Word and
// Block Write at the battery address, laid out on the transactions, each
// with its fixed pause. Words travel low byte first. Each returns its
// value (or 0 for a write), or -1; bus.last tells what failed.
#include <cstring>

#include "platform/console.h"
#include "smbus/bus.h"

namespace zl {

int read_word(Bus& bus, uint8_t command) {
  bus.command[0] = command;
  if (!read_transaction(bus, 1, 2).ok()) return -1;
  const int value = bus.receive[0] + 256 * bus.receive[1];
  sleep_ms(1);
  return value;
}

int read_block(Bus& bus, uint8_t command, uint8_t* dest) {
  bus.command[0] = command;
  const bool count_read = read_transaction(bus, 1, 1).ok();  // the count byte alone
  sleep_ms(1);
  if (!count_read) return -1;
  const uint8_t count = bus.receive[0];
  const bool data_read = read_transaction(bus, 1, static_cast<uint16_t>(count + 1)).ok();
  sleep_ms(3);
  if (!data_read) return -1;
  std::memmove(dest, bus.receive + 1, count);
  return count;
}

int write_word(Bus& bus, uint8_t command, uint16_t value) {
  bus.write[0] = command;
  bus.write[1] = static_cast<uint8_t>(value & 0xFF);
  bus.write[2] = static_cast<uint8_t>((value >> 8) & 0xFF);
  const bool written = write_transaction(bus, 3).ok();
  sleep_ms(1);
  return written ? 0 : -1;
}

int write_block(Bus& bus, uint8_t command, const uint8_t* data, uint8_t length) {
  // A block the write buffer cannot hold goes to the write transaction
  // unstored, which refuses its length.
  const size_t total = size_t{length} + 2;
  if (total <= sizeof bus.write) {
    bus.write[0] = command;
    bus.write[1] = length;
    std::memcpy(bus.write + 2, data, length);
  }
  const bool written = write_transaction(bus, total <= 255 ? static_cast<uint8_t>(total) : 255).ok();
  sleep_ms(5);
  return written ? 0 : -1;
}

}  // namespace zl

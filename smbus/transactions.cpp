// The read and write transactions: every bus access goes through the bus's
// adapter here, and every outcome is kept and told to the observer.
#include "smbus/bus.h"

namespace zl {
namespace {

Outcome told(Bus& bus, const Outcome& outcome) {
  bus.last = outcome;
  if (outcome.device_lost()) bus.lost = true;
  if (!bus.troubled && (!outcome.ok() || outcome.s0_error)) {
    bus.trouble = outcome;
    bus.troubled = true;
  }
  if (bus.observer.seen) bus.observer.seen(outcome, bus.observer.ctx);
  return outcome;
}

}  // namespace

Outcome read_transaction(Bus& bus, uint8_t command_count, uint16_t byte_count) {
  return told(bus, bus.adapter->read(bus, command_count, byte_count));
}

Outcome write_transaction(Bus& bus, uint8_t byte_count) {
  return told(bus, bus.adapter->write(bus, byte_count));
}

}  // namespace zl

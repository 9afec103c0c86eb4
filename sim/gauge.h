// The simulated gas gauge at SMBus address 0x16: it answers reads after a
// command code with the scenario's byte stream, acknowledges writes, and
// remembers the sub-commands written to the selectors 0x00, 0x44 and 0x77;
// its security side (sim/security.h) changes the answers it governs.
#pragma once
#include <cstddef>
#include <cstdint>

#include "sim/scenario.h"
#include "sim/security.h"

namespace zl {

constexpr uint8_t kGaugeAddress = 0x16;

struct GaugeState {
  const Scenario* scenario;
  // Last sub-command written to 0x00, 0x44 and 0x77 (valid when *_set).
  uint16_t selector[3];
  bool selector_set[3];
  uint8_t pointer;        // command code of the last write (for plain reads)
  bool pointer_set;
  uint32_t absent_nacks;  // reads of 0x0D refused while absent-for runs
  PackState pack;         // the scenario's pack over time, when it has a profile
  SecurityState security; // seal state, keys, PF, data flash
  // Called after a write that changed security.kept (ZELLORA_SIM_STATE saves it).
  void (*kept_moved)(const GaugeState& g, void* context);
  void* kept_moved_context;
};

void gauge_reset(GaugeState& g, const Scenario* scenario);

// A write at the gauge: bytes[0] is the command code. True when acknowledged.
bool gauge_write(GaugeState& g, const uint8_t* bytes, size_t n);

// A read of n bytes after command code `command`: fills out[0..n) and
// returns true, or returns false when the gauge does not acknowledge.
// Beyond its answer the gauge leaves the bus idle (0xFF).
bool gauge_read(GaugeState& g, uint8_t command, uint8_t* out, size_t n);

// A read with no command code sent first: the last command written.
bool gauge_read_current(GaugeState& g, uint8_t* out, size_t n);

// Whether read responses for this command carry S0 = 3.
bool gauge_s0error(const GaugeState& g, uint8_t command);

}  // namespace zl

// One sample of a watched pack: the values a technician follows through a
// learning cycle, each with its fixed unit, read with the reads and
// sub-commands the family's report uses, and which of them failed.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

#include "reports/report.h"
#include "reports/standard_rows.h"

namespace zl {

enum Quantity : int {
  kVoltage,
  kCurrent,
  kAverageCurrent,
  kTemperature,
  kRsoc,
  kRemainingCapacity,
  kFullChargeCapacity,
  kCell1,
  kCell2,
  kCell3,
  kCell4,
  kCycleCount,
  kQuantityCount,
};

struct QuantityInfo {
  const char* key;    // CSV column without its unit: "voltage"
  const char* label;  // as the page names it
  const char* unit;   // "mV"; capacities in mAh (or mWh, see capacity_unit)
  int decimals;       // shown after the point
};
extern const QuantityInfo kQuantityInfo[kQuantityCount];

// The capacities' unit: mAh, or mWh when BatteryMode's CapM is set (the
// gauge then counts in 10 mWh: a sample holds its value times ten, so
// that every number shown or logged is in the unit named beside it).
const char* capacity_unit(bool capacity_mode);

// What the family adds to the standard values: its gauging (or operation)
// status register and the seal state, read as its report reads them.
struct FamilyWatch {
  const char* register_label;  // "GaugingStatus"; nullptr: none
  int register_size;           // bytes, shown highest first
  std::span<const ByteFlag> flags;
  std::span<const WordFlag> word_flags;  // a register read as a word: its bits
  bool seal_unconfirmed;       // the seal bits come from user dumps only
};
// The family's part (kFamilyCount, a family not told: the standard values alone).
const FamilyWatch& family_watch(Family family);

struct Sample {
  uint64_t elapsed_ms = 0;  // on the clock in use, since the watch began
  bool gap = false;         // the bridge or gauge was gone: nothing read
  bool ok[kQuantityCount] = {};
  double value[kQuantityCount] = {};
  bool status_ok = false;
  uint16_t battery_status = 0;
  bool register_ok = false;
  uint8_t register_bytes[4] = {};  // low byte first, as read
  int seal = -1;                   // 0 sealed, 1 unsealed, 2 full access; -1 not read
  bool bridge_lost = false;        // a read met a device I/O failure
  char error[200] = {};            // what failed, each read with its status; "" when nothing did
};

// Reads one sample, capacities in capacity_unit(capacity_mode). No
// allocation; the bus's observer is the caller's.
void read_sample(Gauge& g, Family family, Sample& out, bool capacity_mode = false);

// The difference between the highest and lowest cell that answered (cells
// reading 0, absent on a smaller pack, left out); false with fewer than two.
bool cell_spread(const Sample& s, double& spread_mv);

// The names of the set bits, space-separated, into dst (always
// terminated): BatteryStatus's for the family, and the family register's.
size_t battery_status_names(const Sample& s, Family family, char* dst, size_t size);
size_t register_names(const Sample& s, Family family, char* dst, size_t size);
// The family register as hex, highest byte first; "" when not read.
size_t register_hex(const Sample& s, Family family, char* dst, size_t size);

// "sealed", "unsealed", "full access" ("... (unconfirmed)" where the bits
// come from user dumps only), or nullptr when not read.
const char* seal_name(const Sample& s, Family family);

}  // namespace zl

// The watched values and the family registers behind them. Every value is
// read afresh each sample; one whose reads failed keeps no value.
#include "monitor/sample.h"

#include <cstring>

#include "reports/bq30z55_blocks.h"
#include "reports/bq40z50_blocks.h"
#include "reports/reports.h"
#include "reports/status_registers.h"

namespace zl {

// Reads one sample from the gauge and turns its parts into text. read_sample goes through the
// standard words, the cells, BatteryStatus and then the family's register and seal state; a failed
// step is noted in the sample's error text and the next one still runs. The other functions work
// on the finished sample alone and rely on its ok flags to tell a real 0 from a value that was not
// read. family_watch gives both sides the same register size and flag tables. The rows of
// kQuantityInfo must stay in the order of Quantity, which indexes them.
const QuantityInfo kQuantityInfo[kQuantityCount] = {
    {"voltage", "Voltage", "mV", 0},
    {"current", "Current", "mA", 0},
    {"average_current", "Average Current", "mA", 0},
    {"temperature", "Temperature", "degC", 1},
    {"rsoc", "RSOC", "%", 0},
    {"remaining_capacity", "Remaining Cap.", "mAh", 0},
    {"full_charge_capacity", "Full Charge Cap.", "mAh", 0},
    {"cell_1", "Cell 1", "mV", 0},
    {"cell_2", "Cell 2", "mV", 0},
    {"cell_3", "Cell 3", "mV", 0},
    {"cell_4", "Cell 4", "mV", 0},
    {"cycle_count", "Cycle Count", "", 0},
};

const char* capacity_unit(bool capacity_mode) { return capacity_mode ? "mWh" : "mAh"; }

namespace {

// The standard values read as words, in the order read.
struct WordRead {
  Quantity quantity;
  uint8_t command;
  // The word is two's complement, as for the currents, which fall below zero.
  bool is_signed;
};
// Each row names its quantity, so this order need not follow the enum; it decides the order of the
// reads and of the failures in the error text.
constexpr WordRead kWordReads[] = {
    {kVoltage, 0x09, false},          {kCurrent, 0x0A, true},           {kAverageCurrent, 0x0B, true},
    {kTemperature, 0x08, false},      {kRsoc, 0x0D, false},             {kRemainingCapacity, 0x0F, false},
    {kFullChargeCapacity, 0x10, false}, {kCycleCount, 0x17, false},
};

constexpr uint16_t kOperationStatusSub = 0x0054;
constexpr uint16_t kGaugingStatusSub = 0x0056;

// OperationStatus SEC1..SEC0 (bits 9..8) of the later families, and the
// bq20zXX's SS and FAS bits (14..13) as the seal-state block reads them.
int seal_from_sec_bits(unsigned sec) { return sec == 3 ? 0 : sec == 2 ? 1 : sec == 1 ? 2 : -1; }
int seal_from_word(unsigned word) {
  // Keeps bits 14 and 13 only: 0x4001 gives 0x4000, unsealed. Bit 13 set alone (0x2000) matches no
  // state and gives -1.
  switch (word & 0x6000) {
    case 0x6000: return 0;
    case 0x4000: return 1;
    case 0x0000: return 2;
    default: return -1;
  }
}

// The null label tells callers that there is no register to show, and size 0 makes register_hex
// print nothing.
constexpr FamilyWatch kNone = {nullptr, 0, {}, {}, false};
// The register's own flag tables, as the reports show them.
const FamilyWatch kWatchBq20z = {"OperationStatus", 2, {}, bq20z::kOperationStatusFlags, true};
const FamilyWatch kWatchBq30z55 = {"GaugingStatus", 2, bq30z55::kGaugingStatus.flags, {}, false};
const FamilyWatch kWatchBq40z50 = {"GaugingStatus", 3, bq40z50::kGaugingStatus.flags, {}, false};

// A failed read in the note, with its own call and status: "voltage (read
// word status 0x02)", after ", " when another came before.
void note_failure(Sample& s, const char* what, const Bus& bus) {
  const size_t used = std::strlen(s.error);
  if (used + 2 >= sizeof s.error) return;
  const Outcome& how = bus.trouble;
  // A read can also fail by a short or negative answer while the bus holds no failure status; then
  // the name stands alone.
  if (how.ok()) {
    format_to(s.error + used, sizeof s.error - used, "%s%s", used ? ", " : "", what);
  } else {
    format_to(s.error + used, sizeof s.error - used, "%s%s (%s status 0x%02X)", used ? ", " : "", what,
              call_site_name(how.site), static_cast<unsigned>(how.status));
  }
  if (bus.trouble.device_lost()) s.bridge_lost = true;
}

}  // namespace

// The result refers to tables that live as long as the program, so callers may keep pointers into
// it. Other families get kNone, so no check for null is needed.
const FamilyWatch& family_watch(Family family) {
  switch (family) {
    case kBq20z: return kWatchBq20z;
    case kBq30z55: return kWatchBq30z55;
    case kBq40z50: return kWatchBq40z50;
    default: return kNone;
  }
}

void read_sample(Gauge& g, Family family, Sample& out, bool capacity_mode) {
  // The caller sets elapsed_ms before the call, and the reset below would wipe it. The reset
  // itself keeps values of the sample before from passing as fresh ones.
  const uint64_t elapsed = out.elapsed_ms;
  out = Sample{};
  out.elapsed_ms = elapsed;
  auto failed = [&](const char* what) { note_failure(out, what, g.bus); };

  for (const WordRead& r : kWordReads) {
    // Cleared before each read: a flag left set by an earlier failure would make this read count
    // as failed too.
    g.bus.troubled = false;
    const int v = read_word(g.bus, r.command);
    if (v < 0 || g.bus.troubled) {
      failed(kQuantityInfo[r.quantity].key);
      continue;
    }
    out.ok[r.quantity] = true;
    // A raw 0xFE0C is -500 mA when taken as signed; unsigned it would show as 65036.
    double value = r.is_signed ? static_cast<int16_t>(v) : v;
    if (r.quantity == kTemperature) value = temperature_celsius(v);
    // The gauge counts in 10 mWh in this mode, so a raw 4400 becomes 44000 mWh.
    if (capacity_mode && (r.quantity == kRemainingCapacity || r.quantity == kFullChargeCapacity)) value *= 10;
    out.value[r.quantity] = value;
  }

  CellVoltages cells{};
  g.bus.troubled = false;
  read_cell_voltages(g.bus, cells);
  // One flag covers the whole cell read, so trouble during it drops all four cells.
  if (g.bus.troubled) {
    failed("cells");
  } else {
    // Relies on kCell1 to kCell4 being consecutive in Quantity.
    for (int c = 0; c < 4; ++c) {
      out.ok[kCell1 + c] = true;
      out.value[kCell1 + c] = cells.mv[c];
    }
  }

  g.bus.troubled = false;
  const int status = read_word(g.bus, kBatteryStatus);
  if (status < 0 || g.bus.troubled) {
    failed("battery_status");
  } else {
    out.status_ok = true;
    out.battery_status = static_cast<uint16_t>(status);
  }

  // The family's register and seal state, through the route its report uses.
  switch (family) {
    case kBq40z50:
    case kBq30z55: {
      const Access access = family == kBq40z50 ? Access::BlockAccess : Access::ManufacturerData;
      const int size = family_watch(family).register_size;
      const int echo = family == kBq40z50 ? 2 : 0;  // the count of a 0x44 answer holds the echo
      g.bus.troubled = false;
      int n = read_register(g, access, kGaugingStatusSub);
      // An answer shorter than the register is refused: 3 + 2 = 5 for the bq40z50, 2 + 0 = 2 for
      // the bq30z55.
      if (n < size + echo || g.bus.troubled) {
        failed("gauging_status");
      } else {
        out.register_ok = true;
        // Must come before the next read_register, whose answer lands in the same block. The echo
        // counts in n only; the register's bytes are taken from the start of the block.
        std::memcpy(out.register_bytes, g.state.block, static_cast<size_t>(size));
      }
      g.bus.troubled = false;
      n = read_register(g, access, kOperationStatusSub);
      if (n < 2 + echo || g.bus.troubled) {
        failed("seal_state");
      } else {
        // The low byte comes first, so bits 9..8 are the two lowest of block[1]: 0x02 there gives
        // unsealed.
        out.seal = seal_from_sec_bits(g.state.block[1] & 0x03);
      }
      break;
    }
    case kBq20z: {
      g.bus.troubled = false;
      const int word = manufacturer_access_word(g, kOperationStatusSub, 1);
      if (word < 0 || g.bus.troubled) {
        failed("operation_status");
      } else {
        out.register_ok = true;
        // Split low byte first, as the block reads give it, so that register_hex and
        // register_names need no case for this family. The same word also holds the seal bits,
        // which saves a second read.
        out.register_bytes[0] = static_cast<uint8_t>(word & 0xFF);
        out.register_bytes[1] = static_cast<uint8_t>(word >> 8);
        out.seal = seal_from_word(static_cast<unsigned>(word));
      }
      break;
    }
    default:
      break;
  }
}

bool cell_spread(const Sample& s, double& spread_mv) {
  int n = 0;
  double lo = 0, hi = 0;
  for (int c = kCell1; c <= kCell4; ++c) {
    // Cells at 4100, 4085, 0 and 0 give a spread of 15. With a single cell left the spread is 0
    // and the result false.
    if (!s.ok[c] || s.value[c] <= 0) continue;
    if (n == 0 || s.value[c] < lo) lo = s.value[c];
    if (n == 0 || s.value[c] > hi) hi = s.value[c];
    ++n;
  }
  spread_mv = hi - lo;
  return n >= 2;
}

namespace {

// Appends a flag's name (its padding trimmed) after a space.
void append_name(char* dst, size_t size, size_t& used, const char* name) {
  while (*name == ' ') ++name;
  size_t len = std::strlen(name);
  while (len > 0 && name[len - 1] == ' ') --len;
  // Room is needed for a space, the name and the terminator. A name that does not fit is left out
  // whole, never cut, though a shorter one after it may still go in.
  if (len == 0 || used + len + 2 > size) return;
  if (used > 0) dst[used++] = ' ';
  std::memcpy(dst + used, name, len);
  used += len;
  dst[used] = '\0';
}

}  // namespace

size_t battery_status_names(const Sample& s, Family family, char* dst, size_t size) {
  size_t used = 0;
  // Terminated before the early return, so callers can print dst without looking at the result.
  if (size) dst[0] = '\0';
  if (!s.status_ok) return 0;
  const Family f = family == kFamilyCount ? kBq40z50 : family;  // any family's bits but the bq9000 error code
  for (const WordFlag& flag : battery_status_flags(f)) {
    if (s.battery_status & flag.mask) append_name(dst, size, used, flag.name);
  }
  return used;
}

size_t register_names(const Sample& s, Family family, char* dst, size_t size) {
  size_t used = 0;
  if (size) dst[0] = '\0';
  if (!s.register_ok) return 0;
  const FamilyWatch& fw = family_watch(family);
  for (const ByteFlag& flag : fw.flags) {
    // register_bytes holds four bytes; a flag placed beyond them is passed over instead of read
    // out of bounds.
    if (flag.byte < 4 && (s.register_bytes[flag.byte] & flag.mask)) append_name(dst, size, used, flag.name);
  }
  // Both loops run, but a family fills at most one of the two tables. Bytes 0x01, 0x40 make the
  // word 0x4001.
  const unsigned word = s.register_bytes[0] | (s.register_bytes[1] << 8);
  for (const WordFlag& flag : fw.word_flags) {
    if (word & flag.mask) append_name(dst, size, used, flag.name);
  }
  return used;
}

size_t register_hex(const Sample& s, Family family, char* dst, size_t size) {
  size_t used = 0;
  if (size) dst[0] = '\0';
  if (!s.register_ok) return 0;
  // The bytes are stored low first and printed from the top: 0x34, 0x12 comes out as "1234".
  for (int i = family_watch(family).register_size - 1; i >= 0; --i)
    used += format_to(dst + used, size - used, "%02X", s.register_bytes[i]);
  return used;
}

const char* seal_name(const Sample& s, Family family) {
  const bool unconfirmed = family_watch(family).seal_unconfirmed;
  switch (s.seal) {
    case 0: return unconfirmed ? "sealed (unconfirmed)" : "sealed";
    case 1: return unconfirmed ? "unsealed (unconfirmed)" : "unsealed";
    case 2: return unconfirmed ? "full access (unconfirmed)" : "full access";
    default: return nullptr;
  }
}

}  // namespace zl

// Built-in packs, written as scenario text and parsed like a scenario file,
// so that a model can be extended line by line (family registers, sub
// answers) and a scenario can start from one with `gauge NAME`.
//
// Each is a plausible laptop pack with the standard Smart Battery answers.
// Cell voltages sit in 0x3F (cell 1) down to 0x3C (cell 4; 0 on a 3S pack)
// and add up to within a few mV of Voltage (0x09).
#include <cstdio>
#include <cstring>

#include "platform/text.h"
#include "sim/scenario.h"

namespace zl {

namespace {

// The answers every built-in pack shares, first in each model's text: a
// model's own lines after them override any of them.
#define ZL_SMART_BATTERY_BASE                                          \
  "word 0x00 0x0000          # ManufacturerAccess\n"                    \
  "word 0x02 10              # RemainingTimeAlarm, min\n"               \
  "word 0x03 0x6001          # BatteryMode: capacities in mA/mAh\n"     \
  "word 0x04 0               # AtRate\n"                                \
  "word 0x05 65535           # AtRateTimeToFull\n"                      \
  "word 0x06 65535           # AtRateTimeToEmpty\n"                     \
  "word 0x07 1               # AtRateOK\n"                              \
  "word 0x13 65535           # AverageTimeToFull: not charging\n"       \
  "word 0x1A 0x0031          # SpecificationInfo\n"                     \
  "block 0x22 \"LION\"         # DeviceChemistry\n"

// 3S2P, 4400 mAh, in full access, discharging at 1.25 A.
constexpr const char kBq20z[] = ZL_SMART_BATTERY_BASE R"(# bq20z-family gauge, 3S2P laptop pack
word 0x01 440             # RemainingCapacityAlarm, mAh
word 0x08 2982            # Temperature, 0.1 K (25.05 C)
word 0x09 11800           # Voltage, mV
word 0x0A -1250           # Current, mA (discharging)
word 0x0B -1180           # AverageCurrent, mA
word 0x0C 2               # MaxError, %
word 0x0D 76              # RelativeStateOfCharge, %
word 0x0E 70              # AbsoluteStateOfCharge, %
word 0x0F 3120            # RemainingCapacity, mAh
word 0x10 4105            # FullChargeCapacity, mAh
word 0x11 150             # RunTimeToEmpty, min
word 0x12 158             # AverageTimeToEmpty, min
word 0x14 3000            # ChargingCurrent, mA
word 0x15 12600           # ChargingVoltage, mV
word 0x16 0x00C0          # BatteryStatus: INIT DSG
word 0x17 187             # CycleCount
word 0x18 4400            # DesignCapacity, mAh
word 0x19 10800           # DesignVoltage, mV
word 0x1B 0x4A6E          # ManufactureDate 2017-03-14
word 0x1C 0x2F41          # SerialNumber
block 0x20 "SMP"          # ManufacturerName
block 0x21 "PK3S2P-44"    # DeviceName
word 0x3C 0               # CellVoltage4: no fourth cell
word 0x3D 3938            # CellVoltage3
word 0x3E 3930            # CellVoltage2
word 0x3F 3934            # CellVoltage1
word 0x46 0x0006          # FETControl: CHG and DSG on, pre-charge off
# ManufacturerAccess sub-commands, answered through a read of 0x00
sub 0x00 0x0001 word 0x0450   # DeviceType
sub 0x00 0x0002 word 0x0107   # FirmwareVersion
sub 0x00 0x0003 word 0x00A4   # HardwareVersion
sub 0x00 0x0006 word 0x0000   # FET state: both FETs on
sub 0x00 0x0008 word 0x0100   # ChemistryID
sub 0x00 0x0051 word 0x0000   # SafetyStatus
sub 0x00 0x0053 word 0x0000   # PFStatus
sub 0x00 0x0054 word 0x8443   # OperationStatus: PRES LDMD DSG VOK QEN; SS and FAS clear = full access
sub 0x00 0x0055 word 0x0000   # ChargingStatus
# Security keys, little-endian word pairs (answered while unsealed)
block 0x60 5A 1C 93 E4    # UnSeal key
block 0x61 7E 4B D2 08    # Full-Access key
block 0x62 41 28 7D 06    # PF key
# Data flash through 0x77 / 0x78, big-endian fields
# subclass 82: Qmax Cell 0..3, Qmax Pack, Cycle Count, Update Status, Avg I, Avg P, Delta Voltage
sub 0x78 0x0052 10 66 10 5B 10 6D 11 30 10 5B 00 BB 0E FB 1E FE 3A 00 05
# subclasses 88..91: R_a flag, then 15 cell resistances (cell 3 unused on a 3S pack)
sub 0x78 0x0058 00 55 00 8C 00 86 00 80 00 7B 00 7A 00 7C 00 80 00 86 00 8F 00 9A 00 AC 00 C7 00 F2 01 3C 02 10
sub 0x78 0x0059 00 55 00 8F 00 88 00 81 00 7D 00 7B 00 7E 00 82 00 88 00 91 00 9C 00 AF 00 CA 00 F6 01 41 02 18
sub 0x78 0x005A 00 55 00 8A 00 84 00 7F 00 7A 00 79 00 7B 00 7F 00 85 00 8E 00 98 00 AA 00 C5 00 EF 01 38 02 0B
sub 0x78 0x005B FF 55 00 A0 00 9B 00 96 00 91 00 8C 00 8E 00 93 00 9B 00 A6 00 B4 00 C8 00 E6 01 12 01 5E 02 3A
)";

// 3S2P, 5200 mAh, charging at 1.85 A, in full access.
constexpr const char kBq30z55[] = ZL_SMART_BATTERY_BASE R"(# bq30z55 gauge, 3S2P laptop pack
word 0x01 520             # RemainingCapacityAlarm, mAh
word 0x08 3011            # Temperature, 0.1 K (27.95 C)
word 0x09 11520           # Voltage, mV
word 0x0A 1850            # Current, mA (charging)
word 0x0B 1842            # AverageCurrent, mA
word 0x0C 1               # MaxError, %
word 0x0D 58              # RelativeStateOfCharge, %
word 0x0E 56              # AbsoluteStateOfCharge, %
word 0x0F 2888            # RemainingCapacity, mAh
word 0x10 4980            # FullChargeCapacity, mAh
word 0x11 65535           # RunTimeToEmpty: charging
word 0x12 65535           # AverageTimeToEmpty
word 0x13 68              # AverageTimeToFull, min
word 0x14 2500            # ChargingCurrent, mA
word 0x15 12600           # ChargingVoltage, mV
word 0x16 0x0080          # BatteryStatus: INIT
word 0x17 64              # CycleCount
word 0x18 5200            # DesignCapacity, mAh
word 0x19 11100           # DesignVoltage, mV
word 0x1B 0x4F02          # ManufactureDate 2019-08-02
word 0x1C 0x0A57          # SerialNumber
block 0x20 "SANYO"        # ManufacturerName
block 0x21 "PK3S2P-52"    # DeviceName
word 0x3C 0               # CellVoltage4: no fourth cell
word 0x3D 3843            # CellVoltage3
word 0x3E 3838            # CellVoltage2
word 0x3F 3841            # CellVoltage1
# ManufacturerData (0x23) answers after a sub-command written to 0x00,
# register bytes least significant first
sub 0x23 0x0001 50 05                 # DeviceType 0x0550
sub 0x23 0x0002 50 05 02 01 00 27 00 03 85 00 00   # FirmwareVersion: device 0550, version 0201, build 0027
sub 0x23 0x0003 A3 00                 # HardwareVersion
sub 0x23 0x0006 10 12                 # ChemistryID 0x1210
sub 0x23 0x0051 00 00 00 00           # SafetyStatus: nothing tripped
sub 0x23 0x0053 00 00 00 00           # PFStatus: no permanent failure
sub 0x23 0x0054 07 01 00 00           # OperationStatus: PRES DSG CHG, SEC0 = full access
sub 0x23 0x0055 08 02 00              # ChargingStatus: room temperature, mid-voltage range
sub 0x23 0x0056 18 00                 # GaugingStatus: VOK QEN
sub 0x23 0x0057 78 00                 # ManufacturingStatus: PF LF FET GAUGE enabled
# LifetimeDataBlock1 (the bq40z50's layout: unconfirmed on bq30z55)
sub 0x23 0x0060 4E 10 51 10 4C 10 00 00 4A 10 00 00 20 1C 00 00 10 27 00 00 B8 0B 00 00 2D 1E 1A 14 00 00 00 00
# Qmax of cells 0..3 as little-endian words at bytes 10..17 (the unused
# fourth cell keeps the design capacity)
sub 0x23 0x0073 64 00 58 00 60 00 5E 00 01 00 3C 14 34 14 47 14 50 14 34 14 00 00 00 00 00 00 00 00 00 00
# Data-flash rows through 0x2F. 0x0116: Qmax of cells 0..3 big-endian from
# byte 3, pack Qmax, cycle count, update status (0x0E, learnt) at byte 15.
sub 0x2F 0x0116 00 00 00 14 3C 14 34 14 47 14 50 14 34 00 40 0E 00 00 0B B8 00 0A 00 00 00 00 00 00 00 00 00 00
# 0x011C: update status in byte 0
sub 0x2F 0x011C 05 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00
# R_a tables of cells 0..3: flag word, then 15 resistances (cell 3 unused on a 3S pack)
sub 0x2F 0x0128 00 55 00 8C 00 86 00 80 00 7B 00 7A 00 7C 00 80 00 86 00 8F 00 9A 00 AC 00 C7 00 F2 01 3C 02 10
sub 0x2F 0x012A 00 55 00 8F 00 88 00 81 00 7D 00 7B 00 7E 00 82 00 88 00 91 00 9C 00 AF 00 CA 00 F6 01 41 02 18
sub 0x2F 0x012C 00 55 00 8A 00 84 00 7F 00 7A 00 79 00 7B 00 7F 00 85 00 8E 00 98 00 AA 00 C5 00 EF 01 38 02 0B
sub 0x2F 0x012E FF 55 00 A0 00 9B 00 96 00 91 00 8C 00 8E 00 93 00 9B 00 A6 00 B4 00 C8 00 E6 01 12 01 5E 02 3A
)";

// 4S1P, 3560 mAh, nearly full, light discharge, in full access.
constexpr const char kBq40z50[] = ZL_SMART_BATTERY_BASE R"(# bq40z50 gauge, 4S1P laptop pack
word 0x01 356             # RemainingCapacityAlarm, mAh
word 0x08 3001            # Temperature, 0.1 K (26.95 C)
word 0x09 16480           # Voltage, mV
word 0x0A -410            # Current, mA (discharging)
word 0x0B -395            # AverageCurrent, mA
word 0x0C 1               # MaxError, %
word 0x0D 93              # RelativeStateOfCharge, %
word 0x0E 89              # AbsoluteStateOfCharge, %
word 0x0F 3173            # RemainingCapacity, mAh
word 0x10 3412            # FullChargeCapacity, mAh
word 0x11 464             # RunTimeToEmpty, min
word 0x12 482             # AverageTimeToEmpty, min
word 0x14 2000            # ChargingCurrent, mA
word 0x15 17400           # ChargingVoltage, mV
word 0x16 0x00C0          # BatteryStatus: INIT DSG
word 0x17 42              # CycleCount
word 0x18 3560            # DesignCapacity, mAh
word 0x19 15400           # DesignVoltage, mV
word 0x1B 0x5365          # ManufactureDate 2021-11-05
word 0x1C 0x1F3C          # SerialNumber
block 0x20 "LGC"          # ManufacturerName
block 0x21 "PK4S1P-35"    # DeviceName
word 0x3C 4119            # CellVoltage4
word 0x3D 4124            # CellVoltage3
word 0x3E 4118            # CellVoltage2
word 0x3F 4121            # CellVoltage1
# ManufacturerBlockAccess (0x44) answers, data after the echo, little-endian
sub 0x44 0x0001 00 45                 # DeviceType 0x4500
sub 0x44 0x0002 45 00 01 09 00 16 00 03 85 00 00   # FirmwareVersion: device 4500, version 0109, build 0016
sub 0x44 0x0003 A1 00                 # HardwareVersion
sub 0x44 0x0006 10 12                 # ChemistryID 0x1210
sub 0x44 0x0051 00 00 00 00           # SafetyStatus: nothing tripped
sub 0x44 0x0053 00 00 00 00           # PFStatus: no permanent failure
sub 0x44 0x0054 07 01 00 00           # OperationStatus: PRES DSG CHG, SEC0 = full access
sub 0x44 0x0055 08 08 00              # ChargingStatus: room temperature, high-voltage range
sub 0x44 0x0056 40 18 00              # GaugingStatus: DSG, VOK QEN
sub 0x44 0x0057 78 00                 # ManufacturingStatus: PF LF FET GAUGE enabled
# LifetimeDataBlock1: highest cell voltages (mV, little-endian), then more
sub 0x44 0x0060 4E 10 51 10 4C 10 50 10 4A 10 00 00 20 1C 00 00 10 27 00 00 B8 0B 00 00 2D 1E 1A 14 00 00 00 00
# Qmax: cells 0..3 at bytes 6..13, pack at 14, update status (0x0E, learnt) at 18
sub 0x44 0x0118 00 00 2A 00 D4 0D 5D 0D 51 0D 59 0D 56 0D 51 0D 00 00 0E 00 00 00 00 00 00 00 00 00 00 00 00 00
# R_a tables of cells 0..3: flag word, then 15 resistances
sub 0x44 0x0108 55 00 5E 00 58 00 53 00 50 00 4E 00 4F 00 52 00 57 00 5F 00 69 00 77 00 8A 00 A6 00 D1 00 1A 01
sub 0x44 0x010A 55 00 60 00 5A 00 55 00 51 00 4F 00 50 00 53 00 59 00 61 00 6B 00 7A 00 8D 00 AA 00 D6 00 21 01
sub 0x44 0x010C 55 00 5D 00 57 00 52 00 4F 00 4D 00 4E 00 51 00 56 00 5E 00 68 00 76 00 88 00 A4 00 CE 00 16 01
sub 0x44 0x010E 55 00 5F 00 59 00 54 00 51 00 4F 00 4F 00 53 00 58 00 60 00 6A 00 78 00 8B 00 A8 00 D3 00 1D 01
)";

// 4S2P, 4800 mAh, worn, idle drain; a bq8030-class gauge running a pack
// maker's firmware, which keeps its state in the ManufacturerAccess word.
constexpr const char kBq9000[] = ZL_SMART_BATTERY_BASE R"(# bq9000-family gauge, 4S2P laptop pack
word 0x00 0xC000          # ManufacturerAccess: normal, DSG and CHG FETs on
word 0x01 480             # RemainingCapacityAlarm, mAh
word 0x03 0x6000          # BatteryMode
word 0x08 2958            # Temperature, 0.1 K (22.65 C)
word 0x09 14890           # Voltage, mV
word 0x0A -95             # Current, mA (idle drain)
word 0x0B -97             # AverageCurrent, mA
word 0x0C 4               # MaxError, %
word 0x0D 41              # RelativeStateOfCharge, %
word 0x0E 36              # AbsoluteStateOfCharge, %
word 0x0F 1726            # RemainingCapacity, mAh
word 0x10 4210            # FullChargeCapacity, mAh
word 0x11 1090            # RunTimeToEmpty, min
word 0x12 1067            # AverageTimeToEmpty, min
word 0x14 2400            # ChargingCurrent, mA
word 0x15 16800           # ChargingVoltage, mV
word 0x16 0x00C0          # BatteryStatus: INIT DSG, error code OK
word 0x17 311             # CycleCount
word 0x18 4800            # DesignCapacity, mAh
word 0x19 14800           # DesignVoltage, mV
word 0x1A 0x0021          # SpecificationInfo
word 0x1B 0x40B7          # ManufactureDate 2012-05-23
word 0x1C 0x0C2D          # SerialNumber
block 0x20 "SONY"         # ManufacturerName
block 0x21 "PK4S2P-48"    # DeviceName
word 0x3C 3726            # CellVoltage4
word 0x3D 3719            # CellVoltage3
word 0x3E 3725            # CellVoltage2
word 0x3F 3722            # CellVoltage1
# The firmware's own answers: ManufacturerData, and words read back from
# ManufacturerAccess after a sub-command is written to it
block 0x23 30 38 30 33 12 05 0C 2D   # ManufacturerData: firmware tag "0803", lot code
sub 0x00 0x0001 word 0x8030   # DeviceType
sub 0x00 0x0002 word 0x0121   # FirmwareVersion
)";

// The bq40z50 pack through a learning cycle: a rest, a charge at 3 A up to
// 16.8 V with its taper, a rest, a discharge at 1C down to 12 V and a last
// rest, about two hours and fifty minutes; the gauge starts with a full
// charge capacity below the cells' own and learns it at the rests.
constexpr const char kBq40z50Cycle[] = R"(# bq40z50 pack through a learning cycle
gauge bq40z50
pack cells 4 capacity 3400 fcc 3180 soc 30 resistance 50 ambient 24 thermal 5 cycles 42
profile rest 16m
profile charge 3000mA to 16800mV
profile taper to 150mA
profile rest 16m
profile discharge 3400mA to 12000mV
profile rest 16m
)";

// A built-in pack: the name it is asked for by and the scenario text it stands for. Both pointers
// refer to constants that last as long as the program, so an entry owns nothing and a pointer
// taken out of one stays valid after the lookup.
struct Model {
  // Matched without regard to case by model_text but listed as written here by model_names. Two
  // entries must not differ in case alone: the search stops at the first, so the second could not
  // be reached.
  const char* name;
  // Still to be parsed when it is handed out. Four of the texts begin with the shared base lines,
  // joined on at compile time as adjacent string literals. The cycle's text has none of its own:
  // it gets them through its `gauge bq40z50` line.
  const char* text;
};

// Table order is both the order of the search in model_text and the order of the list in
// model_names. One row depends on another: the cycle's text names bq40z50, so renaming or dropping
// that row would leave its `gauge` line with nothing to find. A new pack needs a text constant and
// a row here; both functions take the row count from the array, and only the list's buffer has a
// fixed size to keep in mind.
constexpr Model kModels[] = {
    {"bq20z", kBq20z},
    {"bq30z55", kBq30z55},
    {"bq40z50", kBq40z50},
    {"bq40z50-cycle", kBq40z50Cycle},
    {"bq9000", kBq9000},
};

}  // namespace

// Walks the table and hands back the stored text itself, neither parsed nor copied, so the caller
// must not free it. The result has to be checked: null stands for a null name as well as for a
// name that no row has.
const char* model_text(const char* name) {
  // A null name is turned away before the loop, so the comparison gets two real strings and the
  // caller sees the same result as for a name that is not listed.
  if (name == nullptr) return nullptr;
  // The first match ends the search. A name at the end, such as bq9000, is compared with four rows
  // before its own, which is cheap enough at this size to need no index or sorted order; rows can
  // therefore be added anywhere.
  for (const Model& m : kModels) {
    if (same_text_any_case(m.name, name)) return m.text;  // BQ40Z50 is bq40z50
  }
  // No pack is assumed for an unknown name. Falling back to one here would hide a misspelling from
  // the caller, which could then run a scenario on the wrong pack.
  return nullptr;
}

// The result points into a buffer that belongs to this function: it stays valid for the whole run,
// each call returns the same address, and the caller must not free it. With the present table it
// reads "bq20z, bq30z55, bq40z50, bq40z50-cycle, bq9000".
const char* model_names() {
  // Joined once from the table, so a model added there is listed too.
  static char names[128];
  // A static array starts filled with zeros, so an empty first byte means the list is not built
  // yet. The first name stored makes that byte non-zero and later calls skip the loop. This relies
  // on the first row's name not being empty.
  if (names[0] == '\0') {
    // Characters written so far, without the terminator. names + used is therefore the place of
    // the terminator, which the next piece overwrites. The five names and their separators come to
    // 46 characters, so the list takes 47 of the 128 bytes.
    size_t used = 0;
    for (const Model& m : kModels) {
      // The separator goes in front of a name, and only once something is written, so the list has
      // no comma at either end. Traced: "bq20z" returns 5 and used becomes 5; ", bq30z55" returns
      // 9 and used becomes 14; ", bq40z50" takes it to 23, ", bq40z50-cycle" to 38 and ", bq9000"
      // to 46. The size passed is the room left, terminator included.
      const int n = std::snprintf(names + used, sizeof names - used, "%s%s", used ? ", " : "", m.name);
      // snprintf returns the length the whole piece would have had, not what it stored, so a value
      // equal to the room left already means that the last character was lost to the terminator.
      // The sign is tested first because a negative result must not be read as a size.
      if (n < 0 || static_cast<size_t>(n) >= sizeof names - used) break;
      // Reached only when the piece fitted whole, so used stays below the buffer size and the
      // subtraction in the next round cannot wrap to a huge size_t.
      used += static_cast<size_t>(n);
    }
  }
  // After an early break this is still a terminated string: it holds the names that fitted and
  // perhaps the start of the next.
  return names;
}

}  // namespace zl

// The bq9000-family report (bq9000, bq8050, bq8055, bq8030, m37512 gauges)
// and the boot-ROM probe it shares with the register sweeps.
//
// The page differs from the other reports in its own header with a
// device-mode line, an error-code line after BatteryStatus and the decode of
// the ManufacturerAccess word, which these firmwares use as a status word.
#include <span>

#include "adapter/adapter.h"
#include "platform/console.h"
#include "reports/report.h"
#include "reports/reports.h"
#include "smbus/smbus.h"

namespace zl {

// ---- boot-ROM probe ---------------------------------------------------------------

void boot_rom_probe() {
  // In boot ROM the gauge answers 0x0D with its boot-ROM version, which is
  // above 100; a failed read counts as boot ROM too.
  const int v = read_word(0x0D);
  if (v > 100 || v < 0) {
    report.device_mode = 1;
    set_colour(Yellow);
    print(" BootRom = %04X\n", static_cast<unsigned>(v));
  } else {
    report.device_mode = 0;
    set_colour(White);
    print(" RW 0x0d = %04X\n", static_cast<unsigned>(v));
  }
}

namespace {

// ---- rows -----------------------------------------------------------------------

// Standard Smart Battery data, top of the page down to Remaining Capacity.
constexpr Row kStandardRows[] = {
    {0x18, Kind::Capacity, " Design Capacity:            ", Yellow, nullptr, White, 0},
    {0x10, Kind::Capacity, " Full Charge Capacity:...... ", Cyan, nullptr, Yellow, 0},
    {0x17, Kind::Word, " Cycle Count:                ", Magenta, "%u\n", Green, 0},
    {0x1B, Kind::Date, " Manufacture Date:..... ", Cyan, nullptr, Yellow, 0},
    {0x19, Kind::Word, " Design Voltage:             ", Yellow, "%u mV\n", White, 0},
    {0x20, Kind::StringRecv, " Manufacturer Name:......... ", Red, nullptr, Red, 3},
    {0x21, Kind::StringRecv, " Device Name:                ", Green, nullptr, Green, 3},
    {0x1C, Kind::Word, nullptr, Magenta, " Serial Number:............. %04X Hex\n", kEngine, 0},
    {0x15, Kind::Word, " Charging Voltage:           ", Yellow, "%u mV\n", Yellow, 0},
    {0x14, Kind::Word, " Charging Current:.......... ", White, "%u mA\n", White, 0},
    {0x22, Kind::StringRecv, " Device Chemistry:           ", Cyan, nullptr, Red, 3},
    {0x08, Kind::Temperature, nullptr, Green, " Temperature:............... %02.02f C\n", kEngine, 0},
    {0x09, Kind::Word, " Voltage:                    ", Yellow, "%u mV\n", Yellow, 0},
    {0x0A, Kind::Signed16, " Current:................... ", White, "%d mA\n", White, 0},
    {0x0D, Kind::Word, nullptr, Cyan, " RelativeSOC                 %u %%\n", kEngine, 0},
    {0x0E, Kind::Word, nullptr, Green, " AbsoluteSOC................ %u %%\n", kEngine, 0},
    {0x0F, Kind::Capacity, " Remaining Capacity:         ", Yellow, nullptr, Magenta, 0},
};

constexpr Row kMaxErrorRow = {0x0C, Kind::Word, " Max Error:                  ", Cyan, "%u %%\n", White, 1};
constexpr Row kBatteryModeRow = {0x03, Kind::Word, " BatteryMode (0x03):........ ", Cyan, "%04X Hex\n", Yellow, 1};

// A row whose word is read after its label, with a colour set before the
// read; the value shows in the colour the read leaves (engine colour).
struct LabelFirstRow {
  uint8_t command;
  const char* label;
  int label_colour;
  int pre_colour;
  const char* format;
  unsigned sleep;
};

constexpr LabelFirstRow kSpecificationInfoRow = {0x1A, " Specification Info:........ ", Yellow, White, "%04x Hex\n", 0};
constexpr LabelFirstRow kBatteryStatusRow = {0x16, " BatteryStatus (0x16):...... ", Cyan, Yellow, "%04X Hex\n", 1};
constexpr LabelFirstRow kManufacturerAccessRow = {0x00, " Manufacturer Access (0x00): ", Yellow, White, "%04X Hex\n", 1};

void print_label_first_row(const LabelFirstRow& row) {
  piece(row.label_colour, row.label);
  set_colour(row.pre_colour);
  report.value = read_word(row.command);
  if (row.sleep) sleep_ms(row.sleep);
  print(row.format, static_cast<unsigned>(report.value));
}

// ---- flag rows ------------------------------------------------------------------

constexpr WordFlag kBatteryStatusFlags[] = {
    {0x8000, " OCA"}, {0x4000, " TCA"}, {0x1000, " OTA"},  {0x0800, " TDA"}, {0x0200, " RCA"},
    {0x0100, " RTA"}, {0x0080, " INIT"}, {0x0040, " DSG"}, {0x0020, " FC"},  {0x0010, " FD"},
};

constexpr WordFlag kBatteryModeFlags[] = {
    {0x8000, " CapM"}, {0x4000, " ChgM"}, {0x2000, " AM"},  {0x0200, " PB"},
    {0x0100, " CC"},   {0x0080, " CF"},   {0x0002, " PBS"}, {0x0001, " ICC"},
};

// ---- decoded fields ---------------------------------------------------------------

// A field of a status word: (word & mask) >> shift selects one text. A
// value without a text leaves its line empty.
struct FieldText {
  uint8_t value;
  int colour;
  const char* text;
};

struct Field {
  uint16_t mask;
  uint8_t shift;
  std::span<const FieldText> texts;
};

void print_field_line(int word, const Field& field) {
  const unsigned v = (static_cast<unsigned>(word) & field.mask) >> field.shift;
  for (const FieldText& t : field.texts) {
    if (t.value == v) {
      set_colour(t.colour);
      print("%s", t.text);
      break;
    }
  }
  print("\n");
}

// BatteryStatus bits 0..3: the error code of the last command.
constexpr FieldText kErrorCodes[] = {
    {0, Green, " OK"},
    {1, Yellow, " BUSY"},
    {3, Red, " Unsupport Command"},
    {4, Red, " Access Denied"},
    {5, Red, " OverFlow/UnderFlow"},
    {6, Red, " Bad Size DATA"},
    {7, Red, " Unknown Error"},
};
constexpr Field kErrorCodeLine = {0x000F, 0, kErrorCodes};

// ManufacturerAccess as these firmwares report their state, one line per field.
constexpr FieldText kChargeControl[] = {
    {0, Green, " Normal"},
    {1, Red, " Over Charge Wait"},
    {2, Green, " Charging Current control"},
};
constexpr FieldText kCellDifference[] = {
    {1, Cyan, " Cell-Volt diff (Max-Min) => 300mV Full-CHG"},
    {0, Cyan, " Cell-Volt diff (Max-Min) < 300mV Full-CHG"},
};
constexpr FieldText kFccCorrection[] = {
    {1, Red, " FCC < 40% PRE-FCC Correction"},
    {0, White, " FCC => 40% PRE-FCC Correction"},
};
constexpr FieldText kErrors[] = {
    {0, Yellow, " Normal"},
    {1, Red, " Over-Volt det HW"},
    {2, Red, " Over-Volt det SW"},
    {3, Red, " FET Error"},
    {4, Red, " Cell-Short Error"},
    {5, Red, " Cell imbalance Error"},
    {7, Red, " Over Temp Error CHG"},
    {8, Red, " Over Temp Error DSG"},
    {10, Red, " Deeply DSG Error"},
    {12, Red, " FET Temp Error"},
    {13, Red, " Capacity Timer Error"},
};
constexpr FieldText kConditions[] = {
    {0, Green, " Normal"},
    {2, Green, " Fully CHG"},
    {3, Red, " Over Temp for CHG"},
    {4, Red, " Over Temp for DSG"},
    {5, Red, " Over DSG"},
    {6, Red, " Over CHG det S/W"},
    {8, Red, " DSG over Current det S/W"},
    {9, Red, " CHG over Current det S/W"},
    {10, Red, " Over Current det H/W"},
    {12, Red, " Vpack Low detect"},
    {15, Red, " SYSTEM fail(Err_CHKsumm,MEM,AFE,WhachDog,Slp)"},
};
constexpr FieldText kChargeMode[] = {
    {0, Red, " No CHG"},
    {1, Green, " Pre CHG"},
    {2, Green, " Normal CHG"},
    {3, Green, " Pulse CHG"},
};
constexpr FieldText kDischargeFet[] = {
    {1, Yellow, " DSG FET ON"},
    {0, Red, " DSG FET OFF"},
};
constexpr FieldText kChargeFet[] = {
    {1, Yellow, " CHG FET ON"},
    {0, Red, " CHG FET OFF"},
};

constexpr Field kManufacturerAccessLines[] = {
    {0x0003, 0, kChargeControl}, {0x0004, 2, kCellDifference}, {0x0008, 3, kFccCorrection},
    {0x00F0, 4, kErrors},        {0x0F00, 8, kConditions},      {0x3000, 12, kChargeMode},
    {0x4000, 14, kDischargeFet}, {0x8000, 15, kChargeFet},
};

// ---- page header ------------------------------------------------------------------

// Prints the header; false when the gauge is in boot ROM and the page ends.
bool bq9000_header() {
  clear_screen();
  boot_rom_probe();
  set_colour(Cyan);
  print(" Force Read = %u\n", bridge.force_read);
  piece(Magenta, kDash40);
  piece(Green, "           Zellora bq9000\n\n");
  piece(White, "     DEVICE starting in ");
  const bool normal = report.device_mode == 0;
  piece(Yellow, normal ? "Normal-mode\n" : "BOOT-ROM mod\n");
  piece(Magenta, kDash40);
  return normal;
}

}  // namespace

void bq9000_report() {
  report.capacity_mode = false;
  if (!bq9000_header()) return;  // boot ROM: magenta stays in force

  read_capacity_mode(0);
  print_rows(kStandardRows);
  cell_voltage_block();
  piece(Magenta, kDash38);

  print_label_first_row(kSpecificationInfoRow);
  piece(Magenta, kDash38);

  print_row(kMaxErrorRow);
  piece(Magenta, kDash38);

  print_label_first_row(kBatteryStatusRow);
  word_flags(report.value, kBatteryStatusFlags);
  print("\n");
  print_field_line(report.value, kErrorCodeLine);
  piece(Magenta, kDash38);

  print_row(kBatteryModeRow);
  word_flags(report.value, kBatteryModeFlags);
  print("\n");
  piece(Magenta, kDash38);

  print_label_first_row(kManufacturerAccessRow);
  for (const Field& line : kManufacturerAccessLines) print_field_line(report.value, line);
  piece(Magenta, kDash38);

  capacity_wear_row(kDash39x2);
}

}  // namespace zl

// The bq9000-family report (bq9000, bq8050, bq8055, bq8030, m37512 gauges)
// and the boot-ROM probe it shares with the register sweeps.
//
// The page differs from the other reports in its own header with a
// device-mode line, an error-code line after BatteryStatus and the decode of
// the ManufacturerAccess word, which these firmwares use as a status word.
#include <span>

#include "reports/reports.h"
#include "reports/standard_rows.h"

namespace zl {

// ---- boot-ROM probe ---------------------------------------------------------------

namespace {

// The probe's line: the value read, as the boot-ROM version or as 0x0D.
struct ProbeLine {
  int colour;
  const char* format;
};
constexpr ProbeLine kBootRomLine = {Yellow, " BootRom = %04X\n"};
constexpr ProbeLine kNormalLine = {White, " RW 0x0d = %04X\n"};

void draw_probe_line(const void* look, const Record& r) {
  const ProbeLine& line = *static_cast<const ProbeLine*>(look);
  set_colour(line.colour);
  print(line.format, static_cast<unsigned>(r.read_value));
}

}  // namespace

void boot_rom_probe(Gauge& g) {
  // In boot ROM the gauge answers 0x0D with its boot-ROM version, which is
  // above 100; a failed read counts as boot ROM too.
  const int v = read_device_mode(g);
  page_draw(g, {draw_probe_line, g.state.device_mode == 1 ? &kBootRomLine : &kNormalLine}, v);
}

namespace {

// ManufacturerAccess (0x00): these firmwares answer it with their state,
// decoded line by line below. The label comes before the read and white is
// set before it, so the value shows in the colour the read leaves.
constexpr Row kManufacturerAccessRow = {0x00, Kind::Word, " Manufacturer Access (0x00): ", Yellow, "%04X Hex\n",
                                        kEngine, 1, White, Order::LabelFirst};

// ---- decoded fields ---------------------------------------------------------------

// A field of a status word: (word & mask) >> shift selects one text. A
// value without a text leaves its line empty.
struct FieldText {
  uint8_t value;
  int colour;
  const char* text;
};

struct Field {
  const char* key;  // its record's
  uint16_t mask;
  uint8_t shift;
  std::span<const FieldText> texts;
};

// The field's text in its colour (none for a value without one), then the
// line's end.
void draw_field_line(const void* look, const Record& r) {
  for (const FieldText& t : static_cast<const Field*>(look)->texts) {
    if (t.value == static_cast<unsigned>(r.read_value)) {
      set_colour(t.colour);
      print("%s", t.text);
      break;
    }
  }
  print("\n");
}

// The field's record: its value and its text; the page draws its line.
void print_field_line(Gauge& g, int word, const Field& field) {
  const unsigned v = (static_cast<unsigned>(word) & field.mask) >> field.shift;
  Record r;
  r.key = field.key;
  r.has_word = r.has_number = true;
  r.word = v;
  r.number = v;
  for (const FieldText& t : field.texts)
    if (t.value == v) r.text = t.text;
  r.look = {draw_field_line, &field};
  r.read_value = static_cast<int>(v);
  record(g, r);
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
constexpr Field kErrorCodeLine = {"error_code", 0x000F, 0, kErrorCodes};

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
    {"charge_control", 0x0003, 0, kChargeControl}, {"cell_difference", 0x0004, 2, kCellDifference},
    {"fcc_correction", 0x0008, 3, kFccCorrection}, {"errors", 0x00F0, 4, kErrors},
    {"conditions", 0x0F00, 8, kConditions},        {"charge_mode", 0x3000, 12, kChargeMode},
    {"discharge_fet", 0x4000, 14, kDischargeFet},  {"charge_fet", 0x8000, 15, kChargeFet},
};

// ---- page header ------------------------------------------------------------------

// Prints the header; false when the gauge is in boot ROM and the page ends.
bool bq9000_header(Gauge& g) {
  page_clear_screen(g);
  boot_rom_probe(g);
  page_force_read_line(g);
  page_text(g, Magenta, kDash40);
  page_text(g, Green, "           Zellora bq9000\n\n");
  page_text(g, White, "     DEVICE starting in ");
  const bool normal = g.state.device_mode == 0;
  page_text(g, Yellow, normal ? "Normal-mode\n" : "BOOT-ROM mod\n");
  page_text(g, Magenta, kDash40);
  return normal;
}

}  // namespace

void bq9000_report(Gauge& g) {
  g.state.capacity_mode = false;
  if (!bq9000_header(g)) return;  // boot ROM: magenta stays in force

  read_capacity_mode(g, 0);
  print_standard_rows(g, kBq9000);
  cell_voltage_block(g);
  page_text(g, Magenta, kDash38);

  print_specification_info(g, kBq9000);
  page_text(g, Magenta, kDash38);

  print_max_error(g, kBq9000);
  page_text(g, Magenta, kDash38);

  print_battery_status(g, kBq9000);
  print_field_line(g, g.state.value, kErrorCodeLine);
  page_text(g, Magenta, kDash38);

  print_battery_mode(g, kBq9000);
  page_text(g, Magenta, kDash38);

  record_section(g, "registers");
  print_row(g, kManufacturerAccessRow);
  record_section(g, "manufacturer_access");
  for (const Field& line : kManufacturerAccessLines) print_field_line(g, g.state.value, line);
  page_text(g, Magenta, kDash38);

  capacity_wear_row(g, kDash39x2);
}

}  // namespace zl

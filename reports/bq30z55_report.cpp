// The bq30z55 report (main menu item 2): standard data, cell voltages,
// Specification Info and BatteryStatus, then the gauge's own registers read
// through ManufacturerAccess and ManufacturerData, Qmax and R_a flags when
// the gauge is not sealed, identification and the capacity wear.

#include "platform/console.h"
#include "reports/bq30z55_blocks.h"
#include "reports/report.h"
#include "reports/reports.h"
#include "smbus/smbus.h"

namespace zl {
namespace {

// Rows 1 to 17: read, then label, then value; only the name strings have
// a sleep of their own. The strings are read into the receive buffer and
// printed from it.
constexpr Row kStandardRows[] = {
    {0x18, Kind::Capacity, " Design Capacity:            ", Yellow, nullptr, White, 0},
    {0x10, Kind::Capacity, " Full Charge Capacity:...... ", Cyan, nullptr, Yellow, 0},
    {0x17, Kind::Word, " Cycle Count:                ", Magenta, "%u\n", Green, 0},
    {0x1B, Kind::Date, " Manufacture Date:..... ", Cyan, nullptr, Yellow, 0},
    {0x19, Kind::Word, " Design Voltage:             ", Yellow, "%u mV\n", White, 0},
    {0x20, Kind::StringRecv, " Manufacturer Name:......... ", Red, nullptr, Red, 3},
    {0x21, Kind::StringRecv, " Device Name:                ", Green, nullptr, Green, 3},
    {0x1C, Kind::Word, nullptr, Magenta, " Serial Number:............. %04X Hex\n", Magenta, 0},
    {0x15, Kind::Word, " Charging Voltage:           ", Yellow, "%u mV\n", Yellow, 0},
    {0x14, Kind::Word, " Charging Current:.......... ", White, "%u mA\n", White, 0},
    {0x22, Kind::StringRecv, " Device Chemistry:           ", Cyan, nullptr, Red, 3},
    {0x08, Kind::Temperature, nullptr, Green, " Temperature:............... %02.02f C\n", Green, 0},
    {0x09, Kind::Word, " Voltage:                    ", Yellow, "%u mV\n", Yellow, 0},
    {0x0A, Kind::Signed16, " Current:................... ", White, "%d mA\n", White, 0},
    {0x0D, Kind::Word, nullptr, Cyan, " RelativeSOC                 %u %%\n", Cyan, 0},
    {0x0E, Kind::Word, nullptr, Green, " AbsoluteSOC................ %u %%\n", Green, 0},
    {0x0F, Kind::Capacity, " Remaining Capacity:         ", Yellow, nullptr, Magenta, 0},
};

constexpr Row kSpecificationInfoRow = {0x1A, Kind::Word, " Specification Info:........ ", Yellow, "%04x Hex\n", Green, 0};

constexpr WordFlag kBatteryStatusFlags[] = {
    {0x8000, " OCA"}, {0x4000, " TCA"}, {0x1000, " OTA"}, {0x0800, " TDA"},
    {0x0200, " RCA"}, {0x0100, " RTA"}, {0x0080, " INIT"}, {0x0040, " DSG"},
    {0x0020, " FC"},  {0x0010, " FD"},  {0x0008, " EC3"}, {0x0004, " EC2"},
    {0x0002, " EC1"}, {0x0001, " EC0"},
};

constexpr Row kMaxErrorRow = {0x0C, Kind::Word, " Max Error:                  ", Cyan, "%u %%\n", White, 0};

void separator() { piece(Magenta, kDash38); }

// BatteryStatus: the label comes before the read and yellow is set before
// it, so the value shows in the colour the read leaves.
void battery_status_rows() {
  piece(Cyan, " Battery Status (0x16):...... ");
  set_colour(Yellow);
  report.value = read_word(0x16);
  print("%04X Hex\n", static_cast<unsigned>(report.value));
  word_flags(report.value, kBatteryStatusFlags);
  print("\n");
}

}  // namespace

void bq30z55_report() {
  page_header("          Zellora bq30z55\n", "            READ Battery Info\n");
  if (boot_rom_gate(0)) {
    piece(White, kDash39);
    piece(Red, "         DEVICE in BOOT-ROM mod\n\n");
    piece(Yellow, "     Please EXIT from BOOT-ROM mod\n");
    piece(White, kDash39);
    set_colour(Cyan);
    return;
  }
  read_capacity_mode(0);
  print_rows(kStandardRows);
  cell_voltage_block();

  print_row(kSpecificationInfoRow);
  separator();
  battery_status_rows();
  separator();

  bq30z55::operation_status();
  seal_state_manufacturer_data();  // prints its own two separators
  bq30z55::gauging_status();
  bq30z55::manufacturing_status();
  bq30z55::safety_status();
  bq30z55::pf_status();
  bq30z55::charging_status();

  print_row(kMaxErrorRow);
  separator();

  if (report.seal_state != 0) {
    bq30z55::QmaxWork work;
    bq30z55::qmax_section(work);  // ends with its separator
  }

  bq30z55::identification_rows();
  separator();

  capacity_wear_row(kDash39);
}

}  // namespace zl

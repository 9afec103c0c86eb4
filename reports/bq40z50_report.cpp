// The bq40z50 report (main menu item 3): standard data, cell voltages,
// BatteryStatus and BatteryMode, then the gauge's own registers read
// through ManufacturerBlockAccess (0x44), Qmax and R_a flags when the gauge
// is not sealed, identification and the capacity wear.
#include "platform/console.h"
#include "reports/bq40z50_blocks.h"
#include "reports/report.h"
#include "reports/reports.h"
#include "smbus/smbus.h"

namespace zl {
namespace {

// Rows 1 to 17: read, then label, then value. The name strings are read
// into the receive buffer and printed from it.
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

// Table B, BatteryStatus (0x16) flags.
constexpr WordFlag kBatteryStatusFlags[] = {
    {0x8000, " OCA"}, {0x4000, " TCA"}, {0x1000, " OTA"}, {0x0800, " TDA"},
    {0x0200, " RCA"}, {0x0100, " RTA"}, {0x0080, " INIT"}, {0x0040, " DSG"},
    {0x0020, " FC"},  {0x0010, " FD"},  {0x0008, " EC3"}, {0x0004, " EC2"},
    {0x0002, " EC1"}, {0x0001, " EC0"},
};

constexpr Row kBatteryModeRow = {0x03, Kind::Word, " BatteryMode (0x03):........ ", Cyan, "%04X Hex\n", Yellow, 0};

// Table C, BatteryMode (0x03) flags.
constexpr WordFlag kBatteryModeFlags[] = {
    {0x8000, " CapM"}, {0x4000, " ChgM"}, {0x2000, " AM"},  {0x0200, " PB"},
    {0x0100, " CC"},   {0x0080, " CF"},   {0x0002, " PBS"}, {0x0001, " ICC"},
};

constexpr Row kMaxErrorRow = {0x0C, Kind::Word, " Max Error:                  ", Cyan, "%u %%\n", White, 1};

void separator() { piece(Magenta, kDash39); }

// BatteryStatus: the label comes before the read and yellow is set before
// it, so the value shows in the colour the read leaves.
void battery_status_rows() {
  piece(Cyan, " BatteryStatus (0x16):...... ");
  set_colour(Yellow);
  report.value = read_word(0x16);
  print("%04X Hex\n", static_cast<unsigned>(report.value));
  word_flags(report.value, kBatteryStatusFlags);
  print("\n");
}

void battery_mode_rows() {
  print_row(kBatteryModeRow);
  word_flags(report.value, kBatteryModeFlags);
  print("\n");
}

}  // namespace

void bq40z50_report() {
  reset_block_access();
  page_header("         Zellora bq40z50\n", "          READ  Battery Info\n");
  if (boot_rom_gate(0)) {
    piece(Red, "        Device in BOOT-rom mod.\n");
    piece(White, "   Please FIRST EXIT BOOT-rom mod !!!\n");
    piece(Cyan, kDash39);
    return;
  }
  read_capacity_mode(0);
  print_rows(kStandardRows);
  cell_voltage_block();
  print_row(kSpecificationInfoRow);

  separator();
  battery_status_rows();
  separator();
  battery_mode_rows();
  separator();

  operation_status_block();
  seal_state_block_access();  // prints its own two separators
  gauging_status_block();
  separator();
  manufacturing_status_block();
  separator();
  safety_status_block();
  separator();
  pf_status_block();
  separator();
  charging_status_block();
  separator();

  print_row(kMaxErrorRow);

  if (report.seal_state != 0) {
    separator();
    separator();
    qmax_section();
  }

  separator();
  identification_rows();
  separator();

  capacity_wear_row(kDash39);
}

}  // namespace zl

// The bq40z50 report (main menu item 3): standard data, cell voltages,
// BatteryStatus and BatteryMode, then the gauge's own registers read
// through ManufacturerBlockAccess (0x44), Qmax and R_a flags when the gauge
// is not sealed, identification and the capacity wear.
#include "reports/bq40z50_blocks.h"
#include "reports/reports.h"
#include "reports/standard_rows.h"

namespace zl {

void bq40z50_report(Gauge& g) {
  for (uint8_t& b : g.state.block_access) b = 0;  // the block-access work buffer starts clear
  page_header(g, "         Zellora bq40z50\n", "          READ  Battery Info\n");
  if (boot_rom_gate(g, 0)) {
    boot_rom_message(g);
    return;
  }
  read_capacity_mode(g, 0);
  print_standard_rows(g, kBq40z50);
  cell_voltage_block(g);
  print_specification_info(g, kBq40z50);

  page_text(g, Magenta, kDash39);
  print_battery_status(g, kBq40z50);
  page_text(g, Magenta, kDash39);
  print_battery_mode(g, kBq40z50);
  page_text(g, Magenta, kDash39);

  constexpr Access kAccess = Access::BlockAccess;
  print_status_register(g, kAccess, bq40z50::kOperationStatus);
  seal_state_block_access(g);  // prints its own two separators
  for (const StatusRegister* reg : {&bq40z50::kGaugingStatus, &bq40z50::kManufacturingStatus,
                                    &bq40z50::kSafetyStatus, &bq40z50::kPfStatus, &bq40z50::kChargingStatus}) {
    print_status_register(g, kAccess, *reg);
    page_text(g, Magenta, kDash39);
  }

  print_max_error(g, kBq40z50);

  if (g.state.seal_state != 0) {
    page_text(g, Magenta, kDash39);
    page_text(g, Magenta, kDash39);
    bq40z50::qmax_section(g);
  }

  page_text(g, Magenta, kDash39);
  bq40z50::identification_rows(g);
  page_text(g, Magenta, kDash39);

  capacity_wear_row(g, kDash39);
}

}  // namespace zl

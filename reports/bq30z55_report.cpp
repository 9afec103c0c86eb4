// The bq30z55 report (main menu item 2): standard data, cell voltages,
// Specification Info and BatteryStatus, then the gauge's own registers read
// through ManufacturerAccess and ManufacturerData, Qmax and R_a flags when
// the gauge is not sealed, identification and the capacity wear.
#include "reports/bq30z55_blocks.h"
#include "reports/reports.h"
#include "reports/standard_rows.h"

namespace zl {

void bq30z55_report(Gauge& g) {
  page_header(g, "          Zellora bq30z55\n", "            READ Battery Info\n");
  if (boot_rom_gate(g, 0)) {
    page_text(g, White, kDash39);
    page_text(g, Red, "         DEVICE in BOOT-ROM mod\n\n");
    page_text(g, Yellow, "     Please EXIT from BOOT-ROM mod\n");
    page_text(g, White, kDash39);
    page_colour(g, Cyan);
    return;
  }
  read_capacity_mode(g, 0);
  print_standard_rows(g, kBq30z55);
  cell_voltage_block(g);

  print_specification_info(g, kBq30z55);
  page_text(g, Magenta, kDash38);
  print_battery_status(g, kBq30z55);
  page_text(g, Magenta, kDash38);

  constexpr Access kAccess = Access::ManufacturerData;
  print_status_register(g, kAccess, bq30z55::kOperationStatus);
  seal_state_manufacturer_data(g);  // prints its own two separators
  for (const StatusRegister* reg : {&bq30z55::kGaugingStatus, &bq30z55::kManufacturingStatus,
                                    &bq30z55::kSafetyStatus, &bq30z55::kPfStatus, &bq30z55::kChargingStatus})
    print_status_register(g, kAccess, *reg);

  print_max_error(g, kBq30z55);
  page_text(g, Magenta, kDash38);

  if (g.state.seal_state != 0) {
    bq30z55::QmaxWork work;
    bq30z55::qmax_section(g, work);  // ends with its separator
  }

  bq30z55::identification_rows(g);
  page_text(g, Magenta, kDash38);

  capacity_wear_row(g, kDash39);
}

}  // namespace zl

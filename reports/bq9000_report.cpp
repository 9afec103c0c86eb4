#include "reports/reports.h"

namespace zl {

void bq9000_report() {}

}  // namespace zl

namespace zl {

void boot_rom_probe() {}

}  // namespace zl

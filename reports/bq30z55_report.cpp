#include "reports/reports.h"

namespace zl {

void bq30z55_report() {}

}  // namespace zl

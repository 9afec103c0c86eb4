#include "reports/reports.h"

namespace zl {

void bq20z_report() {}

}  // namespace zl

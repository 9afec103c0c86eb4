#include "reports/reports.h"

namespace zl {

void bq40z50_report() {}

}  // namespace zl

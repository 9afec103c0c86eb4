// The bq40z50 registers behind ManufacturerBlockAccess (0x44): the status
// registers with their flag rows, the Qmax section and the identification
// rows.
#pragma once
#include "reports/status_registers.h"

namespace zl::bq40z50 {

// The status registers, read through ManufacturerBlockAccess; the report
// puts the separators between them.
extern const StatusRegister kOperationStatus;
extern const StatusRegister kGaugingStatus;
extern const StatusRegister kManufacturingStatus;
extern const StatusRegister kSafetyStatus;
extern const StatusRegister kPfStatus;
extern const StatusRegister kChargingStatus;

// Device type, then the Qmax layout it selects: update status, cell and
// pack Qmax, and the R_a flag of each cell.
void qmax_section(Gauge& g);

// Device type, firmware and hardware version, chemistry ID.
void identification_rows(Gauge& g);

}  // namespace zl::bq40z50

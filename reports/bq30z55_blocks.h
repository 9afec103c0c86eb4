// The bq30z55 registers behind ManufacturerAccess: each is read by writing
// its sub-command to 0x00 and reading the answer as a block, from
// ManufacturerData (0x23) for the status and identification registers and
// from 0x2F for the data-flash rows of the Qmax section.
#pragma once
#include <cstddef>
#include <cstdint>

#include "reports/status_registers.h"

namespace zl::bq30z55 {

// The status registers, read through ManufacturerData; all but Operation
// Status end with a separator.
extern const StatusRegister kOperationStatus;
extern const StatusRegister kGaugingStatus;
extern const StatusRegister kManufacturingStatus;
extern const StatusRegister kSafetyStatus;
extern const StatusRegister kPfStatus;
extern const StatusRegister kChargingStatus;

// Work of the Qmax section, set up afresh on every run: the two copies of
// the answers, Qmax per cell from ManufacturerData (`Word2byte1`, QA) and
// from the data-flash row (`Word2byte2`, QB), how many cells differ, and
// the update status shown.
constexpr size_t kQmaxBufSize = 99;

struct QmaxWork {
  uint8_t buffComm[kQmaxBufSize];
  uint8_t buffBlock[kQmaxBufSize];
  int32_t Word2byte1[5];
  int32_t Word2byte2[5];
  int mismatches;
  uint8_t update_status;
};

// Reads the Qmax values and the update status into `work` (which it
// clears first), then prints the update status, the Qmax rows, the R_a
// flag of each cell and the closing separator.
void qmax_section(Gauge& g, QmaxWork& work);

// The smallest Qmax of the four cells.
int32_t qmax_pack(const QmaxWork& work);

// Device type, firmware and hardware version, chemistry ID.
void identification_rows(Gauge& g);

}  // namespace zl::bq30z55

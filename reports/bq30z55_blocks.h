// The bq30z55 registers behind ManufacturerAccess: each is read by writing
// its sub-command to 0x00 and reading the answer as a block, from
// ManufacturerData (0x23) for the status and identification registers and
// from 0x2F for the data-flash rows of the Qmax section.
#pragma once
#include <cstddef>
#include <cstdint>

namespace zl::bq30z55 {

// Write word 0x00 = sub, then read block `command` into the block buffer
// (no sleeps of its own). Returns the count or -1 and keeps it as the
// report value; on -1 the block buffer keeps what it held.
int sub_command_read(uint16_t sub, uint8_t command);

// Each reads its register through ManufacturerData and prints the value
// row and its flag line(s); all but Operation Status end with a separator.
void operation_status();
void gauging_status();
void manufacturing_status();
void safety_status();
void pf_status();
void charging_status();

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
void qmax_section(QmaxWork& work);

// The smallest Qmax of the four cells.
int32_t qmax_pack(const QmaxWork& work);

// The data-flash row that holds the R_a table of a cell, as a sub-command.
constexpr uint16_t ra_sub_command(int cell) {
  return static_cast<uint16_t>(0x0100 + (0x500 + 64 * cell) / 32);
}

// Device type, firmware and hardware version, chemistry ID.
void identification_rows();

}  // namespace zl::bq30z55

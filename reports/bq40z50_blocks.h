// The bq40z50 registers behind ManufacturerBlockAccess (0x44): the access
// itself, the status blocks with their flag rows, the Qmax section and the
// identification rows.
#pragma once
#include <cstddef>
#include <cstdint>

namespace zl {

// Work buffer of the block access: bytes 0 and 1 take the sub-command,
// then the answer lands in it from byte 0 on (echo low, echo high, data).
constexpr size_t kBuf1Size = 99;

struct BlockAccessState {
  uint8_t buf1[kBuf1Size] = {};
};

extern BlockAccessState block_access;

// Clears buf1; the report does it once when it starts.
void reset_block_access();

// Writes the sub-command to 0x44 (low byte first), reads the answer back
// from 0x44 and copies what follows the echo into the block buffer from
// index 0. Returns the answer's count (echo included) or -1; on -1 the
// block buffer keeps what it held.
int manufacturer_block_access_read(uint16_t sub);

// Each reads its register, prints the value row and the flag row(s).
void operation_status_block();
void gauging_status_block();
void manufacturing_status_block();
void safety_status_block();
void pf_status_block();
void charging_status_block();

// Device type, then the Qmax layout it selects: update status, cell and
// pack Qmax, and the R_a flag of each cell.
void qmax_section();

// Device type, firmware and hardware version, chemistry ID.
void identification_rows();

}  // namespace zl

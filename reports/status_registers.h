// The registers the bq30z55 and bq40z50 gauges answer behind a
// sub-command: how they are read, one status-register type with its
// printer, and the identification rows.
#pragma once
#include <cstdint>
#include <span>

#include "reports/report.h"

namespace zl {

// How a register behind a sub-command is read.
enum class Access : uint8_t {
  ManufacturerData,  // write word 0x00 = sub, read block 0x23 (bq30z55)
  BlockAccess,       // write block 0x44 = sub, read block 0x44 (bq40z50)
};

// Writes the sub-command to 0x44 (low byte first), reads the answer back
// from 0x44 and copies what follows the echo into the block buffer from
// index 0. Returns the answer's count (echo included) or -1 and keeps it as
// the report value; on -1 the block buffer keeps what it held.
int manufacturer_block_access_read(Gauge& g, uint16_t sub);

// The register of sub-command `sub` into the block buffer, data from index 0.
int read_register(Gauge& g, Access access, uint16_t sub);

// A flag line over some register bytes (a bytes_mask); `always` ends it
// with "\n" even when those bytes are all 0.
struct FlagLine {
  unsigned bytes;
  bool always;
};

// The white " No Flags ... OK" line, printed when all four bytes are 0.
enum class NoFlagsLine : uint8_t {
  None,
  WhenClear,  // white is set only for the line
  White,      // white is set in any case
};

// A status register: cyan label, the shown bytes in yellow, its flag lines
// in red, the " No Flags" line, then its magenta separator if any.
struct StatusRegister {
  uint16_t sub;
  const char* label;
  const char* format;  // one "%02X" per shown byte
  uint8_t width;       // bytes shown
  uint8_t shown[4];    // register bytes in the order shown
  std::span<const ByteFlag> flags;
  FlagLine lines[2];   // bytes 0: no such line
  NoFlagsLine no_flags;
  const char* separator;
};

void print_status_register(Gauge& g, Access access, const StatusRegister& reg);

// Device type, firmware and hardware version, chemistry ID: two bytes of
// the answer each, in the order given.
struct IdentificationRow {
  uint16_t sub;
  const char* label;
  int label_colour;
  int value_colour;
  uint8_t first, second;
};

void print_identification_rows(Gauge& g, Access access, std::span<const IdentificationRow> rows);

// The sub-command that reads the 32-byte data-flash row holding byte
// `offset` of the data flash (0x0100 reads offset 0).
constexpr uint16_t data_flash_row_sub(unsigned offset) { return static_cast<uint16_t>(0x0100 + offset / 32); }

// The R_a table of a cell: 64 bytes a cell from `base`; its first row.
constexpr uint16_t ra_table_sub(unsigned base, int cell) {
  return data_flash_row_sub(base + 64 * static_cast<unsigned>(cell));
}

// The Qmax rows of the bq30z55 and bq40z50 reports: the update status
// (its label in the family's colour), Qmax of each cell and of the pack.
// How a family colours them: the update status label, the cell label after
// its green " Qmax ", and the pack's value.
struct QmaxLook {
  int update_label;
  int cell_label;
  int pack_value;
};
void print_qmax_rows(Gauge& g, const QmaxLook& look, unsigned update_status, const unsigned (&cells)[4],
                     unsigned pack);

// " Cell-N R_a flag:" and the two bytes, in the order given.
void print_ra_flag_row(Gauge& g, int cell, uint8_t first, uint8_t second);

}  // namespace zl

#include "reports/status_registers.h"

#include <cstring>

namespace zl {
namespace {

constexpr size_t kEcho = 2;  // sub-command bytes in front of a block-access answer

size_t at_most(int n, size_t limit) { return static_cast<size_t>(n) < limit ? static_cast<size_t>(n) : limit; }

}  // namespace

int manufacturer_block_access_read(Gauge& g, uint16_t sub) {
  uint8_t* work = g.state.block_access;
  const size_t work_size = sizeof g.state.block_access;
  work[0] = static_cast<uint8_t>(sub & 0xFF);
  work[1] = static_cast<uint8_t>(sub >> 8);
  write_block(g.bus, kManufacturerBlockAccess, work, 2);  // result not examined: the read follows anyway
  sleep_ms(5);
  // The answer may hold 255 bytes; the work buffer keeps the first ones.
  uint8_t answer[256];
  const int n = read_block(g.bus, kManufacturerBlockAccess, answer);
  if (n > 0) std::memcpy(work, answer, at_most(n, work_size));
  sleep_ms(5);
  // N + 1 bytes after the echo (the data and three leftovers), no further
  // than the end of the work buffer.
  if (n >= 0) std::memcpy(g.state.block, work + kEcho, at_most(n + 1, work_size - kEcho));
  g.state.value = n;
  return n;
}

int read_register(Gauge& g, Access access, uint16_t sub) {
  return access == Access::ManufacturerData ? manufacturer_access_read(g, sub, kManufacturerData)
                                            : manufacturer_block_access_read(g, sub);
}

void print_status_register(Gauge& g, Access access, const StatusRegister& reg) {
  read_register(g, access, reg.sub);
  const uint8_t* b = g.state.block;
  const uint8_t* s = reg.shown;
  piece(Cyan, reg.label);
  set_colour(Yellow);
  switch (reg.width) {
    case 4: print(reg.format, b[s[0]], b[s[1]], b[s[2]], b[s[3]]); break;
    case 3: print(reg.format, b[s[0]], b[s[1]], b[s[2]]); break;
    default: print(reg.format, b[s[0]], b[s[1]]); break;
  }
  set_colour(Red);
  for (const FlagLine& line : reg.lines)
    if (line.bytes) byte_flag_line(b, line.bytes, reg.flags, line.always);
  if (reg.no_flags != NoFlagsLine::None) {
    const bool clear = !any_byte_set(b, kAllFourBytes);
    if (reg.no_flags == NoFlagsLine::White) set_colour(White);
    if (clear) {
      if (reg.no_flags == NoFlagsLine::WhenClear) set_colour(White);
      print("%s\n", kNoFlags);
    }
  }
  if (reg.separator) piece(Magenta, reg.separator);
}

void print_identification_rows(Gauge& g, Access access, std::span<const IdentificationRow> rows) {
  for (const IdentificationRow& row : rows) {
    read_register(g, access, row.sub);
    piece(row.label_colour, row.label);
    set_colour(row.value_colour);
    print("%02X%02X Hex\n", g.state.block[row.first], g.state.block[row.second]);
  }
}

namespace {

constexpr const char* kQmaxCellLabel[4] = {
    " Qmax Cell-0:                ",
    " Qmax Cell-1: .............. ",
    " Qmax Cell-2:                ",
    " Qmax Cell-3: .............. ",
};

}  // namespace

void print_qmax_rows(int update_label_colour, unsigned update_status, const unsigned (&cells)[4], unsigned pack) {
  piece(update_label_colour, " Update Status: ............ ");
  set_colour(Yellow);
  print("%u\n", update_status);
  for (int c = 0; c < 4; ++c) {
    piece(Green, kQmaxCellLabel[c]);
    set_colour(White);
    print("%04u mah\n", cells[c]);
  }
  piece(White, " Qmax Pack:                  ");
  set_colour(Magenta);
  print("%04u mah\n", pack);
}

void print_ra_flag_row(int cell, uint8_t first, uint8_t second) {
  piece(Cyan, " Cell-");
  set_colour(Yellow);
  print("%01x", static_cast<unsigned>(cell));
  piece(Cyan, " R_a flag:            ");
  set_colour(Yellow);
  print("%02X%02X\n", first, second);
}

}  // namespace zl

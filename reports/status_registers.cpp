#include "reports/status_registers.h"

#include <cstring>
#include <iterator>

namespace zl {
namespace {

constexpr size_t kEcho = 2;  // sub-command bytes in front of a block-access answer

size_t at_most(int n, size_t limit) { return static_cast<size_t>(n) < limit ? static_cast<size_t>(n) : limit; }

}  // namespace

int manufacturer_block_access_read(Gauge& g, uint16_t sub) {
  uint8_t* work = g.state.block_access;
  const size_t work_size = sizeof g.state.block_access;
  const int n = block_access_exchange(g, sub, work, work_size);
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

namespace {

// A register's record: the bytes shown, and the names of the set bits its
// flag lines cover.
void record_register(Gauge& g, const StatusRegister& reg) {
  if (!g.state.records) return;
  const uint8_t* b = g.state.block;
  uint8_t shown[4];
  for (size_t i = 0; i < reg.width && i < 4; ++i) shown[i] = b[reg.shown[i]];
  unsigned covered = 0;
  for (const FlagLine& line : reg.lines) covered |= line.bytes;
  const char* names[64];
  size_t n = 0;
  for (const ByteFlag& f : reg.flags)
    if ((covered & (1u << f.byte)) && (b[f.byte] & f.mask) && n < std::size(names)) names[n++] = f.name;
  record_bytes(g, nullptr, reg.label, shown, reg.width, names, n);
}

}  // namespace

void print_status_register(Gauge& g, Access access, const StatusRegister& reg) {
  record_section(g, "registers");
  record_reads(g);
  read_register(g, access, reg.sub);
  record_register(g, reg);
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
  record_section(g, "identification");
  for (const IdentificationRow& row : rows) {
    record_reads(g);
    read_register(g, access, row.sub);
    record_word(g, nullptr, row.label, g.state.block[row.first] * 256 + g.state.block[row.second], nullptr);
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

void print_qmax_rows(Gauge& g, const QmaxLook& look, unsigned update_status, const unsigned (&cells)[4],
                     unsigned pack) {
  record_section(g, "qmax");
  static constexpr const char* kCellKeys[4] = {"qmax_cell_0", "qmax_cell_1", "qmax_cell_2", "qmax_cell_3"};
  record_word(g, "update_status", " Update Status: ", static_cast<int>(update_status), nullptr);
  for (int c = 0; c < 4; ++c) record_word(g, kCellKeys[c], kQmaxCellLabel[c], static_cast<int>(cells[c]), "mAh");
  record_word(g, "qmax_pack", " Qmax Pack: ", static_cast<int>(pack), "mAh");
  piece(look.update_label, " Update Status: ............ ");
  set_colour(Yellow);
  print("%u\n", update_status);
  constexpr size_t kQmaxWord = 6;  // " Qmax " in front of the cell's own label
  for (int c = 0; c < 4; ++c) {
    if (look.cell_label == Green) {
      piece(Green, kQmaxCellLabel[c]);
    } else {
      set_colour(Green);
      print("%.*s", static_cast<int>(kQmaxWord), kQmaxCellLabel[c]);
      piece(look.cell_label, kQmaxCellLabel[c] + kQmaxWord);
    }
    set_colour(White);
    print("%04u mah\n", cells[c]);
  }
  piece(White, " Qmax Pack:                  ");
  set_colour(look.pack_value);
  print("%04u mah\n", pack);
}

void print_ra_flag_row(Gauge& g, int cell, uint8_t first, uint8_t second) {
  static constexpr const char* kKeys[4] = {"cell_0_ra_flag", "cell_1_ra_flag", "cell_2_ra_flag", "cell_3_ra_flag"};
  record_section(g, "ra");
  const uint8_t bytes[2] = {first, second};
  record_bytes(g, kKeys[cell & 3], " R_a flag: ", bytes, 2);
  piece(Cyan, " Cell-");
  set_colour(Yellow);
  print("%01x", static_cast<unsigned>(cell));
  piece(Cyan, " R_a flag:            ");
  set_colour(Yellow);
  print("%02X%02X\n", first, second);
}

}  // namespace zl

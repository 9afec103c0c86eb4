/*
 * Reads gauge registers that sit behind a sub-command and turns each into a record for the report.
 * The print functions open a record section; for status registers and identification rows they
 * then read through read_register, which leaves the answer in g.state.block, and build a Record
 * from that buffer. Qmax and R_a rows take values the caller already has. Each record carries a
 * look, a draw function paired with an untyped pointer to its row description, and that function
 * sets the colours and prints the console line. The block buffer is shared, so each read must be
 * followed by its record before the next read.
 */
#include "reports/status_registers.h"

#include <cstring>
#include <iterator>

namespace zl {
namespace {

constexpr size_t kEcho = 2;  // sub-command bytes in front of a block-access answer

// A negative n would turn into a huge size_t and yield the limit, so callers test for failure
// first.
size_t at_most(int n, size_t limit) { return static_cast<size_t>(n) < limit ? static_cast<size_t>(n) : limit; }

}  // namespace

int manufacturer_block_access_read(Gauge& g, uint16_t sub) {
  // The answer lands in a separate work buffer, which is why a failed exchange leaves the block
  // buffer untouched.
  uint8_t* work = g.state.block_access;
  const size_t work_size = sizeof g.state.block_access;
  // n counts the two echo bytes. With n = 6, four data bytes follow the echo, and the copy takes 7
  // bytes starting at work[2].
  const int n = block_access_exchange(g, sub, work, work_size);
  // N + 1 bytes after the echo (the data and three leftovers), no further
  // than the end of the work buffer.
  if (n >= 0) std::memcpy(g.state.block, work + kEcho, at_most(n + 1, work_size - kEcho));
  g.state.value = n;
  return n;
}

// Both ways leave the register's data in g.state.block, so callers use the same byte indexes
// whichever access the family needs.
int read_register(Gauge& g, Access access, uint16_t sub) {
  return access == Access::ManufacturerData ? manufacturer_access_read(g, sub, kManufacturerData)
                                            : manufacturer_block_access_read(g, sub);
}

namespace {

// The register on the page: its label, the bytes shown, its flag lines
// and the " No Flags" line, its separator.
void draw_status_register(const void* look, const Record& r) {
  // The cast relies on record_register pairing this function with a StatusRegister; any other
  // pointer type here would be misread.
  const StatusRegister& reg = *static_cast<const StatusRegister*>(look);
  const uint8_t* b = r.read_bytes;
  // Shown holds indexes into the register, not values: with shown = {1, 0} and bytes 34 12, the
  // page reads 1234.
  const uint8_t* s = reg.shown;
  piece(Cyan, reg.label);
  console_value_begins();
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
    // The test covers all four bytes even when fewer are shown, so a bit set in a byte that is not
    // shown also suppresses the line.
    const bool clear = !any_byte_set(b, kAllFourBytes);
    if (reg.no_flags == NoFlagsLine::White) set_colour(White);
    if (clear) {
      if (reg.no_flags == NoFlagsLine::WhenClear) set_colour(White);
      print("%s\n", kNoFlags);
    }
  }
  if (reg.separator) piece(Magenta, reg.separator);
}

// A register's record: the bytes shown, and the names of the set bits its
// flag lines cover.
void record_register(Gauge& g, const StatusRegister& reg) {
  const uint8_t* b = g.state.block;
  uint8_t shown[4];
  for (size_t i = 0; i < reg.width && i < 4; ++i) shown[i] = b[reg.shown[i]];
  // Bit i of the mask stands for register byte i. A line mask of 0x3 covers bytes 0 and 1, so a
  // set flag in byte 2 stays out of the record.
  unsigned covered = 0;
  for (const FlagLine& line : reg.lines) covered |= line.bytes;
  const char* names[64];
  size_t n = 0;
  for (const ByteFlag& f : reg.flags)
    if ((covered & (1u << f.byte)) && (b[f.byte] & f.mask) && n < std::size(names)) names[n++] = f.name;
  // The record points at the local arrays shown and names, which are valid only until this
  // function returns.
  Record r;
  r.label = reg.label;
  r.bytes = shown;
  r.byte_count = reg.width;
  r.flags = names;
  r.flag_count = n;
  r.look = {draw_status_register, &reg};
  r.read_value = g.state.value;
  r.read_bytes = b;
  record(g, r);
}

}  // namespace

void print_status_register(Gauge& g, Access access, const StatusRegister& reg) {
  record_section(g, "registers");
  record_reads(g);
  read_register(g, access, reg.sub);
  record_register(g, reg);
}

namespace {

void draw_identification_row(const void* look, const Record& r) {
  const IdentificationRow& row = *static_cast<const IdentificationRow*>(look);
  piece(row.label_colour, row.label);
  console_value_begins();
  set_colour(row.value_colour);
  print("%02X%02X Hex\n", r.read_bytes[row.first], r.read_bytes[row.second]);
}

}  // namespace

void print_identification_rows(Gauge& g, Access access, std::span<const IdentificationRow> rows) {
  record_section(g, "identification");
  for (const IdentificationRow& row : rows) {
    record_reads(g);
    read_register(g, access, row.sub);
    // The row picks the byte order: with first = 1, second = 0 and bytes 50 45, the word is 0x45 *
    // 256 + 0x50 = 0x4550.
    const unsigned word = g.state.block[row.first] * 256u + g.state.block[row.second];
    Record r;
    r.label = row.label;
    r.has_word = r.has_number = true;
    r.word = word;
    r.number = word;
    r.look = {draw_identification_row, &row};
    r.read_bytes = g.state.block;
    record(g, r);
  }
}

namespace {

// Each label must begin with the six characters " Qmax ", because draw_qmax_line splits them off
// by count.
constexpr const char* kQmaxCellLabel[4] = {
    " Qmax Cell-0:                ",
    " Qmax Cell-1: .............. ",
    " Qmax Cell-2:                ",
    " Qmax Cell-3: .............. ",
};

}  // namespace

namespace {

// A line of the Qmax rows: the update status (-1), a cell (0 to 3) or the
// pack (4), in the family's colours.
struct QmaxLine {
  const QmaxLook* look;
  int line;
};

void draw_qmax_line(const void* look, const Record& r) {
  const QmaxLine& q = *static_cast<const QmaxLine*>(look);
  const unsigned value = static_cast<unsigned>(r.read_value);
  if (q.line < 0) {
    piece(q.look->update_label, " Update Status: ............ ");
    console_value_begins();
    set_colour(Yellow);
    print("%u\n", value);
    return;
  }
  if (q.line == 4) {
    piece(White, " Qmax Pack:                  ");
    console_value_begins();
    set_colour(q.look->pack_value);
    print("%04u mah\n", value);
    return;
  }
  constexpr size_t kQmaxWord = 6;  // " Qmax " in front of the cell's own label
  if (q.look->cell_label == Green) {
    piece(Green, kQmaxCellLabel[q.line]);
  } else {
    // A second colour needs the label in two parts: " Qmax " in green, then the rest, such as
    // "Cell-0:", in the family's colour.
    set_colour(Green);
    print("%.*s", static_cast<int>(kQmaxWord), kQmaxCellLabel[q.line]);
    piece(q.look->cell_label, kQmaxCellLabel[q.line] + kQmaxWord);
  }
  console_value_begins();
  set_colour(White);
  print("%04u mah\n", value);
}

}  // namespace

void print_qmax_rows(Gauge& g, const QmaxLook& look, unsigned update_status, const unsigned (&cells)[4],
                     unsigned pack) {
  record_section(g, "qmax");
  static constexpr const char* kCellKeys[4] = {"qmax_cell_0", "qmax_cell_1", "qmax_cell_2", "qmax_cell_3"};
  // Entry i holds line i - 1, so cell c uses lines[c + 1] and the pack uses lines[5].
  const QmaxLine lines[6] = {{&look, -1}, {&look, 0}, {&look, 1}, {&look, 2}, {&look, 3}, {&look, 4}};
  record_word(g, "update_status", " Update Status: ", static_cast<int>(update_status), nullptr,
              {draw_qmax_line, &lines[0]});
  for (int c = 0; c < 4; ++c)
    record_word(g, kCellKeys[c], kQmaxCellLabel[c], static_cast<int>(cells[c]), "mAh", {draw_qmax_line, &lines[c + 1]});
  record_word(g, "qmax_pack", " Qmax Pack: ", static_cast<int>(pack), "mAh", {draw_qmax_line, &lines[5]});
}

namespace {

// " Cell-N R_a flag:" and the two bytes; the look is the cell.
void draw_ra_flag_row(const void* look, const Record& r) {
  piece(Cyan, " Cell-");
  set_colour(Yellow);
  print("%01x", *static_cast<const unsigned*>(look));
  piece(Cyan, " R_a flag:            ");
  console_value_begins();
  set_colour(Yellow);
  print("%02X%02X\n", r.read_bytes[0], r.read_bytes[1]);
}

}  // namespace

void print_ra_flag_row(Gauge& g, int cell, uint8_t first, uint8_t second) {
  // The cell number is drawn through a pointer, so the table is static to give each number a
  // lasting address.
  static constexpr const char* kKeys[4] = {"cell_0_ra_flag", "cell_1_ra_flag", "cell_2_ra_flag", "cell_3_ra_flag"};
  static constexpr unsigned kCells[4] = {0, 1, 2, 3};
  record_section(g, "ra");
  const uint8_t bytes[2] = {first, second};
  // Masking with 3 keeps both table indexes within 0 to 3; a cell of 5 would be recorded and drawn
  // as cell 1.
  record_bytes(g, kKeys[cell & 3], " R_a flag: ", bytes, 2, nullptr, 0, false, {draw_ra_flag_row, &kCells[cell & 3]});
}

}  // namespace zl

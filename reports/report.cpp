#include "reports/report.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "platform/text.h"

namespace zl {

// ---- the page -------------------------------------------------------------------

namespace {

void page_section(void*, const char*) {}
void page_seal_state(void*, int, const char*) {}
void page_record(void*, const Record& r) {
  if (!r.look.draw) return;
  if (!r.error || r.look.shows_failure) return r.look.draw(r.look.data, r);
  // The page as it is; the record without the value that was not read.
  char note[160] = "";
  if (r.label || r.key) not_read_note(*r.error, note, sizeof note);
  console_record_hold();
  r.look.draw(r.look.data, r);
  console_record_release(note);
}
void page_text_out(void*, int colour, const char* text) {
  if (colour != kEngine) set_colour(colour);
  if (*text) print("%s", text);
}

void page_clear(void*) { clear_screen(); }

}  // namespace

const RecordSink kPageSink = {page_section, page_record, page_seal_state, nullptr, page_text_out, page_clear};

// ---- records ------------------------------------------------------------------

void record_failure(Record& r, const ReadFailure& f) {
  if (f.bus) r.error = &f.outcome;
  else r.fault = f.answer ? f.answer : "no answer";
}

size_t not_read_note(const Outcome& e, char* dst, size_t size) {
  if (e.ok()) return format_to(dst, size, "not read (the gauge answered with its S0 error)");
  if (i2c_site(e.site))
    return format_to(dst, size, "not read (%s: %s)", call_site_name(e.site),
                     e.error ? std::strerror(e.error) : "short transfer");
  return format_to(dst, size, "not read (%s status 0x%02X)", call_site_name(e.site), static_cast<unsigned>(e.status));
}

void record_section(Gauge& g, const char* name) {
  if (g.state.records) g.state.records->section(g.state.records->ctx, name);
}

void record_reads(Gauge& g) { g.bus.troubled = false; }

void record(Gauge& g, Record r) {
  if (g.bus.troubled) r.error = &g.bus.trouble;
  if (g.state.records) g.state.records->record(g.state.records->ctx, r);
  if (g.state.page) g.state.page->record(g.state.page->ctx, r);
}

void page_text(Gauge& g, int colour, const char* text) {
  if (g.state.page && g.state.page->text) g.state.page->text(g.state.page->ctx, colour, text);
}

void page_colour(Gauge& g, int colour) { page_text(g, colour, ""); }

void page_clear_screen(Gauge& g) {
  if (g.state.page && g.state.page->clear) g.state.page->clear(g.state.page->ctx);
}

void page_format(Gauge& g, int colour, const char* fmt, ...) {
  if (!g.state.page || !g.state.page->text) return;
  char text[320];
  va_list ap;
  va_start(ap, fmt);
  format_list_to(text, sizeof text, fmt, ap);
  va_end(ap);
  page_text(g, colour, text);
}

void record_word(Gauge& g, const char* key, const char* label, int value, const char* unit, Look look) {
  Record r;
  r.key = key;
  r.label = label;
  r.has_word = true;
  r.word = static_cast<unsigned>(value) & 0xFFFF;
  r.has_number = true;
  r.number = r.word;
  r.unit = unit;
  r.look = look;
  r.read_value = value;
  record(g, r);
}

void record_bytes(Gauge& g, const char* key, const char* label, const uint8_t* bytes, size_t count,
                  const char* const* flags, size_t flag_count, bool secret, Look look) {
  Record r;
  r.look = look;
  r.read_bytes = bytes;
  r.key = key;
  r.label = label;
  r.bytes = bytes;
  r.byte_count = count;
  r.flags = flags;
  r.flag_count = flag_count;
  r.secret = secret;
  record(g, r);
}

size_t set_word_flags(unsigned value, std::span<const WordFlag> table, const char** names, size_t max) {
  size_t n = 0;
  for (const WordFlag& f : table)
    if ((value & f.mask) && n < max) names[n++] = f.name;
  return n;
}

void page_force_read_line(Gauge& g) { page_format(g, Cyan, kForceReadLine, g.bus.force_read); }

void page_header(Gauge& g, const char* banner, const char* subtitle) {
  page_force_read_line(g);
  page_text(g, Magenta, kDash39);
  page_text(g, Green, banner);
  page_text(g, White, subtitle);
  page_text(g, Magenta, kDash39);
}

void boot_rom_message(Gauge& g) {
  static constexpr Piece kMessage[] = {
      {Red, "        Device in BOOT-rom mod.\n"},
      {White, "   Please FIRST EXIT BOOT-rom mod !!!\n"},
      {Cyan, kDash39},
  };
  page_pieces(g, kMessage);
}

int read_device_mode(Gauge& g) {
  record_reads(g);
  const int charge = read_word(g.bus, kRelativeStateOfCharge);
  g.state.device_mode = charge < 0 || charge > 100 ? 1 : 0;
  if (g.state.records) {
    record_section(g, "device");
    Record mode;
    mode.key = "mode";
    mode.text = g.state.device_mode == 1 ? "boot_rom" : "normal";
    g.state.records->record(g.state.records->ctx, mode);  // told even when the read failed: that is boot ROM too
  }
  record_word(g, "relative_state_of_charge", " Read 0x0d ", charge, "%");
  return charge;
}

bool boot_rom_gate(Gauge& g, unsigned sleep_after) {
  g.state.value = read_device_mode(g);
  if (sleep_after) sleep_ms(sleep_after);
  return g.state.device_mode == 1;
}

void read_capacity_mode(Gauge& g, unsigned sleep_after) {
  g.state.value = read_word(g.bus, 0x03);
  if (sleep_after) sleep_ms(sleep_after);
  g.state.capacity_mode = (g.state.value & 0x8000) != 0;
}

// ---- value formats --------------------------------------------------------

void print_capacity(bool capacity_mode, int value) {
  print(capacity_mode ? "%u0 mWh\n" : "%u mAh\n", static_cast<unsigned>(value));
}

void print_date(int value, int hex_colour) {
  // Shifts are arithmetic on the report value, so a failed read (-1)
  // shows year 1979, month 15, day 31.
  if (hex_colour != kEngine) set_colour(hex_colour);
  print("%04x ", static_cast<unsigned>(value));
  set_colour(Cyan);
  print("%u.%02u.%02u\n", static_cast<unsigned>((value >> 9) + 1980),
        static_cast<unsigned>((value >> 5) & 0x0F), static_cast<unsigned>(value & 0x1F));
}

float temperature_celsius(int value) {
  return static_cast<float>(value * 0.1 - 273.15);
}

void print_string(const uint8_t* data, int count) {
  // Name strings come from the pack: control bytes are shown as '.' so a
  // pack cannot send terminal sequences.
  for (int i = 0; i < count; ++i) {
    uint8_t c = data[i];
    print("%c", printable_char(c, '.'));
  }
  print("\n");
}

// ---- rows -------------------------------------------------------------------

namespace {

void print_value(bool capacity_mode, const Row& row, const uint8_t* text, int v) {
  if (row.kind == Kind::Date) {
    print_date(v, row.value_colour);
    return;
  }
  if (row.value_colour != kEngine) set_colour(row.value_colour);
  switch (row.kind) {
    case Kind::Word: print(row.format, static_cast<unsigned>(v)); break;
    case Kind::Capacity: print_capacity(capacity_mode, v); break;
    case Kind::Signed16: print(row.format, static_cast<int>(static_cast<int16_t>(v & 0xFFFF))); break;
    case Kind::Temperature: print(row.format, static_cast<double>(temperature_celsius(v))); break;
    case Kind::String:
    case Kind::StringApart: print_string(text, v); break;
    case Kind::Date: break;
  }
}

// The row on the page: its label (unless it came before the read), then
// the value as read, in the row's format.
void draw_row(const void* look, const Record& r) {
  const Row& row = *static_cast<const Row*>(look);
  if (row.order == Order::ReadFirst) piece(row.label_colour, row.label);
  console_value_begins();
  const bool capacity_mode = r.unit && std::strcmp(r.unit, "mWh") == 0;
  print_value(capacity_mode, row, r.read_bytes, r.read_value);
}

constexpr char kDegreesCelsius[] = "\u00B0C";

// The unit a row's format prints after its number, if any.
const char* format_unit(const char* format) {
  struct Suffix {
    const char* printed;
    const char* unit;
  };
  static constexpr Suffix kUnits[] = {{" mV\n", "mV"}, {" mA\n", "mA"}, {" %%\n", "%"}, {" C\n", kDegreesCelsius}, {" min\n", "min"}};
  if (!format) return nullptr;
  const size_t len = std::strlen(format);
  for (const Suffix& u : kUnits) {
    const size_t n = std::strlen(u.printed);
    if (len >= n && std::strcmp(format + len - n, u.printed) == 0) return u.unit;
  }
  return nullptr;
}

// The row's record: the raw answer and its value as the row decodes it.
void record_row(Gauge& g, const Row& row, const char* key, const uint8_t* text, int v,
                std::span<const WordFlag> flag_table) {
  Record r;
  r.key = key;
  r.label = row.label;
  r.look = {draw_row, &row};
  r.read_value = v;
  r.read_bytes = text;
  char decoded[256];
  const char* names[32];
  switch (row.kind) {
    case Kind::String:
    case Kind::StringApart: {
      const size_t count = v > 0 ? static_cast<size_t>(v) : 0;
      r.bytes = text;
      r.byte_count = count;
      size_t i = 0;
      for (; i < count && i + 1 < sizeof decoded; ++i) decoded[i] = printable_char(text[i], '.');
      decoded[i] = '\0';
      r.text = decoded;
      break;
    }
    case Kind::Date: {
      r.has_word = true;
      r.word = static_cast<unsigned>(v) & 0xFFFF;
      format_to(decoded, sizeof decoded, "%04u-%02u-%02u", (r.word >> 9) + 1980, (r.word >> 5) & 0x0F, r.word & 0x1F);
      r.text = decoded;
      break;
    }
    default: {
      r.has_word = true;
      r.word = static_cast<unsigned>(v) & 0xFFFF;
      r.unit = format_unit(row.format);
      r.has_number = true;
      if (row.kind == Kind::Capacity) {
        r.number = g.state.capacity_mode ? r.word * 10.0 : r.word;
        r.unit = g.state.capacity_mode ? "mWh" : "mAh";
      } else if (row.kind == Kind::Signed16) {
        r.number = static_cast<int16_t>(r.word);
      } else if (row.kind == Kind::Temperature) {
        // As the page shows it: two decimals of the same single-precision value.
        format_to(decoded, sizeof decoded, "%.2f", static_cast<double>(temperature_celsius(v)));
        for (char* c = decoded; *c; ++c)
          if (*c == ',') *c = '.';
        r.number = std::strtod(decoded, nullptr);
        r.unit = kDegreesCelsius;
      } else {
        r.number = r.word;
      }
      if (!flag_table.empty()) {
        r.flag_count = set_word_flags(r.word, flag_table, names, std::size(names));
        r.flags = names;
      }
      break;
    }
  }
  record(g, r);
}

}  // namespace

void print_row(Gauge& g, const Row& row, const char* key, std::span<const WordFlag> flags) {
  if (row.order == Order::LabelFirst) page_text(g, row.label_colour, row.label);
  if (row.pre_colour != kEngine) page_colour(g, row.pre_colour);
  uint8_t apart[256];
  uint8_t* text = row.kind == Kind::StringApart ? apart : g.state.block;
  const bool is_string = row.kind == Kind::String || row.kind == Kind::StringApart;
  record_reads(g);
  g.state.value = is_string ? read_block(g.bus, row.command, text) : read_word(g.bus, row.command);
  if (row.sleep) sleep_ms(row.sleep);
  record_row(g, row, key, text, g.state.value, flags);
}

// ---- flag rows ----------------------------------------------------------------

void page_draw(Gauge& g, Look look, int value, const uint8_t* bytes) {
  if (!g.state.page) return;
  Record r;
  r.look = look;
  r.read_value = value;
  r.read_bytes = bytes;
  // Drawn from the value just read: when its reads failed, the record
  // leaves the line out (the value's own row says "not read").
  if (g.bus.troubled) r.error = &g.bus.trouble;
  g.state.page->record(g.state.page->ctx, r);
}

namespace {

void draw_word_flags(const void* look, const Record& r) {
  set_colour(Red);
  for (const WordFlag& f : *static_cast<const std::span<const WordFlag>*>(look))
    if (r.read_value & f.mask) print("%s", f.name);
}

}  // namespace

void word_flags(Gauge& g, int value, std::span<const WordFlag> table) {
  page_draw(g, {draw_word_flags, &table}, value);
}

bool any_byte_set(const uint8_t* reg, unsigned byte_mask) {
  for (int b = 0; b < 4; ++b)
    if ((byte_mask & (1u << b)) && reg[b]) return true;
  return false;
}

void byte_flag_names(const uint8_t* reg, unsigned byte_mask, std::span<const ByteFlag> table) {
  for (const ByteFlag& f : table)
    if ((byte_mask & (1u << f.byte)) && (reg[f.byte] & f.mask)) print("%s", f.name);
}

void byte_flag_line(const uint8_t* reg, unsigned byte_mask, std::span<const ByteFlag> table, bool always) {
  if (!always && !any_byte_set(reg, byte_mask)) return;
  byte_flag_names(reg, byte_mask, table);
  print("\n");
}

// ---- seal-state block -----------------------------------------------------------

namespace {

struct SealLine {
  int test;
  int colour;
  const char* line;
  int seal_state;
};

constexpr SealLine kSealWord[] = {
    {0x6000, Red, " Device....................... SEALED\n", 0},
    {0x4000, Green, " Device..................... UNSEALED\n", 1},
    {0x0000, Green, " Device.................. Full Access\n", 2},
};
constexpr SealLine kSealManufacturerData[] = {
    {3, Red, " Device........................ SEALED\n", 0},
    {2, Green, " Device...................... UNSEALED\n", 1},
    {1, Green, " Device......... UNSEALED & FullAccess\n", 2},
};
constexpr SealLine kSealBlockAccess[] = {
    {3, Red, " Device......................... SEALED\n", 0},
    {2, Green, " Device....................... UNSEALED\n", 1},
    {1, Green, " Device.......... UNSEALED & FullAccess\n", 2},
};

// The seal-state block's look: the lines by the bits tested, between two
// separators.
struct SealFrame {
  std::span<const SealLine> lines;
  const char* separator;
};

void draw_seal_frame(const void* look, const Record& r) {
  const SealFrame& frame = *static_cast<const SealFrame*>(look);
  piece(Magenta, frame.separator);
  for (const SealLine& l : frame.lines) {
    if (l.test == r.read_value) {
      piece(l.colour, l.line);
      break;
    }
  }
  piece(Magenta, frame.separator);
}

// The seal state found, told to the record sink; `how` names the read.
void seal_frame(Gauge& g, int test, const SealFrame& frame, const char* how) {
  page_draw(g, {draw_seal_frame, &frame}, test);
  const bool answered = !g.bus.troubled;
  for (const SealLine& l : frame.lines) {
    if (l.test == test) {
      g.state.seal_state = l.seal_state;
      if (answered && g.state.records) g.state.records->seal_state(g.state.records->ctx, l.seal_state, how);
      break;
    }
  }
}

constexpr SealFrame kSealWordFrame = {kSealWord, kDash38};
constexpr SealFrame kSealManufacturerDataFrame = {kSealManufacturerData, kDash38};
constexpr SealFrame kSealBlockAccessFrame = {kSealBlockAccess, kDash39};

// The seal state's ManufacturerBlockAccess work buffer.
constexpr size_t kSealWorkSize = 20;
constexpr uint16_t kSealStateSub = 0x0054;  // the sub-command that answers the seal state

}  // namespace

int manufacturer_access_word(Gauge& g, uint16_t sub, unsigned write_sleep) {
  write_word(g.bus, kManufacturerAccess, sub);  // result not examined: the read follows anyway
  if (write_sleep) sleep_ms(write_sleep);
  g.state.value = read_word(g.bus, kManufacturerAccess);
  sleep_ms(1);
  return g.state.value;
}

int manufacturer_access_read(Gauge& g, uint16_t sub, uint8_t command) {
  write_word(g.bus, kManufacturerAccess, sub);  // result not examined: the read follows anyway
  g.state.value = read_block(g.bus, command, g.state.block);
  return g.state.value;
}

int block_access_exchange(Gauge& g, uint16_t sub, uint8_t* work, size_t work_size) {
  work[0] = static_cast<uint8_t>(sub & 0xFF);
  work[1] = static_cast<uint8_t>(sub >> 8);
  write_block(g.bus, kManufacturerBlockAccess, work, 2);  // result not examined: the read follows anyway
  sleep_ms(5);
  // The answer may hold 255 bytes; the work buffer keeps the first ones.
  uint8_t answer[256];
  const int n = read_block(g.bus, kManufacturerBlockAccess, answer);
  if (n > 0) std::memcpy(work, answer, static_cast<size_t>(n) < work_size ? static_cast<size_t>(n) : work_size);
  sleep_ms(5);
  return n;
}

void seal_state_word(Gauge& g) {
  record_reads(g);
  manufacturer_access_word(g, kSealStateSub, 1);
  seal_frame(g, g.state.value & 0x6000, kSealWordFrame, "OperationStatus word 0x00 after sub-command 0x0054");
}

void seal_state_manufacturer_data(Gauge& g) {
  record_reads(g);
  manufacturer_access_read(g, kSealStateSub, kManufacturerData);
  sleep_ms(5);
  seal_frame(g, g.state.block[1] & 0x03, kSealManufacturerDataFrame,
             "OperationStatus block 0x23 after sub-command 0x0054");
}

void seal_state_block_access(Gauge& g) {
  record_reads(g);
  // The answer is confined to a 20-byte work buffer, however long it is.
  uint8_t work[kSealWorkSize] = {};
  const int n = block_access_exchange(g, kSealStateSub, work, sizeof work);
  if (n > 0) {
    const size_t kept = static_cast<size_t>(n) < kSealWorkSize ? static_cast<size_t>(n) : kSealWorkSize;
    if (kept > 2) std::memcpy(g.state.block, work + 2, kept - 2);
  }
  g.state.value = n;
  seal_frame(g, g.state.block[1] & 0x03, kSealBlockAccessFrame,
             "OperationStatus block 0x44 after sub-command 0x0054");
}

// ---- cell-voltage block -----------------------------------------------------------

namespace {

constexpr size_t kBufrSize = 99;

// Work state of one cell-voltage block, set up afresh each time.
struct CellBlock {
  uint8_t bufr[kBufrSize];
  uint16_t Vcell[4];
};

enum class Source : uint8_t { Words, Block };

struct CellSource {
  Source kind;
  uint8_t command[4];  // word sources: the four commands; block: command[0]
  uint8_t offset[4];   // block sources: little-endian word offsets, cell 1..4
  const char* label[4];
};

constexpr CellSource kCellSources[] = {
    {Source::Words, {0x3F, 0x3E, 0x3D, 0x3C}, {}, {" Word 3F  ", " Word 3E  ", " Word 3D  ", " Word 3C  "}},
    {Source::Block, {0x23}, {10, 8, 6, 4}, {" Block 23 ", " Block 23 ", " Block 23 ", " Block 23 "}},
    {Source::Words, {0x6C, 0x6D, 0x6E, 0x6F}, {}, {" Word 6C  ", " Word 6D  ", " Word 6E  ", " Word 6F  "}},
    {Source::Block, {0x30}, {0, 2, 4, 6}, {" Block 30 ", " Block 30 ", " Block 30 ", " Block 30 "}},
    {Source::Words, {0x3B, 0x3A, 0x39, 0x38}, {}, {" Word 3B  ", " Word 3A  ", " Word 39  ", " Word 38  "}},
};

constexpr const char* kVcellLabel[4] = {"VCELL 1:            ", "VCELL 2:........... ",
                                        "VCELL 3:            ", "VCELL 4:........... "};

// Block read into bufr, confined to its 99 bytes; a failed read leaves it.
void read_block_into_bufr(Bus& bus, CellBlock& cb, uint8_t command) {
  uint8_t answer[256];
  int n = read_block(bus, command, answer);
  if (n > 0) std::memcpy(cb.bufr, answer, static_cast<size_t>(n) < kBufrSize ? static_cast<size_t>(n) : kBufrSize);
}

void fill_cells(Bus& bus, CellBlock& cb, const CellSource& s) {
  for (int c = 0; c < 4; ++c) {
    if (s.kind == Source::Words) {
      cb.Vcell[c] = static_cast<uint16_t>(read_word(bus, s.command[c]));
    } else {
      cb.Vcell[c] = static_cast<uint16_t>(word_low_first(cb.bufr, s.offset[c]));
    }
  }
}

// Cells and pack voltage agree when they differ by less than 60 mV. A
// failed voltage read compares as -1 like any other value, so cells that
// add up to less than 59 mV (a block read that failed into the cleared
// bufr) agree with it.
bool cells_match(const CellBlock& cb, int pack_mv) {
  int sum = cb.Vcell[0] + cb.Vcell[1] + cb.Vcell[2] + cb.Vcell[3];
  return sum >= pack_mv ? sum - pack_mv < 60 : pack_mv - sum < 60;
}

}  // namespace

void read_cell_voltages(Bus& bus, CellVoltages& out) {
  CellBlock cb{};
  constexpr size_t kSources = sizeof kCellSources / sizeof kCellSources[0];
  for (size_t i = 0; i < kSources; ++i) {
    const CellSource& s = kCellSources[i];
    int pack_mv = 0;
    bus.troubled = false;  // the failure of the source used, not of the ones before
    if (s.kind == Source::Words) {
      pack_mv = read_word(bus, 0x09);
      fill_cells(bus, cb, s);
    } else {
      read_block_into_bufr(bus, cb, s.command[0]);
      sleep_ms(5);
      read_block_into_bufr(bus, cb, s.command[0]);
      sleep_ms(15);
      fill_cells(bus, cb, s);
      pack_mv = read_word(bus, 0x09);
    }
    if (i + 1 == kSources || cells_match(cb, pack_mv)) {
      for (int c = 0; c < 4; ++c) {
        out.mv[c] = cb.Vcell[c];
        out.source[c] = s.label[c];
      }
      return;
    }
  }
}

namespace {

// A cell's line: the source it was read from, its label, its voltage.
void draw_cell(const void* look, const Record& r) {
  set_colour(White);
  print("%s", r.label);
  set_colour(Cyan);
  print("%s", static_cast<const char*>(look));
  set_colour(White);
  console_value_begins();
  print("%u mV\n", static_cast<unsigned>(r.read_value));
}

}  // namespace

void cell_voltage_block(Gauge& g) {
  record_section(g, "cells");
  CellVoltages cells{};
  read_cell_voltages(g.bus, cells);
  // The records cell 1 first, the page cell 4 first.
  static constexpr const char* kCellKeys[4] = {"cell_1", "cell_2", "cell_3", "cell_4"};
  Record r[4];
  for (int c = 0; c < 4; ++c) {
    r[c].key = kCellKeys[c];
    r[c].label = cells.source[c];  // the source it was read from
    r[c].has_word = r[c].has_number = true;
    r[c].word = cells.mv[c];
    r[c].number = cells.mv[c];
    r[c].unit = "mV";
    r[c].look = {draw_cell, kVcellLabel[c]};
    r[c].read_value = cells.mv[c];
  }
  if (g.state.records)
    for (int c = 0; c < 4; ++c) {
      if (g.bus.troubled) r[c].error = &g.bus.trouble;
      g.state.records->record(g.state.records->ctx, r[c]);
    }
  if (g.state.page)
    for (int c = 3; c >= 0; --c) {
      if (g.bus.troubled) r[c].error = &g.bus.trouble;
      g.state.page->record(g.state.page->ctx, r[c]);
    }
}

// ---- capacity-wear row ----------------------------------------------------------

namespace {

// The capacity-wear row as the page shows it: worn or not, the
// percentage (none without a design capacity), and the separator that
// closes the page.
struct WearRow {
  bool worn;
  bool has_percent;
  int percent;
  const char* closing_separator;
};

void draw_wear_row(const void* look, const Record&) {
  const WearRow& w = *static_cast<const WearRow*>(look);
  piece(Cyan, " Delta-Capacity ");
  piece(White, "(DesCap-FCC):    ");
  console_value_begins();
  set_colour(Yellow);
  print(w.worn ? "-" : "+");
  if (w.has_percent) {
    print("%u %%      \n", static_cast<unsigned>(w.percent));
  } else {
    print("\n");  // no design capacity: no percentage to show
  }
  piece(Magenta, w.closing_separator);
  set_colour(Red);
}

}  // namespace

void capacity_wear_row(Gauge& g, const char* closing_separator) {
  record_section(g, "capacity_wear");
  record_reads(g);
  const int design = read_word(g.bus, 0x18);
  const int full = read_word(g.bus, 0x10);
  // Full charge capacity against design capacity, in percent: negative
  // when worn. Worked out on the values as read, failed reads (-1) included.
  const bool worn = design > full;
  const int percent = design != 0 ? (worn ? design - full : full - design) * 100 / design : 0;
  const WearRow wear = {worn, design != 0, percent, closing_separator};
  Record r;
  r.key = "capacity_wear";
  r.label = "Delta-Capacity (DesCap-FCC)";
  r.has_number = design != 0;
  r.number = (worn ? -1 : 1) * percent;
  r.unit = "%";
  r.look = {draw_wear_row, &wear};
  record(g, r);
}

}  // namespace zl

// What the gauge reports share: report state, page header, boot-ROM gate,
// table-driven rows and value formats, flag rows, the seal-state block in
// its three forms, the cell-voltage block and the capacity-wear row.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

#include "reports/records.h"
#include "screen/pieces.h"
#include "smbus/bus.h"

namespace zl {

// What the reports keep between runs and share with the sweeps.
struct ReportState {
  int seal_state = 0;     // 0 sealed, 1 unsealed, 2 full access
  int device_mode = 0;    // 0 normal, 1 boot ROM
  int value = 0;          // result of the most recent read of a row
  bool capacity_mode = false;
  uint8_t block[256] = {};  // the block buffer: data bytes from index 0
  // Work buffer of the ManufacturerBlockAccess reads: bytes 0 and 1 take
  // the sub-command, then the answer lands in it (echo low, echo high, data).
  uint8_t block_access[99] = {};
  // Where the reports' records go: the page (none: no page is drawn) and
  // another sink (the JSON document, the monitor's sample), if any.
  const RecordSink* page = &kPageSink;
  const RecordSink* records = nullptr;
};

// The gauge as a report reads it: the bus and the report state.
struct Gauge {
  Bus& bus;
  ReportState& state;
};

inline constexpr char kNoFlags[] = " No Flags                    OK";

// A 16-bit word of a block answer at byte `at`: low byte first (as the
// gauge sends its words), or high byte first (data-flash values).
constexpr unsigned word_low_first(const uint8_t* block, size_t at) { return block[at] + 256u * block[at + 1]; }
constexpr unsigned word_high_first(const uint8_t* block, size_t at) { return 256u * block[at] + block[at + 1]; }

// A bit of a status word and its name (with a leading space, as the page
// shows it).
struct WordFlag {
  uint16_t mask;
  const char* name;
};

// ---- records -------------------------------------------------------------
// What a report reads goes to the gauge's sinks as it is read: the page
// draws it by its look, another sink takes the record.

// The records that follow belong to section `name`.
void record_section(Gauge& g, const char* name);
// The reads of one value start here: a failure from now on is that value's.
void record_reads(Gauge& g);
// Tells the record, with the failure of its reads (if any) as its error.
void record(Gauge& g, Record r);
// The text around the records, for the page alone: a literal in a colour
// (kEngine: the colour in force), a colour alone, a formatted line.
void page_text(Gauge& g, int colour, const char* text);
void page_colour(Gauge& g, int colour);
void page_clear_screen(Gauge& g);
void page_format(Gauge& g, int colour, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
template <size_t N>
void page_pieces(Gauge& g, const Piece (&pieces)[N]) {
  for (const Piece& p : pieces) {
    page_colour(g, p.colour);
    if (p.text) page_text(g, kEngine, p.text);
  }
}
// A word value read with its unit; the error of its reads, if any.
// The page draws it by `look` from the value as read, or the bytes.
void record_word(Gauge& g, const char* key, const char* label, int value, const char* unit, Look look = {});
// A register's raw bytes and the names of its set bits.
void record_bytes(Gauge& g, const char* key, const char* label, const uint8_t* bytes, size_t count,
                  const char* const* flags = nullptr, size_t flag_count = 0, bool secret = false, Look look = {});
// The names of the set bits of a word, in table order; returns how many (at most max).
size_t set_word_flags(unsigned value, std::span<const WordFlag> table, const char** names, size_t max);

// The Force Read line heading a page, in cyan.
void page_force_read_line(Gauge& g);

// Page header: Force Read line, separator, banner, subtitle, separator.
void page_header(Gauge& g, const char* banner, const char* subtitle);

// Reads RelativeStateOfCharge (0x0D) and sets the device mode from it: a
// failed read or a value above 100 means boot ROM (1), otherwise normal
// (0). Returns the value read (-1: failed).
int read_device_mode(Gauge& g);

// Reads 0x0D (then sleeps sleep_after ms when non-zero). A failed read or a
// value above 100 means boot ROM: device mode 1 and true (the caller prints
// its message and ends); otherwise device mode 0 and false.
bool boot_rom_gate(Gauge& g, unsigned sleep_after);

// The bq20zXX and bq40z50 reports' message when the gate finds boot ROM.
void boot_rom_message(Gauge& g);

// Reads BatteryMode (0x03) and sets capacity mode from bit 0x8000.
void read_capacity_mode(Gauge& g, unsigned sleep_after);

// How a row's value is read and shown.
enum class Kind : uint8_t {
  Word,         // read word; value printed with `format`
  Capacity,     // read word; "%u mAh\n" or "%u0 mWh\n" by capacity mode
  Signed16,     // read word; low 16 bits as a signed number
  Temperature,  // read word; 0.1 K to degrees Celsius, decimal comma
  Date,         // read word; "%04x " in the value colour, then the date in cyan
  String,       // read block into the block buffer; "%c" per byte, then "\n"
  StringApart,  // the same, read into a buffer of its own: the block buffer stays
};

// Where a row prints its label: after the read, or before it, so that the
// value shows in the colour the read leaves.
enum class Order : uint8_t { ReadFirst, LabelFirst };

// One row of a report table: the label in its colour, then the value in
// its colour (kEngine: no colour change, so a value right after a label
// continues it, and one right after a read shows in the engine colour).
struct Row {
  uint8_t command;
  Kind kind;
  const char* label;
  int label_colour;
  const char* format;  // Word, Signed16 and Temperature rows
  int value_colour;
  unsigned sleep;            // the report's own pause after the access
  int pre_colour = kEngine;  // colour set just before the read, if any
  Order order = Order::ReadFirst;
};

// Prints a row; its record takes `key` (null: the label names it) and the
// names of the value's set bits in `flags`.
void print_row(Gauge& g, const Row& row, const char* key = nullptr, std::span<const WordFlag> flags = {});

// Formats shared by the rows, applied to the report value unchanged.
void print_capacity(bool capacity_mode, int value);
void print_date(int value, int hex_colour);
float temperature_celsius(int value);
// The first count bytes of data as characters (bytes outside printable
// ASCII show as '.'), then "\n"; nothing but "\n" when count <= 0.
void print_string(const uint8_t* data, int count);

// A line the page alone draws from a value read (and the bytes it left),
// by its look: no record of its own (the value's record has gone before).
void page_draw(Gauge& g, Look look, int value, const uint8_t* bytes = nullptr);

// Flag rows, word form: in red, the names of the set bits, table order.
void word_flags(Gauge& g, int value, std::span<const WordFlag> table);

// Flag rows, byte form: the names of the set bits of the register bytes
// selected by byte_mask (bit n = byte n), in table order (bytes high to
// low, bits 7 to 0). No colour change: the caller sets red for the row.
struct ByteFlag {
  uint8_t byte;
  uint8_t mask;
  const char* name;
};
constexpr unsigned bytes_mask(int a) { return 1u << a; }
constexpr unsigned bytes_mask(int a, int b) { return (1u << a) | (1u << b); }
constexpr unsigned bytes_mask(int a, int b, int c) { return (1u << a) | (1u << b) | (1u << c); }
constexpr unsigned kAllFourBytes = 0x0F;
bool any_byte_set(const uint8_t* reg, unsigned byte_mask);
void byte_flag_names(const uint8_t* reg, unsigned byte_mask, std::span<const ByteFlag> table);
// A line over the selected bytes: printed and ended with "\n" only when
// one of them is not 0 (always, when `always` is true).
void byte_flag_line(const uint8_t* reg, unsigned byte_mask, std::span<const ByteFlag> table,
                    bool always = false);

// ManufacturerAccess sub-commands: write word 0x00 = sub, then the answer.
// Each keeps the answer (or -1) as the report value and returns it.
// As a word from 0x00: write_sleep ms after the write (none for 0), 1 ms
// after the read.
int manufacturer_access_word(Gauge& g, uint16_t sub, unsigned write_sleep);
// As a block from `command` (0x23 or 0x2F) into the block buffer, which
// keeps what it held when the read fails; no pauses of its own.
int manufacturer_access_read(Gauge& g, uint16_t sub, uint8_t command);

// ManufacturerBlockAccess: writes sub to 0x44 (from work[0..1]), reads
// the answer (echo first) into work, keeping at most work_size bytes.
// Returns the read's count, or -1.
int block_access_exchange(Gauge& g, uint16_t sub, uint8_t* work, size_t work_size);

// The seal-state block: reads the operation status through sub-command
// 0x0054, prints its framed line and sets the seal state.
void seal_state_word(Gauge& g);               // write word 0x00, read word 0x00
void seal_state_manufacturer_data(Gauge& g);  // write word 0x00, read block 0x23
void seal_state_block_access(Gauge& g);       // write block 0x44, read block 0x44

// The cell voltages from the first of five sources whose cells add up to
// within 60 mV of the pack voltage (the last source when none does), with
// the label of the source each was read from (" Word 3F  "). Reads only;
// each source's reads start with the bus's trouble cleared, so the bus
// tells the failure of the source used.
struct CellVoltages {
  uint16_t mv[4];
  const char* source[4];
};
void read_cell_voltages(Bus& bus, CellVoltages& out);

// The cell-voltage block: read_cell_voltages, printed cell 4 first.
void cell_voltage_block(Gauge& g);

// DesignCapacity against FullChargeCapacity, then the closing separator in
// magenta; leaves red in force.
void capacity_wear_row(Gauge& g, const char* closing_separator);

}  // namespace zl

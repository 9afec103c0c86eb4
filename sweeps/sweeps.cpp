// The four register sweeps: from a start code typed in hex up to 0xFF, read
// a word or a block at every code, or write every value into
// ManufacturerAccess and read the gauge's answer. A failed access never
// stops a sweep, and no key is read until it reaches 0xFF.
#include "sweeps/sweeps.h"

#include <cstdint>

#include "reports/reports.h"
#include "screen/value_input.h"

namespace zl {
namespace {

constexpr int kLastCode = 0xFF;

struct Text {
  int colour;
  const char* text;
};

// What tells one sweep's screen from another's.
struct SweepTexts {
  Text title[3];          // the line under the banner
  const char* separator;  // of the closing block
  const char* separator_x2;
  const char* done;       // takes the start code
};

constexpr SweepTexts kBlockReadTexts = {
    {{White, "     Test "}, {Yellow, "READ-BLOCK "}, {White, "from 0x00 to 0xFF registr\n"}},
    kDash51, kDash51x2, "  Test READ-BLOCK from 0x%02X to 0xFF registr Done!\n"};
constexpr SweepTexts kBlock23Texts = {
    {{White, "   Test "}, {Yellow, "READ-BLOCK [23] "}, {White, "from 0x00 to 0xFF registr\n"}},
    kDash51, kDash51x2, "  READ-BLOCK[23] from 0x%02X to 0xFF registr Done!\n"};
constexpr SweepTexts kWordReadTexts = {
    {{White, "     Test "}, {Yellow, "READ-WORD "}, {White, "from 0x00 to 0xFF registr\n"}},
    kDash49, kDash49x2, "  Test READ-WORD from 0x%02X to 0xFF registr Done!\n"};
constexpr SweepTexts kWriteReadWordTexts = {
    {{Yellow, " READ-WORD "}, {Cyan, "After RegXX => WR[00] "}, {White, "0x00 to 0xFF\n"}},
    kDash49, kDash49x2, "  Test READ-WORD from 0x%02X to 0xFF registr Done!\n"};

// Banner, title, boot-ROM probe and mode block, then the start code.
// A swept code's record, keyed by the code in hex: the word or the block
// it answered, or the failure of its reads.
// The page draws it by `look` (none: no line), from the word or the count
// read, and the code.
void record_code(Gauge& g, int code, bool sub_command, int word, const uint8_t* bytes, int count, Look look) {
  char key[8];
  format_to(key, sizeof key, sub_command ? "0x%04x" : "0x%02x", static_cast<unsigned>(code));
  Record r;
  r.key = key;
  if (bytes) {
    r.bytes = bytes;
    r.byte_count = count > 0 ? static_cast<size_t>(count) : 0;
  } else {
    r.has_word = true;
    r.word = static_cast<unsigned>(word) & 0xFFFF;
  }
  r.look = look;
  r.read_value = bytes ? count : word;
  r.read_bytes = bytes;
  record(g, r);
}

int sweep_head(Gauge& g, KeyInput& keys, const SweepTexts& s) {
  page_force_read_line(g);
  page_text(g, Magenta, kDash49);
  page_text(g, Green, "                Zellora Register Test\n");
  for (const Text& t : s.title) page_text(g, t.colour, t.text);
  page_text(g, Magenta, kDash49);

  boot_rom_probe(g);
  record_section(g, "sweep");
  const bool normal = g.state.device_mode == 0;
  page_text(g, White, kDash49);
  page_text(g, Red, normal ? "          DEVICE starting in " : "           DEVICE starting in ");
  page_text(g, Yellow, normal ? "Normal-mode\n" : "BOOT-mode\n");
  page_text(g, White, kDash49);  // the sweep goes on in boot ROM too

  page_text(g, Magenta, "        Enter First Registr to read in HEX\n\n");
  page_text(g, Yellow, "               Format in HEX : 23\n");
  const int start = value_input(keys);
  page_text(g, Cyan, kDash49);
  return start;
}

void sweep_close(Gauge& g, const SweepTexts& s, int start) {
  page_text(g, White, s.separator);
  page_format(g, Green, s.done, static_cast<unsigned>(start));
  page_text(g, White, s.separator_x2);
}

// " Block:" and the n data bytes, each in white.
void block_bytes_line(const uint8_t* data, int n, const char* line_end) {
  piece(Green, " Block:");
  for (int i = 0; i < n; ++i) {
    set_colour(White);
    print(" %02X", static_cast<unsigned>(data[i]));
  }
  print("%s", line_end);
}

// The word sweeps print the same line for an answered code.
void word_line(int r, int v) {
  piece(Cyan, " Read-WORD From ");
  set_colour(White);
  print("0x%02x = ", static_cast<unsigned>(r));
  set_colour(Yellow);
  print("%04X\n\n", static_cast<unsigned>(v));
}

// ---- a code's line on the page, from its record (the look: the code) ------------------

int code_of(const void* look) { return *static_cast<const int*>(look); }

void draw_block_read(const void* look, const Record& rec) {
  const int n = rec.read_value;
  if (n == -1) {
    piece(Yellow, "Not Read");
    print("\n");
    return;
  }
  piece(Cyan, " Read-BLOCK from ");
  set_colour(Red);
  print("0x%02x : ", static_cast<unsigned>(code_of(look)));
  set_colour(Cyan);
  print("%u byte\n", static_cast<unsigned>(n));
  block_bytes_line(rec.read_bytes, n, "\n");
}

void draw_block23_not_written(const void* look, const Record&) {
  piece(Red, " NOT Write ");
  set_colour(White);
  print("0x%04x : ", static_cast<unsigned>(code_of(look)));
  piece(Cyan, "Registr\n\n");
}

void draw_block23(const void* look, const Record& rec) {
  const int n = rec.read_value;
  piece(Cyan, " Read-BLOCK from ");
  if (n == -1) {
    set_colour(White);
    print("0x%04x : ", static_cast<unsigned>(code_of(look)));
    piece(Yellow, "Not Read\n\n");
    print("\n\n");
    return;
  }
  set_colour(Yellow);
  print("0x%04x : ", static_cast<unsigned>(code_of(look)));
  set_colour(Cyan);
  print("%u byte\n", static_cast<unsigned>(n));
  block_bytes_line(rec.read_bytes, n, "\n\n");
}

// An unanswered code has no line.
void draw_word(const void* look, const Record& rec) {
  if (rec.read_value != -1) word_line(code_of(look), rec.read_value);
}

// ---- loop bodies, one code each ------------------------------------------------------

void block_read_step(Gauge& g, int r, uint8_t (&buffer)[256]) {
  record_reads(g);
  const int n = read_block(g.bus, static_cast<uint8_t>(r), buffer);
  record_code(g, r, false, 0, buffer, n, {draw_block_read, &r, true});
  sleep_ms(20);
}

void block23_step(Gauge& g, int r, uint8_t (&)[256]) {
  record_reads(g);
  const int w = write_word(g.bus, kManufacturerAccess, static_cast<uint16_t>(r));
  sleep_ms(1);
  if (w == -1) {
    record_code(g, r, true, 0, g.state.block, 0, {draw_block23_not_written, &r, true});
    return;
  }
  const int n = read_block(g.bus, kManufacturerData, g.state.block);
  record_code(g, r, true, 0, g.state.block, n, {draw_block23, &r, true});
  sleep_ms(10);
}

void word_read_step(Gauge& g, int r, uint8_t (&)[256]) {
  record_reads(g);
  const int v = read_word(g.bus, static_cast<uint8_t>(r));
  record_code(g, r, false, v, nullptr, 0, {draw_word, &r, true});
  sleep_ms(1);
}

void write_read_word_step(Gauge& g, int r, uint8_t (&)[256]) {
  record_reads(g);
  const int w = write_word(g.bus, kManufacturerAccess, static_cast<uint16_t>(r));
  sleep_ms(1);
  if (w == -1) return record_code(g, r, true, 0, nullptr, 0, {});
  const int v = read_word(g.bus, kManufacturerAccess);
  record_code(g, r, true, v, nullptr, 0, {draw_word, &r, true});
  sleep_ms(1);
}

// One sweep: its page head and start value, a step for each code from the
// start value to 0xFF (the buffer is the block read sweep's), and its
// closing block.
using SweepStep = void (*)(Gauge& g, int code, uint8_t (&buffer)[256]);

void run_sweep(Gauge& g, KeyInput& keys, const SweepTexts& texts, SweepStep step) {
  const int start = sweep_head(g, keys, texts);
  uint8_t buffer[256] = {};  // the sweep's own, fresh on every run
  for (int r = start; r <= kLastCode; ++r) step(g, r, buffer);
  sweep_close(g, texts, start);
}

}  // namespace

void block_read_sweep(Gauge& g, KeyInput& keys) { run_sweep(g, keys, kBlockReadTexts, block_read_step); }

void block23_sweep(Gauge& g, KeyInput& keys) { run_sweep(g, keys, kBlock23Texts, block23_step); }

void word_read_sweep(Gauge& g, KeyInput& keys) { run_sweep(g, keys, kWordReadTexts, word_read_step); }

void write_read_word_sweep(Gauge& g, KeyInput& keys) { run_sweep(g, keys, kWriteReadWordTexts, write_read_word_step); }

}  // namespace zl

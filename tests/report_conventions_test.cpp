// What the gauge reports share, run in-process against the virtual CP2112:
// value formats (a failed read through every one), engine colour, boot-ROM
// gate, flag rows, the seal-state block in its three forms, the cell-voltage
// source selection, the capacity-wear row, name-string sanitising, and block
// answers of every count confined to their buffers.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "hid/hid_transport.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "reports/report.h"
#include "reports/reports.h"
#include "sim/sim.h"
#include "tests/support/pack_test.h"
#include "tests/support/run.h"

namespace zl {
namespace {


const std::string D37(37, '-');
const std::string D38(38, '-');
const std::string D39(39, '-');

class Reports : public test::PackTest {
 protected:
  // The end of the output, as long as `expected` (a failed read prints its
  // error lines first).
  std::string tail(const std::string& expected) const {
    std::string s = shown();
    return s.size() < expected.size() ? s : s.substr(s.size() - expected.size());
  }

};

// ---- value formats ------------------------------------------------------------------

struct FormatCase {
  const char* what;
  const char* answer;  // scenario line for the row's command
  bool capacity_mode;
  Row row;
  const char* expected;  // the end of the output
};

const FormatCase kFormats[] = {
    {"capacity", "word 0x18 440", false, {0x18, Kind::Capacity, " Cap: ", Yellow, nullptr, White, 1},
     "{Y} Cap: {W}440 mAh\n"},
    {"capacity, 10 mWh", "word 0x18 440", true, {0x18, Kind::Capacity, " Cap: ", Yellow, nullptr, White, 1},
     "{Y} Cap: {W}4400 mWh\n"},
    {"capacity failed", "nack 0x18", false, {0x18, Kind::Capacity, " Cap: ", Yellow, nullptr, White, 1},
     "{Y} Cap: {W}4294967295 mAh\n"},
    {"capacity failed, 10 mWh", "nack 0x18", true,
     {0x18, Kind::Capacity, " Cap: ", Yellow, nullptr, White, 1}, "{Y} Cap: {W}42949672950 mWh\n"},
    {"unsigned failed", "nack 0x17", false, {0x17, Kind::Word, " Cycles: ", Yellow, "%u\n", White, 1},
     "{Y} Cycles: {W}4294967295\n"},
    {"upper hex", "word 0x1C 0x2F", false, {0x1C, Kind::Word, " SN: ", Magenta, "%04X Hex\n", Magenta, 1},
     "{M} SN: 002F Hex\n"},
    {"upper hex failed", "nack 0x1C", false, {0x1C, Kind::Word, " SN: ", Magenta, "%04X Hex\n", Magenta, 1},
     "{M} SN: FFFFFFFF Hex\n"},
    {"lower hex failed", "nack 0x1C", false, {0x1C, Kind::Word, " SN: ", Magenta, "%04x Hex\n", Magenta, 1},
     "{M} SN: ffffffff Hex\n"},
    {"current", "word 0x0A -200", false, {0x0A, Kind::Signed16, " I: ", White, "%d mA\n", White, 1},
     "{W} I: -200 mA\n"},
    {"same word as charging current", "word 0x14 -200", false,
     {0x14, Kind::Word, " Ichg: ", White, "%u mA\n", White, 1}, "{W} Ichg: 65336 mA\n"},
    {"current failed", "nack 0x0A", false, {0x0A, Kind::Signed16, " I: ", White, "%d mA\n", White, 1},
     "{W} I: -1 mA\n"},
    {"temperature", "word 0x08 2982", false,
     {0x08, Kind::Temperature, " T: ", Magenta, "%02.02f C\n", White, 1}, "{M} T: {W}25,05 C\n"},
    {"temperature failed", "nack 0x08", false,
     {0x08, Kind::Temperature, " T: ", Magenta, "%02.02f C\n", White, 1}, "{M} T: {W}-273,25 C\n"},
    {"temperature in the engine colour", "word 0x08 2982", false,
     {0x08, Kind::Temperature, " T: ", Cyan, "%02.02f C\n", kEngine, 1}, "{C} T: 25,05 C\n"},
    {"date", "word 0x1B 0x4A35", false, {0x1B, Kind::Date, " Date: ", Cyan, nullptr, Yellow, 0},
     "{C} Date: {Y}4a35 {C}2017.01.21\n"},
    {"date failed", "nack 0x1B", false, {0x1B, Kind::Date, " Date: ", Cyan, nullptr, Yellow, 0},
     "{C} Date: {Y}ffffffff {C}1979.15.31\n"},
    {"percent in the engine colour, failed", "nack 0x0D", false,
     {0x0D, Kind::Word, " RSOC ", Cyan, "%u %%\n", kEngine, 1}, "{C} RSOC 4294967295 %\n"},
    {"string", "block 0x20 \"SMP\"", false, {0x20, Kind::String, " Name: ", Red, nullptr, Red, 2},
     "{R} Name: SMP\n"},
    {"string of count 0", "block 0x20 \"\"", false, {0x20, Kind::String, " Name: ", Red, nullptr, Red, 2},
     "{R} Name: \n"},
    {"string failed", "nack 0x20", false, {0x20, Kind::String, " Name: ", Yellow, nullptr, White, 2},
     "{Y} Name: {W}\n"},
    {"string into a buffer of its own", "block 0x21 \"PK-44\"", false,
     {0x21, Kind::StringApart, " Dev: ", Cyan, nullptr, White, 2}, "{C} Dev: {W}PK-44\n"},
    // Control bytes, DEL and bytes above 0x7F from the pack show as '.'.
    {"string sanitised", "block 0x20 41 1B 5B 32 4A 7F 80 FF 1F 20 7E 0A", false,
     {0x20, Kind::String, " Name: ", Red, nullptr, Red, 2}, "{R} Name: A.[2J.... ~.\n"},
};

TEST_F(Reports, ValueFormats) {
  for (const FormatCase& c : kFormats) {
    SCOPED_TRACE(c.what);
    pack(std::string("word 0x0D 50\n") + c.answer + "\n");
    s_.report.capacity_mode = c.capacity_mode;
    print_row(g_, c.row);
    EXPECT_EQ(tail(c.expected), c.expected);
  }
}

// A failed string read leaves the block buffer as it was and prints no bytes.
TEST_F(Reports, FailedStringReadKeepsTheBlockBuffer) {
  pack("word 0x0D 50\nblock 0x20 \"SMP\"\nnack 0x21\n");
  print_row(g_, {0x20, Kind::String, " A: ", Red, nullptr, Red, 2});
  print_row(g_, {0x21, Kind::String, " B: ", Yellow, nullptr, Yellow, 2});
  EXPECT_EQ(s_.report.value, -1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(s_.report.block), 3), "SMP");
  EXPECT_EQ(tail("{Y} B: \n"), "{Y} B: \n");
}

// A piece printed right after a read without a colour change shows in the
// colour the read left: yellow with Force Read on, cyan with it off, white
// after a failed read.
TEST_F(Reports, EngineColour) {
  const Row name = {0x21, Kind::String, " Name: ", kEngine, nullptr, kEngine, 2, Green};
  pack("word 0x0D 50\nblock 0x21 \"PK\"\n");
  print_row(g_, name);
  EXPECT_EQ(shown(), "{Y} Name: PK\n");

  out_.clear();
  s_.bus.force_read = 0;
  apply_force_read(s_.adapter, s_.bus);
  print_row(g_, name);
  EXPECT_EQ(shown(), "{C} Name: PK\n");

  pack("word 0x0D 50\nnack 0x21\n");
  print_row(g_, name);
  EXPECT_EQ(tail("{W} Name: \n"), "{W} Name: \n");
}

// ---- boot-ROM gate and capacity mode ------------------------------------------------------

TEST_F(Reports, BootRomGate) {
  struct Case {
    const char* answer;
    bool boot_rom;
  };
  for (Case c : {Case{"word 0x0D 0", false}, Case{"word 0x0D 100", false}, Case{"word 0x0D 101", true},
                 Case{"word 0x0D 255", true}, Case{"word 0x0D 0xFFFF", true}, Case{"nack 0x0D", true}}) {
    SCOPED_TRACE(c.answer);
    pack(std::string("word 0x09 12000\n") + c.answer + "\n");
    s_.report.device_mode = c.boot_rom ? 0 : 1;  // the gate writes it either way
    EXPECT_EQ(boot_rom_gate(g_, 1), c.boot_rom);
    EXPECT_EQ(s_.report.device_mode, c.boot_rom ? 1 : 0);
  }
}

TEST_F(Reports, CapacityModeIsBit15OfBatteryMode) {
  struct Case {
    const char* answer;
    bool capacity_mode;
  };
  // A failed read gives -1, whose bit 15 is set.
  for (Case c : {Case{"word 0x03 0x8000", true}, Case{"word 0x03 0x7FFF", false}, Case{"nack 0x03", true}}) {
    SCOPED_TRACE(c.answer);
    pack(std::string("word 0x0D 50\n") + c.answer + "\n");
    s_.report.capacity_mode = !c.capacity_mode;
    read_capacity_mode(g_, 1);
    EXPECT_EQ(s_.report.capacity_mode, c.capacity_mode);
  }
}

// ---- the page, one sink of several ------------------------------------------------------

// Without the page (its sink, and the bus observer that draws the failure
// lines and colours) the report reads and records what it always does, and
// prints nothing; a page of one's own takes the sink's place with no change
// to the report: every record comes with the look it is drawn by, and the
// text around them comes apart.
TEST_F(Reports, ThePageIsOneSinkOfSeveral) {
  struct Seen {
    int records = 0;
    int drawable = 0;
    int texts = 0;
    std::string keys;
  };
  auto on_record = [](void* ctx, const Record& r) {
    Seen& seen = *static_cast<Seen*>(ctx);
    ++seen.records;
    if (r.look.draw) ++seen.drawable;
    if (r.key) seen.keys += std::string(r.key) + " ";
  };
  auto no_section = [](void*, const char*) {};
  auto no_seal = [](void*, int, const char*) {};
  auto on_text = [](void* ctx, int, const char*) { ++static_cast<Seen*>(ctx)->texts; };

  Seen with_page, without_page, own_page;
  const RecordSink records_with_page = {no_section, on_record, no_seal, &with_page};
  const RecordSink records_without_page = {no_section, on_record, no_seal, &without_page};
  const RecordSink page_of_own = {no_section, on_record, no_seal, &own_page, on_text};

  pack("gauge bq40z50");
  s_.report.records = &records_with_page;
  bq40z50_report(g_);
  const std::string page = out_;
  EXPECT_NE(page.find("Design Capacity"), std::string::npos);

  pack("gauge bq40z50");
  s_.report.records = &records_without_page;
  s_.report.page = nullptr;
  s_.bus.observer = BusObserver{};
  bq40z50_report(g_);
  EXPECT_EQ(out_, "");
  EXPECT_EQ(without_page.keys, with_page.keys);
  EXPECT_EQ(without_page.records, with_page.records);
  EXPECT_GT(without_page.records, 40);

  pack("gauge bq40z50");
  s_.report.records = nullptr;
  s_.report.page = &page_of_own;
  s_.bus.observer = BusObserver{};
  bq40z50_report(g_);
  EXPECT_EQ(out_, "");
  EXPECT_GE(own_page.records, with_page.records);  // the page's own lines (flag names) come too
  EXPECT_GT(own_page.drawable, 40);
  EXPECT_GT(own_page.texts, 10);
}

// ---- flag rows -----------------------------------------------------------------------

// A 16-bit register with two unnamed bits (0x2000, 0x0400).
constexpr WordFlag kStatusFlags[] = {
    {0x8000, " OCA"}, {0x4000, " TCA"}, {0x1000, " OTA"}, {0x0800, " TDA"}, {0x0200, " RCA"},
    {0x0100, " RTA"}, {0x0080, " INIT"}, {0x0040, " DSG"}, {0x0020, " FC"}, {0x0010, " FD"},
};

TEST_F(Reports, WordFlagsInRedInTableOrder) {
  struct Case {
    int value;
    const char* expected;
  };
  const Case cases[] = {
      {0x2CC0, "{R} TDA INIT DSG"},
      {0x2400, "{R}"},  // unnamed bits only: red set, nothing printed
      {0x0000, "{R}"},
      {0x8010, "{R} OCA FD"},
      {-1, "{R} OCA TCA OTA TDA RCA RTA INIT DSG FC FD"},
  };
  for (const Case& c : cases) {
    out_.clear();
    word_flags(g_, c.value, kStatusFlags);
    EXPECT_EQ(shown(), c.expected) << c.value;
  }
}

// Byte form over a 32-bit register: bit 0x80 of byte 3 has no name.
constexpr ByteFlag kByteFlags[] = {
    {3, 0x40, " B3b6"}, {3, 0x01, " B3b0"}, {2, 0x80, " B2b7"},
    {1, 0x80, " B1b7"}, {1, 0x01, " B1b0"}, {0, 0x04, " B0b2"},
};

TEST_F(Reports, ByteFlagLines) {
  struct Case {
    const char* what;
    uint8_t reg[4];  // byte 0 first
    bool always;
    const char* expected;  // upper half (bytes 3, 2), then lower half (1, 0)
  };
  const Case cases[] = {
      {"all zero: no line at all", {0, 0, 0, 0}, false, ""},
      {"only an unnamed bit: one empty line", {0, 0, 0, 0x80}, false, "\n"},
      {"names high byte first, bit 7 first", {0x04, 0x81, 0x80, 0x41}, false, " B3b6 B3b0 B2b7\n B1b7 B1b0 B0b2\n"},
      {"lower half only", {0x04, 0, 0, 0}, false, " B0b2\n"},
      {"always prints the line", {0, 0, 0, 0}, true, "\n\n"},
  };
  for (const Case& c : cases) {
    out_.clear();
    byte_flag_line(c.reg, bytes_mask(3, 2), kByteFlags, c.always);
    byte_flag_line(c.reg, bytes_mask(1, 0), kByteFlags, c.always);
    // No colour change of its own: the caller sets red for the row.
    EXPECT_EQ(shown(), c.expected) << c.what;
  }
}

// ---- seal-state block ------------------------------------------------------------------

enum class SealForm { Word, ManufacturerData, BlockAccess };

struct SealCase {
  const char* what;
  SealForm form;
  const char* answer;  // scenario lines
  int state_before;
  const char* line;  // between the separators ("" for none)
  int state_after;
};

const SealCase kSealCases[] = {
    {"word 0x6000", SealForm::Word, "sub 0x00 0x0054 word 0x6000", 2, "{R} Device....................... SEALED\n", 0},
    {"word 0x4000", SealForm::Word, "sub 0x00 0x0054 word 0x4000", 0, "{G} Device..................... UNSEALED\n", 1},
    {"word 0x0000", SealForm::Word, "sub 0x00 0x0054 word 0x0000", 0, "{G} Device.................. Full Access\n", 2},
    {"word, other bits ignored", SealForm::Word, "sub 0x00 0x0054 word 0x9FFF", 0,
     "{G} Device.................. Full Access\n", 2},
    {"word 0x2000 keeps 1", SealForm::Word, "sub 0x00 0x0054 word 0x2000", 1, "", 1},
    {"word 0x2000 keeps 2", SealForm::Word, "sub 0x00 0x0054 word 0x2000", 2, "", 2},
    {"word, failed read", SealForm::Word, "nack 0x00", 2, "{R} Device....................... SEALED\n", 0},
    {"ManufacturerData 3", SealForm::ManufacturerData, "sub 0x23 0x0054 00 03 00 00", 2,
     "{R} Device........................ SEALED\n", 0},
    {"ManufacturerData 2", SealForm::ManufacturerData, "sub 0x23 0x0054 00 02 00 00", 0,
     "{G} Device...................... UNSEALED\n", 1},
    {"ManufacturerData 1", SealForm::ManufacturerData, "sub 0x23 0x0054 00 01 00 00", 0,
     "{G} Device......... UNSEALED & FullAccess\n", 2},
    {"ManufacturerData, upper bits ignored", SealForm::ManufacturerData, "sub 0x23 0x0054 FF FE", 0,
     "{G} Device...................... UNSEALED\n", 1},
    {"ManufacturerData 0 keeps", SealForm::ManufacturerData, "sub 0x23 0x0054 00 00 00 00", 1, "", 1},
    {"BlockAccess 3", SealForm::BlockAccess, "sub 0x44 0x0054 00 03 00 00", 2,
     "{R} Device......................... SEALED\n", 0},
    {"BlockAccess 2", SealForm::BlockAccess, "sub 0x44 0x0054 00 02 00 00", 0,
     "{G} Device....................... UNSEALED\n", 1},
    {"BlockAccess 1", SealForm::BlockAccess, "sub 0x44 0x0054 00 01 00 00", 0,
     "{G} Device.......... UNSEALED & FullAccess\n", 2},
    {"BlockAccess 0 keeps", SealForm::BlockAccess, "sub 0x44 0x0054 00 00 00 00", 2, "", 2},
};

TEST_F(Reports, SealStateForms) {
  for (const SealCase& c : kSealCases) {
    SCOPED_TRACE(c.what);
    pack(std::string("word 0x0D 50\n") + c.answer + "\n");
    s_.report.seal_state = c.state_before;
    std::string sep;
    switch (c.form) {
      case SealForm::Word: seal_state_word(g_); sep = D38; break;
      case SealForm::ManufacturerData: seal_state_manufacturer_data(g_); sep = D38; break;
      case SealForm::BlockAccess: seal_state_block_access(g_); sep = D39; break;
    }
    std::string line = c.line;
    // The second separator follows the line directly, or the first one when
    // nothing matched.
    std::string expected = "{M}" + sep + "\n" + (line.empty() ? "" : line + "{M}") + sep + "\n";
    EXPECT_EQ(tail(expected), expected);
    EXPECT_EQ(s_.report.seal_state, c.state_after);
  }
}

// A failed ManufacturerData read leaves the block buffer: its old byte 1 decides.
TEST_F(Reports, SealStateFailedBlockReadUsesTheOldBuffer) {
  pack("word 0x0D 50\nnack 0x23\n");
  s_.report.block[1] = 0x02;
  seal_state_manufacturer_data(g_);
  EXPECT_EQ(s_.report.seal_state, 1);
  EXPECT_EQ(tail("{G} Device...................... UNSEALED\n{M}" + D38 + "\n"),
            "{G} Device...................... UNSEALED\n{M}" + D38 + "\n");
}

// ManufacturerBlockAccess form: only the data bytes after the echo reach
// the block buffer. A failed read copies nothing, and an answer of the echo
// and one byte replaces byte 0 alone, so the old byte 1 decides.
TEST_F(Reports, SealStateBlockAccessCopiesOnlyTheDataAfterTheEcho) {
  struct Case {
    const char* answer;
    uint8_t byte0_after;
    const char* line;
    int state_after;
  };
  const Case cases[] = {
      {"nack 0x44", 0x00, "{G} Device....................... UNSEALED\n", 1},
      {"sub 0x44 0x0054 07", 0x07, "{R} Device......................... SEALED\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    pack(std::string("word 0x0D 50\n") + c.answer + "\n");
    s_.report.block[0] = 0x00;
    s_.report.block[1] = c.state_after == 1 ? 0x02 : 0x03;
    s_.report.seal_state = 2;
    seal_state_block_access(g_);
    EXPECT_EQ(s_.report.block[0], c.byte0_after);
    EXPECT_EQ(s_.report.seal_state, c.state_after);
    const std::string expected = std::string(c.line) + "{M}" + D39 + "\n";
    EXPECT_EQ(tail(expected), expected);
  }
}

// ---- cell-voltage block ------------------------------------------------------------------

// Every source answers, so no error lines stand between the rows; the
// sources not named in a case read zeros.
std::string cell_pack(const std::string& lines) {
  return "word 0x0D 50\n"
         "word 0x3C 0\nword 0x3D 0\nword 0x3E 0\nword 0x3F 0\n"
         "word 0x6C 0\nword 0x6D 0\nword 0x6E 0\nword 0x6F 0\n"
         "word 0x38 0\nword 0x39 0\nword 0x3A 0\nword 0x3B 0\n"
         "block 0x23 00\nblock 0x30 00\n" +
         lines;
}

const char kWords3F[] = "word 0x3F 200\nword 0x3E 201\nword 0x3D 202\nword 0x3C 203\n";

TEST_F(Reports, CellVoltagesFromTheFirstSourceWithin60mV) {
  pack(cell_pack(std::string(kWords3F) + "word 0x09 850\n"));  // S = 806, 44 below V
  cell_voltage_block(g_);
  EXPECT_EQ(shown(),
            "{W} Word 3C  {C}VCELL 4:........... {W}203 mV\n"
            " Word 3D  {C}VCELL 3:            {W}202 mV\n"
            " Word 3E  {C}VCELL 2:........... {W}201 mV\n"
            " Word 3F  {C}VCELL 1:            {W}200 mV\n");
}

// 60 mV apart is not close enough: the block goes on to the ManufacturerData
// block 0x23 (little-endian cells at bytes 10, 8, 6, 4).
TEST_F(Reports, CellVoltages60mVApartGoOnToBlock23) {
  pack(cell_pack(std::string(kWords3F) + "word 0x09 866\n" +
                 "block 0x23 00 00 00 00 DD 00 DC 00 D7 00 D2 00\n"));  // 221, 220, 215, 210
  cell_voltage_block(g_);
  EXPECT_EQ(shown(),
            "{W} Block 23 {C}VCELL 4:........... {W}221 mV\n"
            " Block 23 {C}VCELL 3:            {W}220 mV\n"
            " Block 23 {C}VCELL 2:........... {W}215 mV\n"
            " Block 23 {C}VCELL 1:            {W}210 mV\n");
}

TEST_F(Reports, CellVoltagesFromWords6C) {
  pack(cell_pack("word 0x09 12000\nword 0x6C 4000\nword 0x6D 4001\nword 0x6E 4002\n"));
  cell_voltage_block(g_);
  EXPECT_EQ(shown(),
            "{W} Word 6F  {C}VCELL 4:........... {W}0 mV\n"
            " Word 6E  {C}VCELL 3:            {W}4002 mV\n"
            " Word 6D  {C}VCELL 2:........... {W}4001 mV\n"
            " Word 6C  {C}VCELL 1:            {W}4000 mV\n");
}

TEST_F(Reports, CellVoltagesFromBlock30) {
  // Little-endian cells 1..4 at bytes 0, 2, 4, 6.
  pack(cell_pack("word 0x09 16000\nblock 0x30 A0 0F A1 0F A2 0F A3 0F\n"));  // 4000..4003
  cell_voltage_block(g_);
  EXPECT_EQ(shown(),
            "{W} Block 30 {C}VCELL 4:........... {W}4003 mV\n"
            " Block 30 {C}VCELL 3:            {W}4002 mV\n"
            " Block 30 {C}VCELL 2:........... {W}4001 mV\n"
            " Block 30 {C}VCELL 1:            {W}4000 mV\n");
}

// The fifth source is taken without a test.
TEST_F(Reports, CellVoltagesFallBackToWords3B) {
  pack(cell_pack("word 0x09 12000\nword 0x3B 1\nword 0x3A 2\nword 0x39 3\nword 0x38 4\n"));
  cell_voltage_block(g_);
  EXPECT_EQ(shown(),
            "{W} Word 38  {C}VCELL 4:........... {W}4 mV\n"
            " Word 39  {C}VCELL 3:            {W}3 mV\n"
            " Word 3A  {C}VCELL 2:........... {W}2 mV\n"
            " Word 3B  {C}VCELL 1:            {W}1 mV\n");
}

// S = 806: 59 mV either side is accepted, 60 is not. The other sources
// read zeros, so a rejected source 1 ends at source 5.
TEST_F(Reports, CellVoltageTolerance) {
  struct Case {
    int pack_mv;
    const char* first_label;
  };
  for (Case c : {Case{747, " Word 3C  "}, Case{746, " Word 38  "}, Case{865, " Word 3C  "},
                 Case{866, " Word 38  "}}) {
    pack(cell_pack(std::string(kWords3F) + "word 0x09 " + std::to_string(c.pack_mv) + "\n"));
    cell_voltage_block(g_);
    EXPECT_EQ(shown().substr(0, 13), std::string("{W}") + c.first_label) << c.pack_mv;
  }
}

// A failed pack-voltage read compares as -1: cells adding up to 58 mV are
// 59 apart from it and accepted; 59 mV are 60 apart, so the block goes on
// to block 0x23, whose zeros (S = 0) are 1 apart and accepted.
TEST_F(Reports, FailedPackVoltageComparesAsMinusOne) {
  struct Case {
    int cell4;
    int voltage_reads;  // each fails once, with its own error line
    std::string rows;
  };
  const Case cases[] = {
      {58, 1,
       "{W} Word 3C  {C}VCELL 4:........... {W}58 mV\n"
       " Word 3D  {C}VCELL 3:            {W}0 mV\n"
       " Word 3E  {C}VCELL 2:........... {W}0 mV\n"
       " Word 3F  {C}VCELL 1:            {W}0 mV\n"},
      {59, 2,
       "{W} Block 23 {C}VCELL 4:........... {W}0 mV\n"
       " Block 23 {C}VCELL 3:            {W}0 mV\n"
       " Block 23 {C}VCELL 2:........... {W}0 mV\n"
       " Block 23 {C}VCELL 1:            {W}0 mV\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cell4);
    pack(cell_pack("nack 0x09\nword 0x3C " + std::to_string(c.cell4) + "\n"));
    cell_voltage_block(g_);
    EXPECT_EQ(tail(c.rows), c.rows);
    int errors = 0;
    for (size_t at = out_.find("error: 0x"); at != std::string::npos; at = out_.find("error: 0x", at + 1)) ++errors;
    EXPECT_EQ(errors, c.voltage_reads);
  }
}

// A failed cell read stores 0xFFFF.
TEST_F(Reports, FailedCellReadShowsAs65535) {
  pack(cell_pack("word 0x09 12000\nnack 0x38\n"));
  cell_voltage_block(g_);
  const std::string rows =
      "{W} Word 38  {C}VCELL 4:........... {W}65535 mV\n"
      " Word 39  {C}VCELL 3:            {W}0 mV\n"
      " Word 3A  {C}VCELL 2:........... {W}0 mV\n"
      " Word 3B  {C}VCELL 1:            {W}0 mV\n";
  EXPECT_EQ(tail(rows), rows);
}

// ---- capacity-wear row ---------------------------------------------------------------------

TEST_F(Reports, CapacityWearRow) {
  struct Case {
    const char* lines;
    const char* value;  // in yellow, up to the newline
  };
  const Case cases[] = {
      {"word 0x18 440\nword 0x10 396", "-10 %      "},
      {"word 0x18 440\nword 0x10 440", "+0 %      "},
      {"word 0x18 400\nword 0x10 410", "+2 %      "},  // 2.5 truncated
      {"word 0x18 4400\nword 0x10 4105", "-6 %      "},
      // No design capacity: the sign and no percentage.
      {"word 0x18 0\nword 0x10 500", "+"},
      {"word 0x18 0\nword 0x10 0", "+"},
      // Failed reads go through the signed arithmetic as -1.
      {"nack 0x10\nword 0x18 440", "-100 %      "},
      {"nack 0x18\nword 0x10 396", "+4294927596 %      "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    pack(std::string("word 0x0D 50\n") + c.lines + "\n");
    capacity_wear_row(g_, kDash39x2);
    // The row leaves red in force: the final marker.
    std::string expected =
        std::string("{C} Delta-Capacity {W}(DesCap-FCC):    {Y}") + c.value + "\n{M}" + D39 + "\n\n{R}";
    EXPECT_EQ(tail(expected), expected);
  }
}

// ---- block answers of every count ------------------------------------------------------------

std::string hex_bytes(int n, int first) {
  std::string s;
  char b[4];
  for (int i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, " %02X", (first + i) & 0xFF);
    s += b;
  }
  return n == 0 ? " \"\"" : s;
}

// Every block the reports read answers with count n, 0..255: the name
// strings, ManufacturerData 0x23, block 0x30, the keys, the data-flash
// subclasses and ManufacturerBlockAccess 0x44 (at most 253 bytes after its
// echo). The pack voltage matches no source, so every cell source is read.
// Under the sanitizer build nothing may be read or stored outside a buffer.
TEST_F(Reports, BlockAnswersOfEveryCountStayInTheirBuffers) {
  for (int n = 0; n <= 255; ++n) {
    SCOPED_TRACE(n);
    std::string scn = "gauge bq20z\nword 0x09 60000\nsub 0x00 0x0054 word 0x0000\n";
    for (int code : {0x20, 0x21, 0x22, 0x23, 0x30, 0x60, 0x61, 0x62}) {
      char head[16];
      std::snprintf(head, sizeof head, "block 0x%02X", code);
      scn += head + hex_bytes(n, 0x41) + "\n";
    }
    for (int sub : {0x52, 0x58, 0x59, 0x5A, 0x5B}) {
      char head[24];
      std::snprintf(head, sizeof head, "sub 0x78 0x%04X", sub);
      scn += head + hex_bytes(n, 0x01) + "\n";
    }
    scn += "sub 0x23 0x0054" + hex_bytes(n, 0x02) + "\n";
    scn += "sub 0x44 0x0054" + hex_bytes(n < 253 ? n : 253, 0x03) + "\n";
    pack(scn);

    bq20z_report(g_);
    EXPECT_NE(out_.find("Delta-Capacity"), std::string::npos);
    // The name string shows all n bytes, sanitised or not.
    size_t name = out_.find(" Manufacturer Name:......... ");
    ASSERT_NE(name, std::string::npos);
    size_t start = out_.find_first_not_of("\x1b[0123456789m", name + 29);
    EXPECT_EQ(out_.find('\n', start) - start, static_cast<size_t>(n));

    seal_state_manufacturer_data(g_);
    seal_state_block_access(g_);
    EXPECT_EQ(s_.report.value, n < 253 ? n + 2 : 255);
  }
}

}  // namespace
}  // namespace zl

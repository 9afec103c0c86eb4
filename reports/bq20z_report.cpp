// The bq20zXX report (main menu item 1): standard data, cell voltages, the
// status registers read through ManufacturerAccess in word form, and what
// only an unsealed gauge answers (keys, FET control 0x46, Qmax, R_a flags).
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>

#include "reports/reports.h"
#include "reports/status_registers.h"
#include "reports/standard_rows.h"

namespace zl {

// SafetyStatus and PFStatus bits, which the service actions name too, and
// OperationStatus bits, which the watch names too.
namespace bq20z {
constexpr WordFlag kSafetyStatusFlags[16] = {
    {0x8000, " OTD"},  {0x4000, " OTC"},  {0x2000, " OCD"}, {0x1000, " OCC"},
    {0x0800, " OCD2"}, {0x0400, " OCC2"}, {0x0200, " PUV"}, {0x0100, " POV"},
    {0x0080, " CUV"},  {0x0040, " COV"},  {0x0020, " PF"},  {0x0010, " HWDG"},
    {0x0008, " WDF"},  {0x0004, " AOCD"}, {0x0002, " SCC"}, {0x0001, " SCD"},
};

constexpr WordFlag kPfStatusFlags[15] = {
    {0x8000, " FBF"},   {0x2000, " SUV"},   {0x1000, " SOPT"},  {0x0800, " SOCD"},
    {0x0400, " SOCC"},  {0x0200, " AFE_P"}, {0x0100, " AFE_C"}, {0x0080, " DFF"},
    {0x0040, " DFETF"}, {0x0020, " CFETF"}, {0x0010, " CIM_R"}, {0x0008, " SOTD"},
    {0x0004, " SOTC"},  {0x0002, " SOV"},   {0x0001, " PFIN"},
};

constexpr WordFlag kOperationStatusFlags[13] = {
    {0x8000, " PRES"}, {0x4000, " FAS"},  {0x2000, " SS"},    {0x1000, " CSV"},
    {0x0400, " LDMD"}, {0x0080, " WAKE"}, {0x0040, " DSG"},   {0x0020, " XDSG"},
    {0x0010, " XDSGI"}, {0x0008, " DSGIN"}, {0x0004, " R_DIS"}, {0x0002, " VOK"},
    {0x0001, " QEN"},
};

}  // namespace bq20z

namespace {

// ---- registers read through ManufacturerAccess (word form) ---------------------------

// Write word 0x00 = sub, sleep write_sleep, read word 0x00, sleep 1; then
// the label and the value.
struct AccessRow {
  uint16_t sub;
  unsigned write_sleep;
  const char* label;
  int label_colour;
  const char* format;
  int value_colour;
};

// A status register: its row, then its flag row and what closes it.
struct StatusWord {
  AccessRow row;
  std::span<const WordFlag> flags;
  bool no_flags_ok;       // green, and " No Flags ... OK" when the value is 0
  const char* separator;  // magenta, after the flag line (nullptr: none)
};

constexpr WordFlag kChargingStatusFlags[] = {
    {0x8000, " XCHG"},  {0x4000, " CHGSUSP"}, {0x2000, " PCHG"},  {0x1000, " MCHG"},
    {0x0800, " TCHG1"}, {0x0400, " TCHG2"},   {0x0200, " FCHG"},  {0x0100, " PULSE"},
    {0x0080, " PLSOFF"}, {0x0040, " CB"},     {0x0020, " PCMTO"}, {0x0010, " FCMTO"},
    {0x0008, " OCHGV"}, {0x0004, " OCHGI"},   {0x0002, " OC"},    {0x0001, " XCHGLV"},
};

constexpr StatusWord kOperationStatus = {
    {0x0054, 1, " Operation Status (0x54):... ", Yellow, "%04X Hex\n", White},
    bq20z::kOperationStatusFlags, false, nullptr};

// After the keys: Safety, PF and Charging Status, in this order.
constexpr StatusWord kProtectionStatus[] = {
    {{0x0051, 0, " Safety Status (0x51):...... ", White, "%04x Hex\n", Yellow},
     bq20z::kSafetyStatusFlags, true, kDash37},
    {{0x0053, 0, " PF Status (0x53):.......... ", White, "%04x Hex\n", Yellow},
     bq20z::kPfStatusFlags, true, kDash37},
    {{0x0055, 0, " Charging Status (0x55):.... ", Yellow, "%04x Hex\n", White},
     kChargingStatusFlags, false, kDash37},
};

constexpr AccessRow kIdentificationRows[] = {
    {0x0001, 1, " Device Type:     (0x0001):. ", Yellow, "%04x Hex\n", White},
    {0x0002, 1, " Firmware Version:(0x0002):. ", Magenta, "%04x Hex\n", Yellow},
    {0x0003, 1, " Hardware Version:(0x0003):. ", Cyan, "%04x Hex\n", White},
    {0x0008, 1, " Chemisry ID:(0x0008):...... ", White, "%04x Hex\n", Yellow},
};

void draw_access_row(const void* look, const Record& r) {
  const AccessRow& row = *static_cast<const AccessRow*>(look);
  piece(row.label_colour, row.label);
  console_value_begins();
  set_colour(row.value_colour);
  print(row.format, static_cast<unsigned>(r.read_value));
}

void print_access_row(Gauge& g, const AccessRow& row, std::span<const WordFlag> flags = {}) {
  record_reads(g);
  manufacturer_access_word(g, row.sub, row.write_sleep);
  const char* names[16];
  Record r;
  r.label = row.label;
  r.has_word = r.has_number = true;
  r.word = static_cast<unsigned>(g.state.value) & 0xFFFF;
  r.number = r.word;
  r.flag_count = set_word_flags(r.word, flags, names, std::size(names));
  r.flags = names;
  r.look = {draw_access_row, &row};
  r.read_value = g.state.value;
  record(g, r);
}

// After the flag names: the green " No Flags ... OK" of a register that
// has one, when it reads 0; the line's end; the separator.
void draw_status_word_end(const void* look, const Record& r) {
  const StatusWord& reg = *static_cast<const StatusWord*>(look);
  if (reg.no_flags_ok) {
    set_colour(Green);
    if (r.read_value == 0) print("%s", kNoFlags);
  }
  print("\n");
  if (reg.separator) piece(Magenta, reg.separator);
}

void print_status_word(Gauge& g, const StatusWord& reg) {
  record_section(g, "registers");
  print_access_row(g, reg.row, reg.flags);
  word_flags(g, g.state.value, reg.flags);
  page_draw(g, {draw_status_word_end, &reg}, g.state.value);
}

// ---- security keys (unsealed or full access) ------------------------------------------

// Both keys of a row come from one block: the unseal and full-access keys
// as the little-endian words at bytes 0 and 2, the PF key byte by byte.
struct KeyRow {
  const char* key;  // its record's
  uint8_t command;
  const char* label;
  int colour;  // label and value
  bool by_bytes;
};

constexpr KeyRow kKeyRows[] = {
    {"unseal", 0x60, " UnSeal: .... ", Yellow, false},
    {"full_access", 0x61, " Full-Access: ", Green, false},
    {"pf_key", 0x62, " PF Key: .... ", White, true},
};

void draw_key_row(const void* look, const Record& r) {
  const KeyRow& key = *static_cast<const KeyRow*>(look);
  const uint8_t* b = r.read_bytes;
  piece(key.colour, key.label);
  piece(Cyan, "Key-1 Key-2 .. ");
  console_value_begins();
  set_colour(key.colour);
  // The keys open the pack: the --log record shows them only with --show-keys.
  if (key.by_bytes)
    print_secret("%02x%02x %02x%02x", b[1], b[0], b[3], b[2]);
  else
    print_secret("%04x %04x", word_low_first(b, 0), word_low_first(b, 2));
  print("\n");
}

void print_key_row(Gauge& g, const KeyRow& key) {
  record_section(g, "keys");
  record_reads(g);
  g.state.value = read_block(g.bus, key.command, g.state.block);
  sleep_ms(3);
  record_bytes(g, key.key, key.label, g.state.block, 4, nullptr, 0, true, {draw_key_row, &key});
}

// ---- FET row ------------------------------------------------------------------------

// One part of the FET line: the name in yellow, then ON in white or OFF in red.
void fet_part(const char* name, bool on) {
  piece(Yellow, name);
  if (on)
    piece(White, "ON");
  else
    piece(Red, "OFF");
}

struct FetBit {
  uint16_t mask;
  const char* name;
};

constexpr FetBit kFetControlBits[] = {
    {0x08, " Pre-CHG="},
    {0x04, " CHG="},
    {0x02, " DHG="},
};

struct FetStatePart {
  const char* name;
  bool on;
};

// By FET state, the two top bits of the 0x0006 answer.
constexpr FetStatePart kFetStates[4][2] = {
    {{" CHG-", true}, {" DHG-", true}},
    {{" CHG-", false}, {" DHG-", true}},
    {{" CHG-", false}, {" DHG-", false}},
    {{" CHG-", true}, {" DHG-", false}},
};

constexpr AccessRow kFetStateRow = {0x0006, 1, " FET-Control (0x0006):...... ", White, "%04x Hex\n", Yellow};

// FET control (0x46), unsealed: its value, then a part per FET bit.
void draw_fet_control(const void*, const Record& r) {
  piece(Cyan, " FET-Control (0x46):........ ");
  console_value_begins();
  set_colour(Yellow);
  print("%02x Hex\n", static_cast<unsigned>(r.read_value));
  piece(Green, " FET =");
  for (const FetBit& bit : kFetControlBits) fet_part(bit.name, (r.read_value & bit.mask) != 0);
}

// The FET state (sealed) after its row: a part per FET.
void draw_fet_state(const void*, const Record& r) {
  piece(Green, " FET =");
  // Shifted as the signed report value: a failed read gives 15, no state.
  const int state = (r.read_value >> 14) & 0x0F;
  if (state < 4)
    for (const FetStatePart& part : kFetStates[state]) fet_part(part.name, part.on);
}

void fet_row(Gauge& g) {
  record_section(g, "registers");
  if (g.state.seal_state != 0) {
    record_reads(g);
    g.state.value = read_word(g.bus, 0x46);
    record_word(g, "fet_control", " FET-Control (0x46): ", g.state.value, nullptr, {draw_fet_control, nullptr});
  } else {
    print_access_row(g, kFetStateRow);
    page_draw(g, {draw_fet_state, nullptr}, g.state.value);
  }
  page_text(g, kEngine, "\n");
  page_text(g, Magenta, kDash38);
}

// ---- Qmax and R_a flags (unsealed or full access) --------------------------------------

constexpr uint16_t kQmaxSubclass = 0x0052;  // data-flash subclass 82
constexpr uint16_t kRaSubclasses[] = {0x58, 0x59, 0x5A, 0x5B};

// Data-flash subclass answers are big-endian.

// " Cell-N R_a flag:" and the two bytes as this report shows them.
void draw_ra_flag_row(const void* look, const Record& r) {
  set_colour(White);
  print(" Cell-%01x ", *static_cast<const unsigned*>(look));
  piece(Cyan, "R_a flag:            ");
  console_value_begins();
  set_colour(Yellow);
  print("%02x%02x\n", r.read_bytes[0], r.read_bytes[1]);
}

void read_subclass(Gauge& g, uint16_t subclass) {
  record_reads(g);
  write_word(g.bus, 0x77, subclass);
  sleep_ms(1);
  g.state.value = read_block(g.bus, 0x78, g.state.block);
  sleep_ms(3);
}

void qmax_and_ra_rows(Gauge& g) {
  const uint8_t* block = g.state.block;
  read_subclass(g, kQmaxSubclass);
  // Qmax words high byte first, at 0, 2, 4, 6 and the pack's at 8; the update status at 12.
  unsigned cells[4];
  for (int cell = 0; cell < 4; ++cell) cells[cell] = word_high_first(block, 2 * static_cast<size_t>(cell));
  static constexpr QmaxLook kQmaxLook = {Magenta, Yellow, Yellow};
  print_qmax_rows(g, kQmaxLook, block[12], cells, word_high_first(block, 8));
  page_text(g, Magenta, kDash37);
  for (uint16_t subclass : kRaSubclasses) {
    read_subclass(g, subclass);
    static constexpr const char* kRaKeys[4] = {"cell_0_ra_flag", "cell_1_ra_flag", "cell_2_ra_flag", "cell_3_ra_flag"};
    static constexpr unsigned kCells[4] = {0, 1, 2, 3};
    const unsigned cell = (subclass - 0x58) & 3u;
    record_section(g, "ra");
    record_bytes(g, kRaKeys[cell], " R_a flag: ", block, 2, nullptr, 0, false, {draw_ra_flag_row, &kCells[cell]});
  }
}

}  // namespace

void bq20z_report(Gauge& g) {
  page_header(g, "         Zellora bq20zXX\n", "           READ Battery Info\n");
  if (boot_rom_gate(g, 1)) {
    boot_rom_message(g);
    return;
  }
  read_capacity_mode(g, 1);
  print_standard_rows(g, kBq20z);

  cell_voltage_block(g);
  page_text(g, Magenta, kDash38);

  print_battery_status(g, kBq20z);
  page_text(g, Magenta, kDash39);

  print_battery_mode(g, kBq20z);
  page_text(g, Magenta, kDash38);

  print_status_word(g, kOperationStatus);
  seal_state_word(g);

  if (g.state.seal_state != 0) {
    for (const KeyRow& key : kKeyRows) print_key_row(g, key);
    page_text(g, Magenta, kDash38);
  }

  for (const StatusWord& reg : kProtectionStatus) print_status_word(g, reg);

  fet_row(g);
  print_max_error(g, kBq20z);

  if (g.state.seal_state != 0) qmax_and_ra_rows(g);
  page_text(g, Magenta, kDash37);

  record_section(g, "identification");
  for (const AccessRow& row : kIdentificationRows) print_access_row(g, row);
  page_text(g, Magenta, kDash37);

  capacity_wear_row(g, kDash39x2);
}

}  // namespace zl

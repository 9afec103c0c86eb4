// The bq40z50 registers behind ManufacturerBlockAccess (0x44). The host
// writes a sub-command to 0x44 as a block and reads the answer back from
// 0x44; the answer repeats the sub-command in its first two bytes.
#include "reports/bq40z50_blocks.h"

#include <cstring>
#include <iterator>

#include "platform/console.h"
#include "reports/report.h"
#include "smbus/smbus.h"

namespace zl {

BlockAccessState block_access;

void reset_block_access() { block_access = BlockAccessState{}; }

namespace {

constexpr uint8_t kManufacturerBlockAccess = 0x44;
constexpr size_t kEcho = 2;  // sub-command bytes in front of the data

size_t at_most(int n, size_t limit) {
  return static_cast<size_t>(n) < limit ? static_cast<size_t>(n) : limit;
}

}  // namespace

int manufacturer_block_access_read(uint16_t sub) {
  uint8_t* buf1 = block_access.buf1;
  buf1[0] = static_cast<uint8_t>(sub & 0xFF);
  buf1[1] = static_cast<uint8_t>(sub >> 8);
  write_block(kManufacturerBlockAccess, buf1, 2);  // result not examined: the read follows anyway
  sleep_ms(5);
  // read_block may deliver 255 bytes: it reads into the receive buffer and
  // buf1 keeps the first 99 of them.
  const int n = read_block(kManufacturerBlockAccess, txn.receive);
  if (n > 0) std::memcpy(buf1, txn.receive, at_most(n, kBuf1Size));
  sleep_ms(5);
  // N + 1 bytes after the echo (the data and three leftovers), no further
  // than the end of buf1.
  if (n >= 0) std::memcpy(report.block, buf1 + kEcho, at_most(n + 1, kBuf1Size - kEcho));
  report.value = n;
  return n;
}

namespace {

// ---- status registers ---------------------------------------------------------------

// Table A, OperationStatus (0x0054).
constexpr ByteFlag kOperationStatusFlags[] = {
    {3, 0x20, " EMshut"}, {3, 0x10, " CB"},     {3, 0x08, " SLPCC"},  {3, 0x04, " SLPAD"},
    {3, 0x02, " SMBLCL"}, {3, 0x01, " INIT"},   {2, 0x80, " SleepM"}, {2, 0x40, " XL"},
    {2, 0x20, " CALofs"}, {2, 0x10, " CAL"},    {2, 0x08, " ACALM"},  {2, 0x04, " AUTH"},
    {2, 0x02, " LED"},    {2, 0x01, " SDM"},    {1, 0x80, " Sleep"},  {1, 0x40, " XCHG"},
    {1, 0x20, " XDSG"},   {1, 0x10, " PF"},     {1, 0x08, " SS"},     {1, 0x04, " SDV"},
    {1, 0x02, " SEC1"},   {1, 0x01, " SEC0"},   {0, 0x80, " BTPint "}, {0, 0x40, " RSVD "},
    {0, 0x20, " FUSE "},  {0, 0x10, " RSVD "},  {0, 0x08, " PCHG "},  {0, 0x04, " CHG "},
    {0, 0x02, " DSG "},   {0, 0x01, " PRES "},
};

// Table B, GaugingStatus (0x0056).
constexpr ByteFlag kGaugingStatusFlags[] = {
    {2, 0x10, " OCVFR"}, {2, 0x08, " LDMD"},    {2, 0x04, " RX"},  {2, 0x02, " QMAX"},
    {2, 0x01, " VDQ"},   {1, 0x80, " NSFM"},    {1, 0x20, " SlpQmax"}, {1, 0x10, " QEN"},
    {1, 0x08, " VOK"},   {1, 0x04, " R_DIS"},   {1, 0x01, " REST"}, {0, 0x80, " CF"},
    {0, 0x40, " DSG"},   {0, 0x20, " EDV"},     {0, 0x10, " BAL-En"}, {0, 0x08, " TC"},
    {0, 0x04, " TD"},    {0, 0x02, " FC"},      {0, 0x01, " FD"},
};

// Table C, ManufacturingStatus (0x0057).
constexpr ByteFlag kManufacturingStatusFlags[] = {
    {1, 0x80, " CAL"}, {1, 0x40, " LTtst "}, {1, 0x02, " LED"}, {1, 0x01, " FUSE"},
    {0, 0x80, " BBR"}, {0, 0x40, " PF"},     {0, 0x20, " LF"},  {0, 0x10, " FET"},
    {0, 0x08, " GAUGE"}, {0, 0x04, " DSG"},  {0, 0x02, " CHG"}, {0, 0x01, " PCHG"},
};

// Table D, SafetyStatus (0x0051).
constexpr ByteFlag kSafetyStatusFlags[] = {
    {3, 0x20, " OCDL"},  {3, 0x10, " COVL"},  {3, 0x08, " UTD"},   {3, 0x04, " UTC"},
    {3, 0x02, " PCHGC"}, {3, 0x01, " CHGV"},  {2, 0x80, " CHGC"},  {2, 0x40, " OC"},
    {2, 0x10, " CTO"},   {2, 0x04, " PTO"},   {2, 0x01, " OTF"},   {1, 0x40, " CUVC"},
    {1, 0x20, " OTD"},   {1, 0x10, " OTC"},   {1, 0x08, " ASCDL"}, {1, 0x04, " ASCD"},
    {1, 0x02, " ASCCL"}, {1, 0x01, " ASCC"},  {0, 0x80, " AOLDL"}, {0, 0x40, " AOLD"},
    {0, 0x20, " OCD2"},  {0, 0x10, " OCD1"},  {0, 0x08, " OCC2"},  {0, 0x04, " OCC1"},
    {0, 0x02, " COV"},   {0, 0x01, " CUV"},
};

// Table E, PFStatus (0x0053).
constexpr ByteFlag kPfStatusFlags[] = {
    {3, 0x80, " TS4"},  {3, 0x40, " TS3"},   {3, 0x20, " TS2"},   {3, 0x10, " TS1"},
    {3, 0x04, " DFW"},  {3, 0x02, " OPNC"},  {3, 0x01, " IFC"},   {2, 0x80, " PTC"},
    {2, 0x40, " 2LVL"}, {2, 0x20, " AFEC"},  {2, 0x10, " AFER"},  {2, 0x08, " FUSE"},
    {2, 0x02, " DFETF"}, {2, 0x01, " CFETF"}, {1, 0x10, " VIMA"}, {1, 0x08, " VIMR"},
    {0, 0x40, " SOTF"}, {0, 0x10, " SOT"},   {0, 0x08, " SOCD"},  {0, 0x04, " SOCC"},
    {0, 0x02, " SOV"},  {0, 0x01, " SUV"},
};

// Table F, ChargingStatus (0x0055).
constexpr ByteFlag kChargingStatusFlags[] = {
    {2, 0x08, " NCT"}, {2, 0x04, " CCC"},  {2, 0x02, " CVR"}, {2, 0x01, " CCR"},
    {1, 0x80, " VCT"}, {1, 0x40, " MCHG"}, {1, 0x20, " SU"},  {1, 0x10, " IN"},
    {1, 0x08, " HV"},  {1, 0x04, " MV"},   {1, 0x02, " LV"},  {1, 0x01, " PV"},
    {0, 0x40, " OT"},  {0, 0x20, " HT"},   {0, 0x10, " STH"}, {0, 0x08, " RT"},
    {0, 0x04, " STL"}, {0, 0x02, " LT"},   {0, 0x01, " UT"},
};

// A status register read through 0x44: a cyan label, its bytes in yellow
// (highest first), then its flag lines in red.
struct StatusBlock {
  uint16_t sub;
  const char* label;
  const char* format;
  uint8_t width;  // bytes in the register
  const ByteFlag* flags;
  size_t flag_count;
  unsigned lines[2];  // the bytes of each flag line (0: no second line)
  bool no_flags_ok;   // white " No Flags ... OK" line when every byte is 0
};

constexpr StatusBlock kOperationStatus = {
    0x0054, " OperationStatus (0x54):.. ", "%02X%02X%02X%02X Hex\n", 4,
    kOperationStatusFlags, std::size(kOperationStatusFlags), {bytes_mask(3, 2), bytes_mask(1, 0)}, false};

constexpr StatusBlock kGaugingStatus = {
    0x0056, " GaugingStatus (0x0056):.... ", "%02X%02X%02X Hex\n", 3,
    kGaugingStatusFlags, std::size(kGaugingStatusFlags), {bytes_mask(2), bytes_mask(1, 0)}, false};

constexpr StatusBlock kManufacturingStatus = {
    0x0057, " ManufacturingStatus (0x0057): ", "%02X%02X Hex\n", 2,
    kManufacturingStatusFlags, std::size(kManufacturingStatusFlags), {bytes_mask(1, 0), 0}, false};

constexpr StatusBlock kSafetyStatus = {
    0x0051, " SafetyStatus (0x51):..... ", "%02X%02X%02X%02X Hex\n", 4,
    kSafetyStatusFlags, std::size(kSafetyStatusFlags), {bytes_mask(3, 2), bytes_mask(1, 0)}, true};

constexpr StatusBlock kPfStatus = {
    0x0053, " PFStatus (0x53):......... ", "%02X%02X%02X%02X Hex\n", 4,
    kPfStatusFlags, std::size(kPfStatusFlags), {bytes_mask(3, 2), bytes_mask(1, 0)}, true};

constexpr StatusBlock kChargingStatus = {
    0x0055, " ChargingStatus (0x55):..... ", "%02X%02X%02X Hex\n", 3,
    kChargingStatusFlags, std::size(kChargingStatusFlags), {bytes_mask(2, 1, 0), 0}, false};

void print_status_block(const StatusBlock& s) {
  manufacturer_block_access_read(s.sub);
  const uint8_t* b = report.block;
  piece(Cyan, s.label);
  set_colour(Yellow);
  switch (s.width) {
    case 4: print(s.format, b[3], b[2], b[1], b[0]); break;
    case 3: print(s.format, b[2], b[1], b[0]); break;
    default: print(s.format, b[1], b[0]); break;
  }
  set_colour(Red);
  for (unsigned line : s.lines)
    if (line) byte_flag_line(b, line, s.flags, s.flag_count);
  if (s.no_flags_ok) {
    set_colour(White);
    if (!any_byte_set(b, bytes_mask(3, 2) | bytes_mask(1, 0))) print("%s\n", kNoFlags);
  }
}

// ---- Qmax section ------------------------------------------------------------------

constexpr int kAnyDeviceType = -1;

// Table G: where the Qmax data of a device type stand.
struct QmaxLayout {
  int device_type;  // kAnyDeviceType: every type not listed before
  uint16_t qmax_sub;
  uint8_t cell[4];  // little-endian Qmax words of cells 0..3
  uint8_t pack;
  uint8_t update_status;
  int ra_base;
};

constexpr QmaxLayout kQmaxLayouts[] = {
    {0x9D80, 0x011A, {0, 2, 4, 6}, 8, 13, 320},
    {0x4695, 0x0118, {4, 6, 8, 10}, 12, 16, 256},
    {kAnyDeviceType, 0x0118, {6, 8, 10, 12}, 14, 18, 256},
};

constexpr const char* kQmaxCellLabel[4] = {
    " Qmax Cell-0:                ",
    " Qmax Cell-1: .............. ",
    " Qmax Cell-2:                ",
    " Qmax Cell-3: .............. ",
};

const QmaxLayout& qmax_layout(unsigned device_type) {
  for (const QmaxLayout& l : kQmaxLayouts)
    if (l.device_type == kAnyDeviceType || l.device_type == static_cast<int>(device_type)) return l;
  return kQmaxLayouts[std::size(kQmaxLayouts) - 1];
}

unsigned little_endian_at(size_t n) { return report.block[n] + 256u * report.block[n + 1]; }

// The R_a table of a cell: 32-byte data-flash rows from the layout's base.
uint16_t ra_sub(const QmaxLayout& l, int cell) {
  return static_cast<uint16_t>(0x0100 + (cell * 64 + l.ra_base) / 32);
}

// ---- identification ------------------------------------------------------------------

struct IdentificationRow {
  uint16_t sub;
  const char* label;
  int label_colour;
  int value_colour;
  uint8_t first, second;  // block bytes printed, in this order
};

constexpr IdentificationRow kIdentificationRows[] = {
    {0x0001, " Device Type(0x0001) :...... ", Yellow, Red, 1, 0},
    {0x0002, " Firmware Version(0x0002) :. ", Cyan, White, 2, 3},  // the version follows the device number
    {0x0003, " Hardware Version(0x0003) :. ", Magenta, Cyan, 1, 0},
    {0x0006, " Chemistry ID(0x0006) :..... ", White, Yellow, 1, 0},
};

}  // namespace

void operation_status_block() { print_status_block(kOperationStatus); }
void gauging_status_block() { print_status_block(kGaugingStatus); }
void manufacturing_status_block() { print_status_block(kManufacturingStatus); }
void safety_status_block() { print_status_block(kSafetyStatus); }
void pf_status_block() { print_status_block(kPfStatus); }
void charging_status_block() { print_status_block(kChargingStatus); }

void qmax_section() {
  manufacturer_block_access_read(0x0001);
  const unsigned device_type = little_endian_at(0);
  const QmaxLayout& l = qmax_layout(device_type);
  manufacturer_block_access_read(l.qmax_sub);
  const unsigned update_status = report.block[l.update_status];
  unsigned qmax[4];
  for (int c = 0; c < 4; ++c) qmax[c] = little_endian_at(l.cell[c]);
  const unsigned pack = little_endian_at(l.pack);

  piece(Cyan, " Update Status: ............ ");
  set_colour(Yellow);
  print("%u\n", update_status);
  for (int c = 0; c < 4; ++c) {
    piece(Green, kQmaxCellLabel[c]);
    set_colour(White);
    print("%04u mah\n", qmax[c]);
  }
  piece(White, " Qmax Pack:                  ");
  set_colour(Magenta);
  print("%04u mah\n", pack);

  for (int c = 0; c < 4; ++c) {
    manufacturer_block_access_read(ra_sub(l, c));
    piece(Cyan, " Cell-");
    set_colour(Yellow);
    print("%01x", static_cast<unsigned>(c));
    piece(Cyan, " R_a flag:            ");
    set_colour(Yellow);
    print("%02X%02X\n", report.block[1], report.block[0]);
  }
}

void identification_rows() {
  for (const IdentificationRow& row : kIdentificationRows) {
    manufacturer_block_access_read(row.sub);
    piece(row.label_colour, row.label);
    set_colour(row.value_colour);
    print("%02X%02X Hex\n", report.block[row.first], report.block[row.second]);
  }
}

}  // namespace zl

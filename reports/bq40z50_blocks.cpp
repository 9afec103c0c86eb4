// The bq40z50 registers behind ManufacturerBlockAccess (0x44). The host
// writes a sub-command to 0x44 as a block and reads the answer back from
// 0x44; the answer repeats the sub-command in its first two bytes.
#include "reports/bq40z50_blocks.h"

#include <iterator>

namespace zl::bq40z50 {
namespace {

// ---- status registers ---------------------------------------------------------------

// OperationStatus (0x0054) bits, high byte first, bit 7 first.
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

// GaugingStatus (0x0056) bits, high byte first, bit 7 first.
constexpr ByteFlag kGaugingStatusFlags[] = {
    {2, 0x10, " OCVFR"}, {2, 0x08, " LDMD"},    {2, 0x04, " RX"},  {2, 0x02, " QMAX"},
    {2, 0x01, " VDQ"},   {1, 0x80, " NSFM"},    {1, 0x20, " SlpQmax"}, {1, 0x10, " QEN"},
    {1, 0x08, " VOK"},   {1, 0x04, " R_DIS"},   {1, 0x01, " REST"}, {0, 0x80, " CF"},
    {0, 0x40, " DSG"},   {0, 0x20, " EDV"},     {0, 0x10, " BAL-En"}, {0, 0x08, " TC"},
    {0, 0x04, " TD"},    {0, 0x02, " FC"},      {0, 0x01, " FD"},
};

// ManufacturingStatus (0x0057) bits, high byte first, bit 7 first.
constexpr ByteFlag kManufacturingStatusFlags[] = {
    {1, 0x80, " CAL"}, {1, 0x40, " LTtst "}, {1, 0x02, " LED"}, {1, 0x01, " FUSE"},
    {0, 0x80, " BBR"}, {0, 0x40, " PF"},     {0, 0x20, " LF"},  {0, 0x10, " FET"},
    {0, 0x08, " GAUGE"}, {0, 0x04, " DSG"},  {0, 0x02, " CHG"}, {0, 0x01, " PCHG"},
};

// SafetyStatus (0x0051) bits, high byte first, bit 7 first.
constexpr ByteFlag kSafetyStatusFlags[] = {
    {3, 0x20, " OCDL"},  {3, 0x10, " COVL"},  {3, 0x08, " UTD"},   {3, 0x04, " UTC"},
    {3, 0x02, " PCHGC"}, {3, 0x01, " CHGV"},  {2, 0x80, " CHGC"},  {2, 0x40, " OC"},
    {2, 0x10, " CTO"},   {2, 0x04, " PTO"},   {2, 0x01, " OTF"},   {1, 0x40, " CUVC"},
    {1, 0x20, " OTD"},   {1, 0x10, " OTC"},   {1, 0x08, " ASCDL"}, {1, 0x04, " ASCD"},
    {1, 0x02, " ASCCL"}, {1, 0x01, " ASCC"},  {0, 0x80, " AOLDL"}, {0, 0x40, " AOLD"},
    {0, 0x20, " OCD2"},  {0, 0x10, " OCD1"},  {0, 0x08, " OCC2"},  {0, 0x04, " OCC1"},
    {0, 0x02, " COV"},   {0, 0x01, " CUV"},
};

// PFStatus (0x0053) bits, high byte first, bit 7 first.
constexpr ByteFlag kPfStatusFlags[] = {
    {3, 0x80, " TS4"},  {3, 0x40, " TS3"},   {3, 0x20, " TS2"},   {3, 0x10, " TS1"},
    {3, 0x04, " DFW"},  {3, 0x02, " OPNC"},  {3, 0x01, " IFC"},   {2, 0x80, " PTC"},
    {2, 0x40, " 2LVL"}, {2, 0x20, " AFEC"},  {2, 0x10, " AFER"},  {2, 0x08, " FUSE"},
    {2, 0x02, " DFETF"}, {2, 0x01, " CFETF"}, {1, 0x10, " VIMA"}, {1, 0x08, " VIMR"},
    {0, 0x40, " SOTF"}, {0, 0x10, " SOT"},   {0, 0x08, " SOCD"},  {0, 0x04, " SOCC"},
    {0, 0x02, " SOV"},  {0, 0x01, " SUV"},
};

// ChargingStatus (0x0055) bits, high byte first, bit 7 first.
constexpr ByteFlag kChargingStatusFlags[] = {
    {2, 0x08, " NCT"}, {2, 0x04, " CCC"},  {2, 0x02, " CVR"}, {2, 0x01, " CCR"},
    {1, 0x80, " VCT"}, {1, 0x40, " MCHG"}, {1, 0x20, " SU"},  {1, 0x10, " IN"},
    {1, 0x08, " HV"},  {1, 0x04, " MV"},   {1, 0x02, " LV"},  {1, 0x01, " PV"},
    {0, 0x40, " OT"},  {0, 0x20, " HT"},   {0, 0x10, " STH"}, {0, 0x08, " RT"},
    {0, 0x04, " STL"}, {0, 0x02, " LT"},   {0, 0x01, " UT"},
};

}  // namespace

// Values highest byte first.
constexpr StatusRegister kOperationStatus = {
    0x0054, " OperationStatus (0x54):.. ", "%02X%02X%02X%02X Hex\n", 4, {3, 2, 1, 0},
    kOperationStatusFlags, {{bytes_mask(3, 2), false}, {bytes_mask(1, 0), false}}, NoFlagsLine::None, nullptr};

// Three bytes here, against two on the bq30z55. Byte 2 has a flag line of its own: 0x041002 shows
// RX on the first line, then QEN and FC on the second. The separator is null because the report
// prints one after each register in its loop.
constexpr StatusRegister kGaugingStatus = {
    0x0056, " GaugingStatus (0x0056):.... ", "%02X%02X%02X Hex\n", 3, {2, 1, 0},
    kGaugingStatusFlags, {{bytes_mask(2), false}, {bytes_mask(1, 0), false}}, NoFlagsLine::None, nullptr};

// A value of 0x0038 has LF, FET and GAUGE set (0x20 + 0x10 + 0x08 in byte 0).
constexpr StatusRegister kManufacturingStatus = {
    0x0057, " ManufacturingStatus (0x0057): ", "%02X%02X Hex\n", 2, {1, 0},
    kManufacturingStatusFlags, {{bytes_mask(1, 0), false}, {0, false}}, NoFlagsLine::None, nullptr};

// Bits without a name in the table, such as 0x80 of byte 3, can be seen in the hex value alone.
constexpr StatusRegister kSafetyStatus = {
    0x0051, " SafetyStatus (0x51):..... ", "%02X%02X%02X%02X Hex\n", 4, {3, 2, 1, 0},
    kSafetyStatusFlags, {{bytes_mask(3, 2), false}, {bytes_mask(1, 0), false}}, NoFlagsLine::White, nullptr};

// Runs straight from the highest byte, unlike the bq30z55 register of the same number: a block of
// 01 02 03 04 shows as 04030201 here and as 02010403 there.
constexpr StatusRegister kPfStatus = {
    0x0053, " PFStatus (0x53):......... ", "%02X%02X%02X%02X Hex\n", 4, {3, 2, 1, 0},
    kPfStatusFlags, {{bytes_mask(3, 2), false}, {bytes_mask(1, 0), false}}, NoFlagsLine::White, nullptr};

// All three bytes share one flag line, so the second mask is 0.
constexpr StatusRegister kChargingStatus = {
    0x0055, " ChargingStatus (0x55):..... ", "%02X%02X%02X Hex\n", 3, {2, 1, 0},
    kChargingStatusFlags, {{bytes_mask(2, 1, 0), false}, {0, false}}, NoFlagsLine::None, nullptr};

namespace {

// ---- Qmax section ------------------------------------------------------------------

constexpr int kAnyDeviceType = -1;

// Where the Qmax data of a device type stand.
struct QmaxLayout {
  // Signed so that it can hold -1, which no 16-bit device type can equal.
  int device_type;  // kAnyDeviceType: every type not listed before
  // One read of this sub-command supplies the cell words, the pack word and the update status.
  uint16_t qmax_sub;
  // Offsets into g.state.block, not values; each word also takes the byte after its offset.
  uint8_t cell[4];  // little-endian Qmax words of cells 0..3
  // Offset of the pack's Qmax word, low byte first like the cells.
  uint8_t pack;
  // Offset of a single byte.
  uint8_t update_status;
  // Handed to ra_table_sub with the cell number. It is cast to unsigned there, so it must not be
  // negative.
  int ra_base;
};

// Searched from the top, so the kAnyDeviceType row has to stay last: a row placed after it would
// not be reached. To support another device type, add its row above that one.
constexpr QmaxLayout kQmaxLayouts[] = {
    {0x9D80, 0x011A, {0, 2, 4, 6}, 8, 13, 320},
    {0x4695, 0x0118, {4, 6, 8, 10}, 12, 16, 256},
    {kAnyDeviceType, 0x0118, {6, 8, 10, 12}, 14, 18, 256},
};

// Returns a reference into the constant table, which lives as long as the program, so callers may
// keep it. Type 0x4695 gets the second row; an unlisted type such as 0x1234 falls through to the
// last.
const QmaxLayout& qmax_layout(unsigned device_type) {
  for (const QmaxLayout& l : kQmaxLayouts)
    if (l.device_type == kAnyDeviceType || l.device_type == static_cast<int>(device_type)) return l;
  // Not reached while the table holds a kAnyDeviceType row, which matches everything. It gives the
  // function a result on every path and picks the same last row.
  return kQmaxLayouts[std::size(kQmaxLayouts) - 1];
}



// The order and sub-commands match the bq30z55 table; the labels are a dot shorter and the
// hardware version row has a different second colour.
constexpr IdentificationRow kIdentificationRows[] = {
    {0x0001, " Device Type(0x0001) :...... ", Yellow, Red, 1, 0},
    {0x0002, " Firmware Version(0x0002) :. ", Cyan, White, 2, 3},  // the version follows the device number
    {0x0003, " Hardware Version(0x0003) :. ", Magenta, Cyan, 1, 0},
    {0x0006, " Chemistry ID(0x0006) :..... ", White, Yellow, 1, 0},
};

}  // namespace

// Unlike the bq30z55 section, this one keeps no second copy to compare and has no work structure.
// It takes each value straight from the shared block, so the order of reads and decoding matters.
void qmax_section(Gauge& g) {
  // An alias of the shared buffer, not a copy: after each read the same pointer shows the new
  // answer.
  const uint8_t* block = g.state.block;
  record_reads(g);
  // Must come first, since the sub-command and offsets of the next read depend on the device type.
  manufacturer_block_access_read(g, 0x0001);
  // Low byte first: 80 9D gives 0x9D80, the first layout. The value is taken before the next read
  // reuses the block.
  const unsigned device_type = word_low_first(block, 0);
  const QmaxLayout& l = qmax_layout(device_type);
  manufacturer_block_access_read(g, l.qmax_sub);
  // Update status, cells and pack are all saved in locals here because the R_a reads below reuse
  // the block.
  const unsigned update_status = block[l.update_status];
  unsigned qmax[4];
  // For type 0x4695, cell 2 has offset 8, so its value is byte 8 plus 256 times byte 9.
  for (int c = 0; c < 4; ++c) qmax[c] = word_low_first(block, l.cell[c]);
  // The gauge supplies the pack value itself, whereas the bq30z55 section works it out as the
  // smallest cell.
  const unsigned pack = word_low_first(block, l.pack);

  // Uses the same printer as the bq30z55 section, with cyan instead of white as the first colour.
  print_qmax_rows(g, {Cyan, Green, Magenta}, update_status, qmax, pack);
  for (int c = 0; c < 4; ++c) {
    record_reads(g);
    // The base comes from the layout, 320 or 256, so a wrong device type would also send these
    // reads to the wrong table.
    manufacturer_block_access_read(g, ra_table_sub(static_cast<unsigned>(l.ra_base), c));
    // Byte 1 goes before byte 0 because words arrive low byte first here; both gauges thus hand
    // the high byte over first.
    print_ra_flag_row(g, c, block[1], block[0]);
  }
}

// Shares its printer with the bq30z55; the access path and the table are what differ.
void identification_rows(Gauge& g) { print_identification_rows(g, Access::BlockAccess, kIdentificationRows); }

}  // namespace zl::bq40z50

// The bq30z55 registers behind ManufacturerAccess. The host writes a
// sub-command to 0x00 and reads the answer as a block: status and
// identification registers from ManufacturerData (0x23), data-flash rows
// from 0x2F. Register bytes come least significant first.
#include "reports/bq30z55_blocks.h"

#include <cstring>

namespace zl::bq30z55 {
namespace {

// The Qmax section passes this command for its data-flash reads, the two Qmax and update-status
// rows and the R_a rows, while its first read goes through kManufacturerData.
constexpr uint8_t kDataFlashRow = 0x2F;
constexpr unsigned kRaBase = 0x500;  // where the R_a tables start in the data flash

// ---- status registers -----------------------------------------------------------------

// Names per byte, bit 7 first; bits without a name are left out.
constexpr ByteFlag kOperationStatusFlags[] = {
    {3, 0x20, " FetOf"},  {3, 0x10, " XLSBS"}, {3, 0x08, " SLPC"},   {3, 0x04, " SLPQM"},
    {3, 0x02, " SMBLCL"}, {3, 0x01, " INIT"},
    {2, 0x80, " SleepM"}, {2, 0x40, " SDV"},   {2, 0x20, " CALO"},   {2, 0x10, " FVS"},
    {2, 0x08, " AWD"},    {2, 0x04, " AUTH"},  {2, 0x02, " SHIPm"},  {2, 0x01, " SDM"},
    {1, 0x80, " Sleep"},  {1, 0x40, " XCHG"},  {1, 0x20, " XDSG"},   {1, 0x10, " PF"},
    {1, 0x08, " SS"},     {1, 0x04, " CAL"},   {1, 0x02, " SEC1"},   {1, 0x01, " SEC0"},
    {0, 0x80, " LED"},    {0, 0x40, " CB"},    {0, 0x20, " FUSE"},   {0, 0x10, " GPOD"},
    {0, 0x08, " PCHG"},   {0, 0x04, " CHG"},   {0, 0x02, " DSG"},    {0, 0x01, " PRES"},
};

// The first number is the byte's place in the block, so byte 1 holds bits 15..8. A block of 10 02
// is the value 0x0210 and has QEN (byte 0, 0x10) and QMAX (byte 1, 0x02) set.
constexpr ByteFlag kGaugingStatusFlags[] = {
    {1, 0x80, " LFP_RLX"}, {1, 0x40, " TCA"},  {1, 0x20, " TDA"},   {1, 0x10, " OCVFR"},
    {1, 0x08, " LDMD"},    {1, 0x04, " RX"},   {1, 0x02, " QMAX"},  {1, 0x01, " VDQ"},
    {0, 0x80, " NSFM"},    {0, 0x40, " FC"},   {0, 0x20, " FD"},    {0, 0x10, " QEN"},
    {0, 0x08, " VOK"},     {0, 0x04, " RU"},   {0, 0x02, " DSG"},   {0, 0x01, " REST"},
};

// Bits 2 to 6 of byte 1 have no entry, so they can be seen in the hex value alone.
constexpr ByteFlag kManufacturingStatusFlags[] = {
    {1, 0x80, " CAL"},   {1, 0x02, " LED"},  {1, 0x01, " FUSE"},
    {0, 0x80, " BBR"},   {0, 0x40, " PF"},   {0, 0x20, " LF"},   {0, 0x10, " FET"},
    {0, 0x08, " GAUGE"}, {0, 0x04, " DSG"},  {0, 0x02, " CHG"},  {0, 0x01, " PCHG"},
};

// Reserved bits are named here too, so this table covers all 32 bits, unlike the bq40z50 one,
// which leaves them out.
constexpr ByteFlag kSafetyStatusFlags[] = {
    {3, 0x80, " RSVD"},  {3, 0x40, " RSVD"},  {3, 0x20, " RSVD"},  {3, 0x10, " RSVD"},
    {3, 0x08, " UTD"},   {3, 0x04, " UTC"},   {3, 0x02, " PCHGC"}, {3, 0x01, " CHGV"},
    {2, 0x80, " CHGC"},  {2, 0x40, " OC"},    {2, 0x20, " RSVD"},  {2, 0x10, " CTO"},
    {2, 0x08, " RSVD"},  {2, 0x04, " PTO"},   {2, 0x02, " HWDF"},  {2, 0x01, " OTF"},
    {1, 0x80, " RSVD"},  {1, 0x40, " RSVD"},  {1, 0x20, " OTD"},   {1, 0x10, " OTC"},
    {1, 0x08, " ASCDL"}, {1, 0x04, " ASCD"},  {1, 0x02, " ASCCL"}, {1, 0x01, " ASCC"},
    {0, 0x80, " AOLDL"}, {0, 0x40, " AOLD"},  {0, 0x20, " OCD2"},  {0, 0x10, " OCD1"},
    {0, 0x08, " OCC2"},  {0, 0x04, " OCC1"},  {0, 0x02, " COV"},   {0, 0x01, " CUV"},
};

// The table itself runs from the highest byte down like the others; the order of the halves on the
// page comes from the two masks in kPfStatus.
constexpr ByteFlag kPfStatusFlags[] = {
    {3, 0x80, " TS4"},   {3, 0x40, " TS3"},   {3, 0x20, " TS2"},   {3, 0x10, " TS1"},
    {3, 0x08, " RSVD"},  {3, 0x04, " DFW"},   {3, 0x02, " OPNC"},  {3, 0x01, " IFC"},
    {2, 0x80, " PTC"},   {2, 0x40, " 2LVL"},  {2, 0x20, " AFEC"},  {2, 0x10, " AFER"},
    {2, 0x08, " FUSE"},  {2, 0x04, " RSVD"},  {2, 0x02, " DFETF"}, {2, 0x01, " CFETF"},
    {1, 0x80, " RSVD"},  {1, 0x40, " RSVD"},  {1, 0x20, " RSVD"},  {1, 0x10, " VIMA"},
    {1, 0x08, " VIMR"},  {1, 0x04, " RSVD"},  {1, 0x02, " RSVD"},  {1, 0x01, " RSVD"},
    {0, 0x80, " RSVD"},  {0, 0x40, " SOTF"},  {0, 0x20, " RSVD"},  {0, 0x10, " SOT"},
    {0, 0x08, " SOCD"},  {0, 0x04, " SOCC"},  {0, 0x02, " SOV"},   {0, 0x01, " SUV"},
};

// A three-byte register. Bytes 1 and 0 are named in full, byte 2 just at bits 2 and 0.
constexpr ByteFlag kChargingStatusFlags[] = {
    {2, 0x04, " MCHG"},  {2, 0x01, " VCT"},
    {1, 0x80, " CCC"},   {1, 0x40, " CVR"},   {1, 0x20, " CCR"},   {1, 0x10, " SU"},
    {1, 0x08, " IN"},    {1, 0x04, " HV"},    {1, 0x02, " MV"},    {1, 0x01, " LV"},
    {0, 0x80, " PV"},    {0, 0x40, " OT"},    {0, 0x20, " HT"},    {0, 0x10, " STH"},
    {0, 0x08, " RT"},    {0, 0x04, " STL"},   {0, 0x02, " LT"},    {0, 0x01, " UT"},
};

}  // namespace

// Values in the order the page shows them; PF Status shows its lower half
// first, in the value and in the flag lines.
constexpr StatusRegister kOperationStatus = {
    0x0054, " Operation Status (0x54): ", "%02X%02X%02X%02X Hex\n", 4, {3, 2, 1, 0},
    kOperationStatusFlags, {{bytes_mask(3, 2), false}, {bytes_mask(1, 0), false}}, NoFlagsLine::None, nullptr};

// The earlier extern declaration in the header gives this constexpr object external linkage.
// Without that include it would be local to this source and the report would not link. The same
// holds for the other registers.
constexpr StatusRegister kGaugingStatus = {
    0x0056, " Gauging Status (0x0056):.... ", "%02X%02X Hex\n", 2, {1, 0},
    kGaugingStatusFlags, {{bytes_mask(1, 0), true}, {0, false}}, NoFlagsLine::None, kDash38};

// Both bytes share one flag line, so the second mask is 0. The separator belongs to the register
// because the report's loop prints none between registers.
constexpr StatusRegister kManufacturingStatus = {
    0x0057, " Manufacturing Status(0x0057):", "%02X%02X Hex\n", 2, {1, 0},
    kManufacturingStatusFlags, {{bytes_mask(1, 0), false}, {0, false}}, NoFlagsLine::None, kDash38};

// The order {3, 2, 1, 0} turns the low-byte-first block into a normally written number: 01 02 03
// 04 shows as 04030201.
constexpr StatusRegister kSafetyStatus = {
    0x0051, " Safety Status (0x51):... ", "%02X%02X%02X%02X Hex\n", 4, {3, 2, 1, 0},
    kSafetyStatusFlags, {{bytes_mask(3, 2), false}, {bytes_mask(1, 0), false}}, NoFlagsLine::WhenClear, kDash38};

// With the order {1, 0, 3, 2} a block of 01 02 03 04 shows as 02010403, not 04030201. The masks
// follow the same order, so SUV in byte 0 belongs to the first flag line and TS4 in byte 3 to the
// second.
constexpr StatusRegister kPfStatus = {
    0x0053, " PF Status (0x53):....... ", "%02X%02X%02X%02X Hex\n", 4, {1, 0, 3, 2},
    kPfStatusFlags, {{bytes_mask(1, 0), false}, {bytes_mask(3, 2), false}}, NoFlagsLine::WhenClear, kDash38};

// The format, the byte count and the order list must agree: three %02X fields, 3 bytes, three
// indexes.
constexpr StatusRegister kChargingStatus = {
    0x0055, " Charging Status (0x55):... ", "%02X%02X%02X Hex\n", 3, {2, 1, 0},
    kChargingStatusFlags, {{bytes_mask(2, 1, 0), true}, {0, false}}, NoFlagsLine::None, kDash38};

namespace {

// ---- Qmax section ------------------------------------------------------------------------

constexpr uint16_t kQmaxStatus = 0x0073;      // ManufacturerData: Qmax of cells 0..3
// One read of this row gives both the second copy of the cell values and the first choice of
// update status.
constexpr uint16_t kQmaxRow = 0x0116;         // data-flash row: Qmax, update status
// Read just when the two Qmax copies differ; its first byte then replaces the status from
// kQmaxRow.
constexpr uint16_t kUpdateStatusRow = 0x011C;  // data-flash row: update status first

constexpr size_t kQmaxStatusBytes = 30;  // copied to buffComm
constexpr size_t kQmaxRowBytes = 32;     // copied to buffBlock
// Cells 0..3 stand at bytes 10, 12, 14 and 16. Bytes 98 08 there mean 0x0898, or 2200.
constexpr size_t kQaAt = 10;             // little-endian words in buffComm
// Cells 0..3 stand at bytes 3, 5, 7 and 9, high byte first, so 2200 is stored as 08 98.
constexpr size_t kQbAt = 3;              // big-endian words in buffBlock
constexpr size_t kUpdateStatusAt = 15;   // in buffBlock

// Keeps both memcpy calls in qmax_section inside their destination buffers.
static_assert(kQmaxStatusBytes <= kQmaxBufSize && kQmaxRowBytes <= kQmaxBufSize);
// The 8 is four words of two bytes: the last bytes used are 17 in buffComm and 10 in buffBlock.
// The check keeps the decoding within the bytes that were copied.
static_assert(kQaAt + 8 <= kQmaxStatusBytes && kQbAt + 8 <= kQmaxRowBytes && kUpdateStatusAt < kQmaxRowBytes);

}  // namespace

// Works on the QA copy, so Word2byte1 must be filled first; its fifth element is ignored. Cells of
// 2200, 2150, 2180 and 2210 give 2150, and one zero cell makes the result 0.
int32_t qmax_pack(const QmaxWork& work) {
  int32_t least = work.Word2byte1[0];
  for (int i = 1; i < 4; ++i)
    if (work.Word2byte1[i] < least) least = work.Word2byte1[i];
  return least;
}

// A read that fails changes no work value: the copies and the update
// status keep what the earlier steps gave them.
void qmax_section(Gauge& g, QmaxWork& work) {
  record_reads(g);
  // The report passes an uninitialised object. Clearing it makes a failed read decode as zeros and
  // starts the mismatch count at 0.
  work = QmaxWork{};

  // A negative result means failure. The answer is copied out because g.state.block is shared and
  // the next read reuses it.
  if (manufacturer_access_read(g, kQmaxStatus, kManufacturerData) >= 0)
    std::memcpy(work.buffComm, g.state.block, kQmaxStatusBytes);
  sleep_ms(5);
  for (size_t i = 0; i < 4; ++i)
    work.Word2byte1[i] = static_cast<int32_t>(word_low_first(work.buffComm, kQaAt + 2 * i));

  // After a failure here buffBlock stays zero, so nonzero QA values will count as mismatches and
  // lead to the extra status read below.
  if (manufacturer_access_read(g, kQmaxRow, kDataFlashRow) >= 0) {
    std::memcpy(work.buffBlock, g.state.block, kQmaxRowBytes);
    work.update_status = work.buffBlock[kUpdateStatusAt];
  }
  sleep_ms(5);
  for (size_t i = 0; i < 4; ++i)
    work.Word2byte2[i] = static_cast<int32_t>(word_high_first(work.buffBlock, kQbAt + 2 * i));

  // Counts 0 to 4 differing cells. If both reads failed, the copies are equal at zero, no extra
  // read follows and the update status stays 0.
  for (int i = 0; i < 4; ++i)
    if (work.Word2byte1[i] != work.Word2byte2[i]) ++work.mismatches;
  if (work.mismatches != 0) {
    // On failure the status taken from byte 15 of the Qmax row is kept.
    if (manufacturer_access_read(g, kUpdateStatusRow, kDataFlashRow) >= 0) work.update_status = g.state.block[0];
    sleep_ms(5);
  }

  unsigned cells[4];
  // The values came from 16-bit words, so the conversion to unsigned loses nothing.
  for (int i = 0; i < 4; ++i) cells[i] = static_cast<unsigned>(work.Word2byte1[i]);
  // The page shows the QA values; the QB copy serves the comparison alone.
  print_qmax_rows(g, {White, Green, Magenta}, work.update_status, cells, static_cast<unsigned>(qmax_pack(work)));

  for (int cell = 0; cell < 4; ++cell) {
    record_reads(g);
    manufacturer_access_read(g, ra_table_sub(kRaBase, cell), kDataFlashRow);
    sleep_ms(20);
    // Bytes go in block order because data-flash words here come high byte first, as in the Qmax
    // row. The bq40z50 section passes them the other way round.
    print_ra_flag_row(g, cell, g.state.block[0], g.state.block[1]);
  }
  // The report relies on this separator and prints none of its own after the section.
  page_text(g, Magenta, kDash38);
}

// ---- identification ---------------------------------------------------------------------

namespace {

// Kept apart from the bq40z50 table since the label widths and the colours of the hardware version
// row differ.
constexpr IdentificationRow kIdentificationRows[] = {
    {0x0001, " Device Type(0x0001) :....... ", Yellow, Red, 1, 0},
    {0x0002, " Firmware Version(0x0002) :.. ", Cyan, White, 2, 3},  // the version follows the device number
    {0x0003, " Hardware Version(0x0003) :.. ", Magenta, Red, 1, 0},
    {0x0006, " Chemistry ID(0x0006) :...... ", White, Yellow, 1, 0},
};

}  // namespace

void identification_rows(Gauge& g) { print_identification_rows(g, Access::ManufacturerData, kIdentificationRows); }

}  // namespace zl::bq30z55

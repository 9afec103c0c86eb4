// The bq40z50 ManufacturerBlockAccess blocks, run in-process against the
// virtual CP2112: the flag lines of every status block, the identification
// byte order, and what an answer of any count leaves in buf1 and the block
// buffer.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "reports/bq40z50_blocks.h"
#include "reports/report.h"
#include "reports/reports.h"
#include "tests/support/pack_test.h"
#include "tests/support/run.h"

namespace zl {
namespace {


class Bq40z50Blocks : public test::PackTest {
 protected:
  // The built-in bq40z50 pack with the given lines on top.
  void pack(const std::string& lines) { PackTest::pack("gauge bq40z50\n" + lines); }
};

// Each register of the report, as the report prints it.
void print_block_access(Gauge& g, const StatusRegister& reg) { print_status_register(g, Access::BlockAccess, reg); }
void operation_status_block(Gauge& g) { print_block_access(g, bq40z50::kOperationStatus); }
void gauging_status_block(Gauge& g) { print_block_access(g, bq40z50::kGaugingStatus); }
void manufacturing_status_block(Gauge& g) { print_block_access(g, bq40z50::kManufacturingStatus); }
void safety_status_block(Gauge& g) { print_block_access(g, bq40z50::kSafetyStatus); }
void pf_status_block(Gauge& g) { print_block_access(g, bq40z50::kPfStatus); }
void charging_status_block(Gauge& g) { print_block_access(g, bq40z50::kChargingStatus); }

constexpr size_t kBuf1Size = sizeof(ReportState::block_access);

// ---- flag lines ---------------------------------------------------------------------

struct BlockCase {
  const char* what;
  const char* answer;  // scenario line: the register's data bytes after the echo
  void (*block)(Gauge&);
  const char* expected;
};

// Value rows: cyan label, yellow bytes highest first; flag lines in red.
// A trailing marker is the colour the block leaves set with nothing
// printed after it (red for the flag row, white for the No Flags test).
const BlockCase kBlockCases[] = {
    // OperationStatus: lines over bytes 3-2 and 1-0.
    {"operation status sealed", "sub 0x44 0x0054 00 03 00 00", operation_status_block,
     "{C} OperationStatus (0x54):.. {Y}00000300 Hex\n{R} SEC1 SEC0\n"},
    {"operation status every bit", "sub 0x44 0x0054 FF FF FF FF", operation_status_block,
     "{C} OperationStatus (0x54):.. {Y}FFFFFFFF Hex\n"
     "{R} EMshut CB SLPCC SLPAD SMBLCL INIT SleepM XL CALofs CAL ACALM AUTH LED SDM\n"
     " Sleep XCHG XDSG PF SS SDV SEC1 SEC0 BTPint  RSVD  FUSE  RSVD  PCHG  CHG  DSG  PRES \n"},
    {"operation status byte 0 names end in a space", "sub 0x44 0x0054 50 00 00 00", operation_status_block,
     "{C} OperationStatus (0x54):.. {Y}00000050 Hex\n{R} RSVD  RSVD \n"},
    {"operation status unnamed bits", "sub 0x44 0x0054 00 00 00 C0", operation_status_block,
     "{C} OperationStatus (0x54):.. {Y}C0000000 Hex\n{R}\n"},
    {"operation status 0", "sub 0x44 0x0054 00 00 00 00", operation_status_block,
     "{C} OperationStatus (0x54):.. {Y}00000000 Hex\n{R}"},

    // GaugingStatus: byte 2 alone, then bytes 1-0.
    {"gauging status two lines", "sub 0x44 0x0056 01 00 02", gauging_status_block,
     "{C} GaugingStatus (0x0056):.... {Y}020001 Hex\n{R} QMAX\n FD\n"},
    {"gauging status every bit", "sub 0x44 0x0056 FF FF FF", gauging_status_block,
     "{C} GaugingStatus (0x0056):.... {Y}FFFFFF Hex\n"
     "{R} OCVFR LDMD RX QMAX VDQ\n NSFM SlpQmax QEN VOK R_DIS REST CF DSG EDV BAL-En TC TD FC FD\n"},
    {"gauging status unnamed bits of byte 2", "sub 0x44 0x0056 00 00 E0", gauging_status_block,
     "{C} GaugingStatus (0x0056):.... {Y}E00000 Hex\n{R}\n"},
    {"gauging status unnamed bits of byte 1", "sub 0x44 0x0056 00 42 00", gauging_status_block,
     "{C} GaugingStatus (0x0056):.... {Y}004200 Hex\n{R}\n"},

    // ManufacturingStatus: one line over bytes 1-0.
    {"manufacturing status CAL", "sub 0x44 0x0057 00 80", manufacturing_status_block,
     "{C} ManufacturingStatus (0x0057): {Y}8000 Hex\n{R} CAL\n"},
    {"manufacturing status every bit", "sub 0x44 0x0057 FF FF", manufacturing_status_block,
     "{C} ManufacturingStatus (0x0057): {Y}FFFF Hex\n{R} CAL LTtst  LED FUSE BBR PF LF FET GAUGE DSG CHG PCHG\n"},
    {"manufacturing status 0", "sub 0x44 0x0057 00 00", manufacturing_status_block,
     "{C} ManufacturingStatus (0x0057): {Y}0000 Hex\n{R}"},

    // SafetyStatus and PFStatus: two lines, then white No Flags when 0.
    {"safety status 0", "sub 0x44 0x0051 00 00 00 00", safety_status_block,
     "{C} SafetyStatus (0x51):..... {Y}00000000 Hex\n{W} No Flags                    OK\n"},
    {"safety status unnamed bit", "sub 0x44 0x0051 00 00 20 00", safety_status_block,
     "{C} SafetyStatus (0x51):..... {Y}00200000 Hex\n{R}\n{W}"},
    {"safety status every bit", "sub 0x44 0x0051 FF FF FF FF", safety_status_block,
     "{C} SafetyStatus (0x51):..... {Y}FFFFFFFF Hex\n"
     "{R} OCDL COVL UTD UTC PCHGC CHGV CHGC OC CTO PTO OTF\n"
     " CUVC OTD OTC ASCDL ASCD ASCCL ASCC AOLDL AOLD OCD2 OCD1 OCC2 OCC1 COV CUV\n{W}"},
    {"safety status lower half", "sub 0x44 0x0051 03 00 00 00", safety_status_block,
     "{C} SafetyStatus (0x51):..... {Y}00000003 Hex\n{R} COV CUV\n{W}"},
    {"pf status 0", "sub 0x44 0x0053 00 00 00 00", pf_status_block,
     "{C} PFStatus (0x53):......... {Y}00000000 Hex\n{W} No Flags                    OK\n"},
    {"pf status every bit", "sub 0x44 0x0053 FF FF FF FF", pf_status_block,
     "{C} PFStatus (0x53):......... {Y}FFFFFFFF Hex\n"
     "{R} TS4 TS3 TS2 TS1 DFW OPNC IFC PTC 2LVL AFEC AFER FUSE DFETF CFETF\n"
     " VIMA VIMR SOTF SOT SOCD SOCC SOV SUV\n{W}"},
    {"pf status upper half", "sub 0x44 0x0053 00 00 02 00", pf_status_block,
     "{C} PFStatus (0x53):......... {Y}00020000 Hex\n{R} DFETF\n{W}"},

    // ChargingStatus: one line over bytes 2, 1 and 0.
    {"charging status NCT", "sub 0x44 0x0055 00 00 08", charging_status_block,
     "{C} ChargingStatus (0x55):..... {Y}080000 Hex\n{R} NCT\n"},
    {"charging status NCT and PV", "sub 0x44 0x0055 00 01 08", charging_status_block,
     "{C} ChargingStatus (0x55):..... {Y}080100 Hex\n{R} NCT PV\n"},
    {"charging status every bit", "sub 0x44 0x0055 FF FF FF", charging_status_block,
     "{C} ChargingStatus (0x55):..... {Y}FFFFFF Hex\n"
     "{R} NCT CCC CVR CCR VCT MCHG SU IN HV MV LV PV OT HT STH RT STL LT UT\n"},
    {"charging status 0", "sub 0x44 0x0055 00 00 00", charging_status_block,
     "{C} ChargingStatus (0x55):..... {Y}000000 Hex\n{R}"},
};

TEST_F(Bq40z50Blocks, FlagLines) {
  for (const BlockCase& c : kBlockCases) {
    SCOPED_TRACE(c.what);
    pack(c.answer);
    c.block(g_);
    EXPECT_EQ(shown(), c.expected);
  }
}

// ---- identification ------------------------------------------------------------------

// The firmware version is the word at bytes 2 and 3, shown byte 2 first;
// the other rows show the word at bytes 0 and 1, high byte first.
TEST_F(Bq40z50Blocks, IdentificationByteOrder) {
  pack("sub 0x44 0x0001 80 9D\n"
       "sub 0x44 0x0002 45 00 01 02\n"
       "sub 0x44 0x0003 34 12\n"
       "sub 0x44 0x0006 01 F0");
  bq40z50::identification_rows(g_);
  EXPECT_EQ(shown(),
            "{Y} Device Type(0x0001) :...... {R}9D80 Hex\n"
            "{C} Firmware Version(0x0002) :. {W}0102 Hex\n"
            "{M} Hardware Version(0x0003) :. {C}1234 Hex\n"
            "{W} Chemistry ID(0x0006) :..... {Y}F001 Hex\n");
}

// ---- the access itself ----------------------------------------------------------------

// A block buffer marked so that untouched entries can be told apart.
void mark_block_buffer(ReportState& state) {
  for (uint8_t& b : state.block) b = 0xEE;
}

// ---- Qmax section with failed reads ----------------------------------------------------

// Device type 0x9D80 asks for Qmax with 0x011A, which this pack does not
// answer: the rows show the device-type answer, which copied N + 1 = 5
// bytes (80 9D and three zeros of the fresh buf1) over a block buffer
// marked EE. Update status byte 13: EE; cell 0 at 0: 0x9D80; cell 1 at 2:
// 0; cell 2 at 4: 0xEE00; cell 3 at 6 and the pack at 8: 0xEEEE. The R_a
// answer of cell 3 (0x0110) is missing too: its row shows cell 2's flag.
TEST_F(Bq40z50Blocks, QmaxSectionAfterFailedReads) {
  pack("sub 0x44 0x0001 80 9D\n"
       "sub 0x44 0x010A 0A 01\n"
       "sub 0x44 0x010C 0C 01\n"
       "sub 0x44 0x010E 0E 01");
  mark_block_buffer(s_.report);
  bq40z50::qmax_section(g_);
  const std::string read_error = "{R} Get Read Response error: 0x12\n HID_SMBUS_READ_TIMED_OUT\n";
  EXPECT_EQ(shown(), read_error +
                         "{C} Update Status: ............ {Y}238\n"
                         "{G} Qmax Cell-0:                {W}40320 mah\n"
                         "{G} Qmax Cell-1: .............. {W}0000 mah\n"
                         "{G} Qmax Cell-2:                {W}60928 mah\n"
                         "{G} Qmax Cell-3: .............. {W}61166 mah\n"
                         " Qmax Pack:                  {M}61166 mah\n"
                         "{C} Cell-{Y}0{C} R_a flag:            {Y}010A\n"
                         "{C} Cell-{Y}1{C} R_a flag:            {Y}010C\n"
                         "{C} Cell-{Y}2{C} R_a flag:            {Y}010E\n" +
                         read_error + "{C} Cell-{Y}3{C} R_a flag:            {Y}010E\n");
}

TEST_F(Bq40z50Blocks, DataAfterTheEchoGoesToTheBlockBuffer) {
  pack("sub 0x44 0x0054 07 01 00 80");
  mark_block_buffer(s_.report);
  EXPECT_EQ(manufacturer_block_access_read(g_, 0x0054), 6);
  EXPECT_EQ(s_.report.value, 6);
  const uint8_t* b1 = s_.report.block_access;
  EXPECT_EQ(b1[0], 0x54);
  EXPECT_EQ(b1[1], 0x00);
  EXPECT_EQ(b1[2], 0x07);
  EXPECT_EQ(b1[5], 0x80);
  // N + 1 = 7 bytes from buf1[2]: the four data bytes, then what buf1 held
  // after the answer (zeros in a fresh buffer); the entry after them is kept.
  const uint8_t expected[8] = {0x07, 0x01, 0x00, 0x80, 0x00, 0x00, 0x00, 0xEE};
  EXPECT_EQ(std::memcmp(s_.report.block, expected, sizeof expected), 0);
}

// A short answer copies the leftovers of the previous answer in buf1.
TEST_F(Bq40z50Blocks, ShortAnswerShowsLeftoversOfThePreviousOne) {
  pack("sub 0x44 0x0054 11 22 33 44\nsub 0x44 0x0057 A5");
  manufacturer_block_access_read(g_, 0x0054);
  EXPECT_EQ(manufacturer_block_access_read(g_, 0x0057), 3);
  const uint8_t expected[4] = {0xA5, 0x22, 0x33, 0x44};
  EXPECT_EQ(std::memcmp(s_.report.block, expected, sizeof expected), 0);
}

TEST_F(Bq40z50Blocks, FailedReadCopiesNothing) {
  pack("nack 0x44");
  mark_block_buffer(s_.report);
  EXPECT_EQ(manufacturer_block_access_read(g_, 0x0054), -1);
  EXPECT_EQ(s_.report.value, -1);
  for (uint8_t byte : s_.report.block) ASSERT_EQ(byte, 0xEE);
  // The sub-command went into buf1 before the write.
  EXPECT_EQ(s_.report.block_access[0], 0x54);
  EXPECT_EQ(s_.report.block_access[1], 0x00);
}

// Answers of count 0, 1, 2 (the plain 0x44 answer, without echo, and an
// echo alone) and 255 (the echo and 253 data bytes). buf1 keeps the
// sub-command where nothing arrived; the copy takes N + 1 bytes from
// buf1[2], never past buf1's 99 bytes. The sanitizer build checks that
// nothing else is touched.
TEST_F(Bq40z50Blocks, AnswerCounts) {
  struct Case {
    const char* answer;
    int count;
  };
  std::string long_answer = "sub 0x44 0x0054";
  for (int i = 0; i < 253; ++i) {
    char byte[4];
    std::snprintf(byte, sizeof byte, " %02X", i);
    long_answer += byte;
  }
  const Case cases[] = {
      {"block 0x44 \"\"", 0},
      {"block 0x44 A1", 1},
      {"sub 0x44 0x0054 \"\"", 2},
      {long_answer.c_str(), 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    // The plain answers hold only for a sub-command without a sub answer.
    pack(std::string("sub 0x44 0x0054 01 02 03 04 05\n") + c.answer);
    // buf1 filled with a pattern, so its bytes can be traced to the block buffer.
    for (size_t i = 0; i < kBuf1Size; ++i) s_.report.block_access[i] = static_cast<uint8_t>(0x80 + i);
    mark_block_buffer(s_.report);
    const uint16_t sub = c.count == 0 || c.count == 1 ? 0x0099 : 0x0054;
    ASSERT_EQ(manufacturer_block_access_read(g_, sub), c.count);

    uint8_t buf1[kBuf1Size];  // what buf1 must hold now
    for (size_t i = 0; i < kBuf1Size; ++i) buf1[i] = static_cast<uint8_t>(0x80 + i);
    buf1[0] = static_cast<uint8_t>(sub & 0xFF);
    buf1[1] = static_cast<uint8_t>(sub >> 8);
    if (c.count == 1) buf1[0] = 0xA1;
    if (c.count == 255)
      for (size_t i = 2; i < kBuf1Size; ++i) buf1[i] = static_cast<uint8_t>(i - 2);
    EXPECT_EQ(std::memcmp(s_.report.block_access, buf1, kBuf1Size), 0);

    const size_t copied = c.count == 255 ? kBuf1Size - 2 : static_cast<size_t>(c.count) + 1;
    for (size_t i = 0; i < sizeof s_.report.block; ++i) {
      const uint8_t want = i < copied ? buf1[i + 2] : 0xEE;
      ASSERT_EQ(s_.report.block[i], want) << "block buffer index " << i;
    }
  }
}

// Each report run starts with a cleared buf1: an OperationStatus answer
// that is the echo alone shows zeros for bytes 0 to 2 in a second run too,
// not what the last answer of the first run (ChemistryID 10 12) left.
TEST_F(Bq40z50Blocks, EveryReportRunStartsWithAClearedBuf1) {
  pack("sub 0x44 0x0054 \"\"");
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    out_.clear();
    bq40z50_report(g_);
    const std::string page = shown();
    const std::string label = " OperationStatus (0x54):.. {Y}";
    size_t at = page.find(label);
    ASSERT_NE(at, std::string::npos) << page;
    EXPECT_EQ(page.substr(at + label.size() + 2, 11), "000000 Hex\n");
  }
}

}  // namespace
}  // namespace zl

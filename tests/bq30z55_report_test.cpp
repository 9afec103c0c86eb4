// The bq30z55 report (menu item 2): the whole page of the built-in pack
// (full access) and of a sealed one, the boot-ROM end, the flag lines of
// the ManufacturerData registers, the Qmax selection, what a failed block
// read leaves, answers of any count, and the pacing read from the trace.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "reports/bq30z55_blocks.h"
#include "reports/report.h"
#include "reports/reports.h"
#include "tests/support/inproc.h"
#include "tests/support/pack_test.h"
#include "tests/support/run.h"

namespace zl {
namespace {

using test::RunResult;

const std::string kScenarios = ZELLORA_SOURCE_DIR "/tests/scenarios/";
const std::string kSealedPack = kScenarios + "bq30z55_sealed.scn";
const std::string kQmaxDifferPack = kScenarios + "bq30z55_qmax_differ.scn";

const std::string D38(38, '-');
const std::string D39(39, '-');
const std::string SEP = "{M}" + D38 + "\n";


// What the read engine prints for a read the gauge does not acknowledge.
const std::string kReadErrorText = " Get Read Response error: 0x12\n HID_SMBUS_READ_TIMED_OUT\n";
const std::string kReadError = "{R}" + kReadErrorText;

RunResult run_item2(const std::string& sim) { return test::run_zellora(sim, "2\n0\n"); }

// The built-in pack with the given scenario lines on top.
RunResult run_item2_with(const std::string& lines) {
  return run_item2(test::write_scenario("gauge bq30z55\n" + lines + "\n"));
}

std::string report_page(const RunResult& r) { return test::last_screen(r); }

using test::between;

std::string header() {
  return "{C} Force Read = 1\n{M}" + D39 + "\n{G}          Zellora bq30z55\n{W}            READ Battery Info\n{M}" + D39 +
         "\n";
}

// The standard rows of the built-in pack: capacities in mAh (or in 10 mWh with a
// literal 0), date 0x4F02 = year 39 + 1980, month 8, day 2; temperature
// 3011 -> 301.1 K - 273.15 = 27.95 C. Cells 3841 + 3838 + 3843 + 0 = 11522
// against 11520 mV: the first source.
std::string standard_rows(const std::string& design, const std::string& full, const std::string& temperature,
                          const std::string& current, const std::string& remaining) {
  return "{Y} Design Capacity:            {W}" + design + "\n"
         "{C} Full Charge Capacity:...... {Y}" + full + "\n"
         "{M} Cycle Count:                {G}64\n"
         "{C} Manufacture Date:..... {Y}4f02 {C}2019.08.02\n"
         "{Y} Design Voltage:             {W}11100 mV\n"
         "{R} Manufacturer Name:......... SANYO\n"
         "{G} Device Name:                PK3S2P-52\n"
         "{M} Serial Number:............. 0A57 Hex\n"
         "{Y} Charging Voltage:           12600 mV\n"
         "{W} Charging Current:.......... 2500 mA\n"
         "{C} Device Chemistry:           {R}LION\n"
         "{G} Temperature:............... " + temperature + " C\n"
         "{Y} Voltage:                    11520 mV\n"
         "{W} Current:................... " + current + " mA\n"
         "{C} RelativeSOC                 58 %\n"
         "{G} AbsoluteSOC................ 56 %\n"
         "{Y} Remaining Capacity:         {M}" + remaining + "\n"
         "{W} Word 3C  {C}VCELL 4:........... {W}0 mV\n"
         " Word 3D  {C}VCELL 3:            {W}3843 mV\n"
         " Word 3E  {C}VCELL 2:........... {W}3838 mV\n"
         " Word 3F  {C}VCELL 1:            {W}3841 mV\n"
         "{Y} Specification Info:........ {G}0031 Hex\n" + SEP;
}

// Identification of the built-in pack: device type 50 05 shown as bytes
// 1, 0; firmware 50 05 02 01 .. shown as bytes 2, 3; hardware A3 00;
// chemistry 10 12.
const std::string kIdentification =
    "{Y} Device Type(0x0001) :....... {R}0550 Hex\n"
    "{C} Firmware Version(0x0002) :.. {W}0201 Hex\n"
    "{M} Hardware Version(0x0003) :.. {R}00A3 Hex\n"
    "{W} Chemistry ID(0x0006) :...... {Y}1210 Hex\n" + SEP;

// ---- whole pages ----------------------------------------------------------------------

// The built-in model (sim/models.cpp): 3S2P, full access, charging.
// OperationStatus 07 01 00 00: upper half 0 (no line), SEC0 and CHG DSG
// PRES; byte 1 AND 3 = 1 is full access, so the Qmax section shows. QA
// from 0x0073 and QB from 0x0116 agree (5180, 5172, 5191, 5200), so the
// update status is byte 15 of 0x0116 (0x0E) and 0x011C is not read; the
// pack Qmax is the smallest QA. Wear: (5200 - 4980) x 100 / 5200 = 4.
TEST(Bq30z55Report, FullAccessPage) {
  RunResult r = run_item2("bq30z55");
  ASSERT_EQ(r.exit_code, 0);
  const std::string expected =
      header() + standard_rows("5200 mAh", "4980 mAh", "27,95", "1850", "2888 mAh") +
      "{C} Battery Status (0x16):...... {Y}0080 Hex\n{R} INIT\n" + SEP +
      "{C} Operation Status (0x54): {Y}00000107 Hex\n{R} SEC0 CHG DSG PRES\n" +
      SEP + "{G} Device......... UNSEALED & FullAccess\n" + SEP +
      "{C} Gauging Status (0x0056):.... {Y}0018 Hex\n{R} QEN VOK\n" + SEP +
      "{C} Manufacturing Status(0x0057):{Y}0078 Hex\n{R} PF LF FET GAUGE\n" + SEP +
      "{C} Safety Status (0x51):... {Y}00000000 Hex\n{W} No Flags                    OK\n" + SEP +
      "{C} PF Status (0x53):....... {Y}00000000 Hex\n{W} No Flags                    OK\n" + SEP +
      "{C} Charging Status (0x55):... {Y}000208 Hex\n{R} MV RT\n" + SEP +
      "{C} Max Error:                  {W}1 %\n" + SEP +
      "{W} Update Status: ............ {Y}14\n"
      "{G} Qmax Cell-0:                {W}5180 mah\n"
      "{G} Qmax Cell-1: .............. {W}5172 mah\n"
      "{G} Qmax Cell-2:                {W}5191 mah\n"
      "{G} Qmax Cell-3: .............. {W}5200 mah\n"
      " Qmax Pack:                  {M}5172 mah\n"
      "{C} Cell-{Y}0{C} R_a flag:            {Y}0055\n"
      "{C} Cell-{Y}1{C} R_a flag:            {Y}0055\n"
      "{C} Cell-{Y}2{C} R_a flag:            {Y}0055\n"
      "{C} Cell-{Y}3{C} R_a flag:            {Y}FF55\n" +
      SEP + kIdentification +
      "{C} Delta-Capacity {W}(DesCap-FCC):    {Y}-4 %      \n{M}" + D39 + "\n{R}";
  EXPECT_EQ(report_page(r), expected);
}

// tests/scenarios/bq30z55_sealed.scn: capacities in 10 mWh, too hot.
// OperationStatus 03 03 00 00: byte 1 AND 3 = 3 is sealed, so no Qmax
// section and no separator for it. Wear: (5772 - 5528) x 100 / 5772 = 4.
TEST(Bq30z55Report, SealedPage) {
  RunResult r = run_item2(kSealedPack);
  ASSERT_EQ(r.exit_code, 0);
  const std::string expected =
      header() + standard_rows("57720 mWh", "55280 mWh", "51,95", "-620", "32060 mWh") +
      "{C} Battery Status (0x16):...... {Y}5080 Hex\n{R} TCA OTA INIT\n" + SEP +
      "{C} Operation Status (0x54): {Y}00000303 Hex\n{R} SEC1 SEC0 DSG PRES\n" +
      SEP + "{R} Device........................ SEALED\n" + SEP +
      "{C} Gauging Status (0x0056):.... {Y}0018 Hex\n{R} QEN VOK\n" + SEP +
      "{C} Manufacturing Status(0x0057):{Y}0078 Hex\n{R} PF LF FET GAUGE\n" + SEP +
      "{C} Safety Status (0x51):... {Y}00001000 Hex\n{R} OTC\n" + SEP +
      "{C} PF Status (0x53):....... {Y}00000000 Hex\n{W} No Flags                    OK\n" + SEP +
      "{C} Charging Status (0x55):... {Y}000840 Hex\n{R} IN OT\n" + SEP +
      "{C} Max Error:                  {W}1 %\n" + SEP + kIdentification +
      "{C} Delta-Capacity {W}(DesCap-FCC):    {Y}-4 %      \n{M}" + D39 + "\n{R}";
  EXPECT_EQ(report_page(r), expected);
}

// tests/scenarios/bq30z55_qmax_differ.scn: QA of cell 2 is 5185 against
// 5191 in the data-flash row, so the update status is byte 0 of 0x011C.
TEST(Bq30z55Report, QmaxDifferPage) {
  const std::string page = report_page(run_item2(kQmaxDifferPack));
  EXPECT_EQ(between(page, "{W} Update Status", "{C} Cell-"),
            "{W} Update Status: ............ {Y}5\n"
            "{G} Qmax Cell-0:                {W}5180 mah\n"
            "{G} Qmax Cell-1: .............. {W}5172 mah\n"
            "{G} Qmax Cell-2:                {W}5185 mah\n"
            "{G} Qmax Cell-3: .............. {W}5200 mah\n"
            " Qmax Pack:                  {M}5172 mah\n");
}

const std::string kBootRomMessage = "{W}" + D39 + "\n{R}         DEVICE in BOOT-ROM mod\n\n" +
                                    "{Y}     Please EXIT from BOOT-ROM mod\n{W}" + D39 + "\n";

// Only the header and the boot-ROM message; cyan is set last, with
// nothing printed in it before the pause sets red.
TEST(Bq30z55Report, BootRomEndsAfterTheMessage) {
  RunResult r = run_item2_with("word 0x0D 255");
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_EQ(report_page(r), header() + kBootRomMessage + "{R}");
  EXPECT_NE(r.out.find(D39 + "\n\x1b[96m\x1b[91m" + test::kPrompt), std::string::npos);
}

// The gate passes 0..100; above 100 and a failed read are boot ROM, and
// the device mode says which.
TEST(Bq30z55Report, GateBoundariesAndDeviceMode) {
  Session s_;
  Gauge g_{s_.bus, s_.report};
  struct Case {
    const char* lines;
    int device_mode;
  };
  const Case cases[] = {
      {"word 0x0D 0", 0},
      {"word 0x0D 100", 0},
      {"word 0x0D 101", 1},
      {"word 0x0D 0xFFFF", 1},
      {"nack 0x0D", 1},  // no presence check runs in-process
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    const std::string path = test::write_scenario(std::string("gauge bq30z55\n") + c.lines + "\n");
    std::string out;
    ASSERT_TRUE(test::inproc_start(s_, path.c_str(), &out));
    std::remove(path.c_str());
    out.clear();
    s_.report.device_mode = 1 - c.device_mode;  // so that the gate has to write it
    bq30z55_report(g_);
    test::inproc_stop();
    EXPECT_EQ(s_.report.device_mode, c.device_mode);
    const std::string page = test::styled(out);
    if (std::string(c.lines) == "nack 0x0D") {
      EXPECT_EQ(page, header() + kReadError + kBootRomMessage + "{C}");
    } else if (c.device_mode == 1) {
      EXPECT_EQ(page, header() + kBootRomMessage + "{C}");
    } else {
      EXPECT_NE(page.find("Delta-Capacity"), std::string::npos);
      EXPECT_EQ(page.find("BOOT-ROM"), std::string::npos);
    }
  }
}

// ---- single rows through whole runs ---------------------------------------------------

// Battery Status is printed in the colour its read leaves, although yellow
// is set before the read: yellow with Force Read on, cyan with it off.
TEST(Bq30z55Report, BatteryStatusShowsTheEngineColour) {
  const std::string on = report_page(run_item2("bq30z55"));
  const std::string off = report_page(test::run_zellora("bq30z55", "6\n2\n0\n"));
  ASSERT_NE(off.find("{C} Force Read = 0\n"), std::string::npos) << off;
  EXPECT_EQ(between(on, "{C} Battery Status", SEP), "{C} Battery Status (0x16):...... {Y}0080 Hex\n{R} INIT\n");
  EXPECT_EQ(between(off, "{C} Battery Status", SEP), "{C} Battery Status (0x16):...... 0080 Hex\n{R} INIT\n");
}

// Battery Status flag row: one line of names, highest mask first, ended by
// "\n" in every case. 0x2000 and 0x0400 have no name. A failed read leaves
// white in force, so FFFFFFFF shows white and every named bit is set.
TEST(Bq30z55Report, BatteryStatusFlagRow) {
  struct Case {
    const char* lines;
    std::string expected;
  };
  const std::string label = "{C} Battery Status (0x16):...... ";
  const std::string all = " OCA TCA OTA TDA RCA RTA INIT DSG FC FD EC3 EC2 EC1 EC0\n";
  const Case cases[] = {
      {"word 0x16 0", label + "{Y}0000 Hex\n{R}\n"},
      {"word 0x16 0x2400", label + "{Y}2400 Hex\n{R}\n"},
      {"word 0x16 0x8001", label + "{Y}8001 Hex\n{R} OCA EC0\n"},
      {"word 0x16 0xFFFF", label + "{Y}FFFF Hex\n{R}" + all},
      {"nack 0x16", label + kReadError + "{W}FFFFFFFF Hex\n{R}" + all},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    const std::string page = report_page(run_item2_with(c.lines));
    EXPECT_EQ(between(page, "{C} Battery Status", SEP), c.expected);
  }
}

// The name strings are read into a buffer of their own, so they leave the
// block buffer alone: with every ManufacturerData read failing, the
// registers show the zeros of the fresh block buffer, not name bytes; the
// seal-state test value 0 matches nothing and the start value (sealed)
// holds. A 255-byte name is printed whole.
TEST(Bq30z55Report, NameStringsLeaveTheBlockBuffer) {
  const std::string name(255, 'N');
  const std::string page = report_page(run_item2_with("block 0x20 \"" + name + "\"\nnack 0x23"));
  EXPECT_NE(page.find("{R} Manufacturer Name:......... " + name + "\n{G} Device Name:"), std::string::npos);
  EXPECT_NE(page.find(kReadError + "{C} Operation Status (0x54): {Y}00000000 Hex\n" + kReadError + SEP + D38 + "\n" +
                      kReadError + "{C} Gauging Status (0x0056):.... {Y}0000 Hex\n{R}\n" + SEP),
            std::string::npos)
      << page;
  EXPECT_NE(page.find("{C} Max Error:                  {W}1 %\n" + SEP + kReadError + "{Y} Device Type(0x0001)"),
            std::string::npos)
      << page;
  EXPECT_NE(page.find("{W} Chemistry ID(0x0006) :...... {Y}0000 Hex\n"), std::string::npos) << page;
}

// A name block with count 0 prints its label and the line break only.
TEST(Bq30z55Report, EmptyNameBlocks) {
  const std::string page = report_page(run_item2_with("block 0x20 \"\"\nblock 0x21 \"\"\nblock 0x22 \"\""));
  EXPECT_NE(page.find("{R} Manufacturer Name:......... \n"
                      "{G} Device Name:                \n"
                      "{M} Serial Number:............. 0A57 Hex\n"),
            std::string::npos)
      << page;
  EXPECT_NE(page.find("{C} Device Chemistry:           {R}\n{G} Temperature:"), std::string::npos) << page;
}

// ---- in-process pieces -------------------------------------------------------------------

class Bq30z55Pieces : public test::PackTest {};

// Each register of the report, as the report prints it.
void print_manufacturer_data(Gauge& g, const StatusRegister& reg) {
  print_status_register(g, Access::ManufacturerData, reg);
}
void operation_status(Gauge& g) { print_manufacturer_data(g, bq30z55::kOperationStatus); }
void gauging_status(Gauge& g) { print_manufacturer_data(g, bq30z55::kGaugingStatus); }
void manufacturing_status(Gauge& g) { print_manufacturer_data(g, bq30z55::kManufacturingStatus); }
void safety_status(Gauge& g) { print_manufacturer_data(g, bq30z55::kSafetyStatus); }
void pf_status(Gauge& g) { print_manufacturer_data(g, bq30z55::kPfStatus); }
void charging_status(Gauge& g) { print_manufacturer_data(g, bq30z55::kChargingStatus); }

// ---- flag lines ------------------------------------------------------------------------

struct RegisterCase {
  const char* what;
  const char* answer;  // scenario line: the register's bytes, least significant first
  void (*print)(Gauge&);
  const char* expected;
};

// Value rows: cyan label, yellow bytes, red flag lines; a trailing {R} is
// red set for a flag row that prints nothing.
const RegisterCase kRegisterCases[] = {
    // Operation Status: bytes 3, 2, 1, 0; a line per half, only when the
    // half is not 0; no separator of its own.
    {"operation 0", "sub 0x23 0x0054 00 00 00 00", operation_status,
     "{C} Operation Status (0x54): {Y}00000000 Hex\n{R}"},
    {"operation unnamed bit", "sub 0x23 0x0054 00 00 00 80", operation_status,
     "{C} Operation Status (0x54): {Y}80000000 Hex\n{R}\n"},
    {"operation upper half", "sub 0x23 0x0054 00 00 04 00", operation_status,
     "{C} Operation Status (0x54): {Y}00040000 Hex\n{R} AUTH\n"},
    {"operation lower half", "sub 0x23 0x0054 01 00 00 00", operation_status,
     "{C} Operation Status (0x54): {Y}00000001 Hex\n{R} PRES\n"},
    {"operation byte order", "sub 0x23 0x0054 01 02 03 04", operation_status,
     "{C} Operation Status (0x54): {Y}04030201 Hex\n{R} SLPQM SHIPm SDM\n SEC1 PRES\n"},
    {"operation every bit", "sub 0x23 0x0054 FF FF FF FF", operation_status,
     "{C} Operation Status (0x54): {Y}FFFFFFFF Hex\n"
     "{R} FetOf XLSBS SLPC SLPQM SMBLCL INIT SleepM SDV CALO FVS AWD AUTH SHIPm SDM\n"
     " Sleep XCHG XDSG PF SS CAL SEC1 SEC0 LED CB FUSE GPOD PCHG CHG DSG PRES\n"},

    // Gauging Status: bytes 1, 0 on one line that always ends.
    {"gauging 0", "sub 0x23 0x0056 00 00", gauging_status,
     "{C} Gauging Status (0x0056):.... {Y}0000 Hex\n{R}\n{M}--------------------------------------\n"},
    {"gauging byte order", "sub 0x23 0x0056 01 80", gauging_status,
     "{C} Gauging Status (0x0056):.... {Y}8001 Hex\n{R} LFP_RLX REST\n{M}--------------------------------------\n"},
    {"gauging every bit", "sub 0x23 0x0056 FF FF", gauging_status,
     "{C} Gauging Status (0x0056):.... {Y}FFFF Hex\n"
     "{R} LFP_RLX TCA TDA OCVFR LDMD RX QMAX VDQ NSFM FC FD QEN VOK RU DSG REST\n"
     "{M}--------------------------------------\n"},

    // Manufacturing Status: bytes 1, 0 on one line, only when not 0.
    {"manufacturing 0", "sub 0x23 0x0057 00 00", manufacturing_status,
     "{C} Manufacturing Status(0x0057):{Y}0000 Hex\n{M}--------------------------------------\n"},
    {"manufacturing CAL", "sub 0x23 0x0057 00 80", manufacturing_status,
     "{C} Manufacturing Status(0x0057):{Y}8000 Hex\n{R} CAL\n{M}--------------------------------------\n"},
    {"manufacturing unnamed bits", "sub 0x23 0x0057 00 7C", manufacturing_status,
     "{C} Manufacturing Status(0x0057):{Y}7C00 Hex\n{R}\n{M}--------------------------------------\n"},
    {"manufacturing every bit", "sub 0x23 0x0057 FF FF", manufacturing_status,
     "{C} Manufacturing Status(0x0057):{Y}FFFF Hex\n{R} CAL LED FUSE BBR PF LF FET GAUGE DSG CHG PCHG\n"
     "{M}--------------------------------------\n"},

    // Safety Status: halves 3-2 then 1-0, white No Flags when all are 0.
    {"safety 0", "sub 0x23 0x0051 00 00 00 00", safety_status,
     "{C} Safety Status (0x51):... {Y}00000000 Hex\n{W} No Flags                    OK\n"
     "{M}--------------------------------------\n"},
    {"safety upper half", "sub 0x23 0x0051 00 00 00 08", safety_status,
     "{C} Safety Status (0x51):... {Y}08000000 Hex\n{R} UTD\n{M}--------------------------------------\n"},
    {"safety lower half", "sub 0x23 0x0051 01 00 00 00", safety_status,
     "{C} Safety Status (0x51):... {Y}00000001 Hex\n{R} CUV\n{M}--------------------------------------\n"},
    {"safety both halves", "sub 0x23 0x0051 00 10 40 00", safety_status,
     "{C} Safety Status (0x51):... {Y}00401000 Hex\n{R} OC\n OTC\n{M}--------------------------------------\n"},
    {"safety reserved bit", "sub 0x23 0x0051 00 00 00 80", safety_status,
     "{C} Safety Status (0x51):... {Y}80000000 Hex\n{R} RSVD\n{M}--------------------------------------\n"},
    {"safety every bit", "sub 0x23 0x0051 FF FF FF FF", safety_status,
     "{C} Safety Status (0x51):... {Y}FFFFFFFF Hex\n"
     "{R} RSVD RSVD RSVD RSVD UTD UTC PCHGC CHGV CHGC OC RSVD CTO RSVD PTO HWDF OTF\n"
     " RSVD RSVD OTD OTC ASCDL ASCD ASCCL ASCC AOLDL AOLD OCD2 OCD1 OCC2 OCC1 COV CUV\n"
     "{M}--------------------------------------\n"},

    // PF Status: value bytes 1, 0, 3, 2; the line of bytes 1-0 first.
    {"pf 0", "sub 0x23 0x0053 00 00 00 00", pf_status,
     "{C} PF Status (0x53):....... {Y}00000000 Hex\n{W} No Flags                    OK\n"
     "{M}--------------------------------------\n"},
    {"pf SUV only", "sub 0x23 0x0053 01 00 00 00", pf_status,
     "{C} PF Status (0x53):....... {Y}00010000 Hex\n{R} SUV\n{M}--------------------------------------\n"},
    {"pf TS1 only", "sub 0x23 0x0053 00 00 00 10", pf_status,
     "{C} PF Status (0x53):....... {Y}00001000 Hex\n{R} TS1\n{M}--------------------------------------\n"},
    {"pf both halves", "sub 0x23 0x0053 02 10 01 80", pf_status,
     "{C} PF Status (0x53):....... {Y}10028001 Hex\n{R} VIMA SOV\n TS4 CFETF\n"
     "{M}--------------------------------------\n"},
    {"pf every bit", "sub 0x23 0x0053 FF FF FF FF", pf_status,
     "{C} PF Status (0x53):....... {Y}FFFFFFFF Hex\n"
     "{R} RSVD RSVD RSVD VIMA VIMR RSVD RSVD RSVD RSVD SOTF RSVD SOT SOCD SOCC SOV SUV\n"
     " TS4 TS3 TS2 TS1 RSVD DFW OPNC IFC PTC 2LVL AFEC AFER FUSE RSVD DFETF CFETF\n"
     "{M}--------------------------------------\n"},

    // Charging Status: bytes 2, 1, 0 on one line that always ends.
    {"charging 0", "sub 0x23 0x0055 00 00 00", charging_status,
     "{C} Charging Status (0x55):... {Y}000000 Hex\n{R}\n{M}--------------------------------------\n"},
    {"charging unnamed bits", "sub 0x23 0x0055 00 00 FA", charging_status,
     "{C} Charging Status (0x55):... {Y}FA0000 Hex\n{R}\n{M}--------------------------------------\n"},
    {"charging byte order", "sub 0x23 0x0055 01 00 05", charging_status,
     "{C} Charging Status (0x55):... {Y}050001 Hex\n{R} MCHG VCT UT\n{M}--------------------------------------\n"},
    {"charging every bit", "sub 0x23 0x0055 FF FF FF", charging_status,
     "{C} Charging Status (0x55):... {Y}FFFFFF Hex\n"
     "{R} MCHG VCT CCC CVR CCR SU IN HV MV LV PV OT HT STH RT STL LT UT\n"
     "{M}--------------------------------------\n"},
};

TEST_F(Bq30z55Pieces, RegisterFlagLines) {
  for (const RegisterCase& c : kRegisterCases) {
    SCOPED_TRACE(c.what);
    pack(std::string("gauge bq30z55\n") + c.answer);
    c.print(g_);
    EXPECT_EQ(shown(), c.expected);
  }
}

// Each register is one write of its sub-command to 0x00 and one block read
// of 0x23 into the block buffer; the count is the report value.
TEST_F(Bq30z55Pieces, RegisterReadsTheBlockBuffer) {
  pack("gauge bq30z55\nsub 0x23 0x0051 11 22 33 44 55");
  safety_status(g_);
  EXPECT_EQ(s_.report.value, 5);
  const uint8_t expected[5] = {0x11, 0x22, 0x33, 0x44, 0x55};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(s_.report.block[i], expected[i]) << i;
}

// ---- identification --------------------------------------------------------------------

// Firmware shows bytes 2 then 3; the other rows bytes 1 then 0.
TEST_F(Bq30z55Pieces, IdentificationByteOrder) {
  pack("gauge bq30z55\n"
       "sub 0x23 0x0001 01 02\n"
       "sub 0x23 0x0002 01 02 03 04\n"
       "sub 0x23 0x0003 05 06\n"
       "sub 0x23 0x0006 07 08");
  bq30z55::identification_rows(g_);
  EXPECT_EQ(shown(),
            "{Y} Device Type(0x0001) :....... {R}0201 Hex\n"
            "{C} Firmware Version(0x0002) :.. {W}0304 Hex\n"
            "{M} Hardware Version(0x0003) :.. {R}0605 Hex\n"
            "{W} Chemistry ID(0x0006) :...... {Y}0807 Hex\n");
}

// ---- a failed block read shows the previous block ---------------------------------------

// Packs without a plain 0x23 answer: a sub-command without an answer of
// its own is not acknowledged, and the block buffer keeps the bytes of the
// reads before it. The failing read's error lines stand before the label.
TEST_F(Bq30z55Pieces, FailedReadShowsThePreviousBlock) {
  struct Case {
    const char* what;
    const char* answers;
    void (*before[2])(Gauge&);  // registers read first (nullptr: none)
    void (*failing)(Gauge&);
    const char* from;  // where the failing register's row starts
    std::string expected;
  };
  const Case cases[] = {
      {"gauging after operation", "sub 0x23 0x0054 80 00 00 00", {operation_status, nullptr},
       gauging_status, "{C} Gauging",
       "{C} Gauging Status (0x0056):.... {Y}0080 Hex\n{R} NSFM\n{M}--------------------------------------\n"},
      // 01 02 03 04 shown as bytes 1, 0, 3, 2 and decoded with the PF names.
      {"pf after safety", "sub 0x23 0x0051 01 02 03 04", {safety_status, nullptr}, pf_status,
       "{C} PF",
       "{C} PF Status (0x53):....... {Y}02010403 Hex\n{R} RSVD SUV\n DFW DFETF CFETF\n"
       "{M}--------------------------------------\n"},
      // Manufacturing Status writes bytes 0 and 1 only; byte 2 is Safety's.
      {"charging after manufacturing and safety", "sub 0x23 0x0051 00 00 01 00\nsub 0x23 0x0057 80 40",
       {safety_status, manufacturing_status}, charging_status, "{C} Charging",
       "{C} Charging Status (0x55):... {Y}014080 Hex\n{R} VCT CVR PV\n{M}--------------------------------------\n"},
      // Every row fails; byte 3 is still 0 from the fresh block buffer.
      // The error lines after a red value carry no marker of their own.
      {"identification after charging", "sub 0x23 0x0055 01 02 03", {charging_status, nullptr},
       bq30z55::identification_rows, "{Y} Device Type",
       "{Y} Device Type(0x0001) :....... {R}0201 Hex\n" + kReadErrorText +
           "{C} Firmware Version(0x0002) :.. {W}0300 Hex\n" + kReadError +
           "{M} Hardware Version(0x0003) :.. {R}0201 Hex\n" + kReadErrorText +
           "{W} Chemistry ID(0x0006) :...... {Y}0201 Hex\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pack(c.answers);
    for (void (*f)(Gauge&) : c.before)
      if (f) f(g_);
    out_.clear();
    c.failing(g_);
    const std::string page = shown();
    EXPECT_EQ(page.rfind(kReadError, 0), 0u) << page;
    const size_t at = page.find(c.from);
    ASSERT_NE(at, std::string::npos) << page;
    EXPECT_EQ(page.substr(at), c.expected);
    EXPECT_EQ(s_.report.value, -1);
  }
}

// The seal-state block's own read of 0x0054 falls back in the same way:
// here on the Manufacturing Status bytes read before it (byte 1 AND 3).
TEST_F(Bq30z55Pieces, SealStateFallsBackOnThePreviousBlock) {
  struct Case {
    const char* answer;
    const char* line;
    int seal_state;
  };
  const Case cases[] = {
      {"sub 0x23 0x0057 00 03", "{R} Device........................ SEALED\n", 0},
      {"sub 0x23 0x0057 00 FE", "{G} Device...................... UNSEALED\n", 1},
      {"sub 0x23 0x0057 00 01", "{G} Device......... UNSEALED & FullAccess\n", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    pack(c.answer);
    manufacturing_status(g_);
    out_.clear();
    s_.report.seal_state = c.seal_state == 0 ? 2 : 0;  // so that the block has to write it
    seal_state_manufacturer_data(g_);
    EXPECT_EQ(shown(), kReadError + SEP + c.line + SEP);
    EXPECT_EQ(s_.report.seal_state, c.seal_state);
  }
}

// ---- Qmax section ----------------------------------------------------------------------

// The rows of the section up to the R_a flags, worked out from the values.
std::string qmax_rows(unsigned update_status, const int32_t (&qa)[4], unsigned pack) {
  char buf[64];
  std::string s = "{W} Update Status: ............ {Y}" + std::to_string(update_status) + "\n";
  const char* labels[4] = {" Qmax Cell-0:                ", " Qmax Cell-1: .............. ",
                           " Qmax Cell-2:                ", " Qmax Cell-3: .............. "};
  for (int i = 0; i < 4; ++i) {
    std::snprintf(buf, sizeof buf, "%04u", static_cast<unsigned>(qa[i]));
    s += std::string("{G}") + labels[i] + "{W}" + buf + " mah\n";
  }
  std::snprintf(buf, sizeof buf, "%04u", pack);
  return s + " Qmax Pack:                  {M}" + buf + " mah\n";
}

// ManufacturerData answer of sub-command 0x0073 with QA little-endian at
// bytes 10..17, and data-flash row 0x0116 with QB big-endian at bytes 3..10
// and the update status at byte 15.
std::string qa_answer(const int32_t (&qa)[4]) {
  std::string s = "sub 0x23 0x0073 00 00 00 00 00 00 00 00 00 00";
  char buf[16];
  for (int32_t v : qa) {
    std::snprintf(buf, sizeof buf, " %02X %02X", static_cast<unsigned>(v & 0xFF), static_cast<unsigned>(v >> 8));
    s += buf;
  }
  return s + " 00 00 00 00 00 00 00 00 00 00 00 00\n";
}

std::string qb_answer(const int32_t (&qb)[4], unsigned update_status) {
  std::string s = "sub 0x2F 0x0116 00 00 00";
  char buf[16];
  for (int32_t v : qb) {
    std::snprintf(buf, sizeof buf, " %02X %02X", static_cast<unsigned>(v >> 8), static_cast<unsigned>(v & 0xFF));
    s += buf;
  }
  std::snprintf(buf, sizeof buf, " %02X", update_status);
  return s + " 00 00 00 00" + buf + " 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n";
}

struct QmaxCase {
  const char* what;
  std::string lines;  // on top of the built-in pack (QA = QB = 5180 5172 5191 5200,
                      // update status 14 in 0x0116 and 5 in 0x011C)
  int mismatches;
  unsigned update_status;
  int32_t qa[4];
  int32_t qb[4];
  unsigned pack;
};

TEST_F(Bq30z55Pieces, QmaxSelection) {
  const QmaxCase cases[] = {
      {"all equal: byte 15 of 0x0116", "", 0, 14, {5180, 5172, 5191, 5200}, {5180, 5172, 5191, 5200}, 5172},
      {"one QA differs: byte 0 of 0x011C", qa_answer({5180, 5172, 5191, 5201}), 1, 5,
       {5180, 5172, 5191, 5201}, {5180, 5172, 5191, 5200}, 5172},
      {"one QB differs", qb_answer({5179, 5172, 5191, 5200}, 14), 1, 5,
       {5180, 5172, 5191, 5200}, {5179, 5172, 5191, 5200}, 5172},
      {"pack is the smallest QA", qa_answer({320, 315, 330, 325}), 4, 5,
       {320, 315, 330, 325}, {5180, 5172, 5191, 5200}, 315},
      {"equal again, another update status", qa_answer({320, 315, 330, 325}) + qb_answer({320, 315, 330, 325}, 7),
       0, 7, {320, 315, 330, 325}, {320, 315, 330, 325}, 315},
      {"smallest last", qa_answer({400, 401, 402, 39}) + "sub 0x2F 0x011C 2A FF\n", 4, 42,
       {400, 401, 402, 39}, {5180, 5172, 5191, 5200}, 39},
  };
  for (const QmaxCase& c : cases) {
    SCOPED_TRACE(c.what);
    pack("gauge bq30z55\n" + c.lines);
    bq30z55::QmaxWork work;
    bq30z55::qmax_section(g_, work);
    EXPECT_EQ(work.mismatches, c.mismatches);
    EXPECT_EQ(work.update_status, c.update_status);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(work.Word2byte1[i], c.qa[i]) << i;
      EXPECT_EQ(work.Word2byte2[i], c.qb[i]) << i;
    }
    EXPECT_EQ(work.Word2byte1[4], 0);
    EXPECT_EQ(work.Word2byte2[4], 0);
    EXPECT_EQ(bq30z55::qmax_pack(work), static_cast<int32_t>(c.pack));
    const std::string page = shown();
    EXPECT_EQ(page.substr(0, page.find("{C} Cell-")), qmax_rows(c.update_status, c.qa, c.pack));
  }
}

// A failed read at the Qmax steps changes no work value: neither the stale
// block buffer nor the previous answer is copied, and a failed 0x011C read
// keeps the update status of 0x0116. The packs answer only what is listed.
TEST_F(Bq30z55Pieces, QmaxFailedReads) {
  const QmaxCase cases[] = {
      {"0x0073 fails", qb_answer({320, 315, 330, 325}, 7) + "sub 0x2F 0x011C 09\n", 4, 9,
       {0, 0, 0, 0}, {320, 315, 330, 325}, 0},
      {"0x0116 fails", qa_answer({320, 315, 330, 325}) + "sub 0x2F 0x011C 09\n", 4, 9,
       {320, 315, 330, 325}, {0, 0, 0, 0}, 315},
      {"0x011C fails", qa_answer({320, 315, 330, 325}) + qb_answer({320, 315, 330, 999}, 7), 1, 7,
       {320, 315, 330, 325}, {320, 315, 330, 999}, 315},
  };
  for (const QmaxCase& c : cases) {
    SCOPED_TRACE(c.what);
    pack(c.lines);
    for (uint8_t& b : s_.report.block) b = 0xEE;
    bq30z55::QmaxWork work;
    bq30z55::qmax_section(g_, work);
    EXPECT_EQ(work.mismatches, c.mismatches);
    EXPECT_EQ(work.update_status, c.update_status);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(work.Word2byte1[i], c.qa[i]) << i;
      EXPECT_EQ(work.Word2byte2[i], c.qb[i]) << i;
    }
    const std::string page = shown();
    // These packs have no R_a answers: the rows end at the pack line.
    const size_t rows = page.find("{W} Update Status");
    const size_t pack_line = page.find(" Qmax Pack");
    ASSERT_NE(rows, std::string::npos) << page;
    ASSERT_NE(pack_line, std::string::npos) << page;
    const size_t end = page.find('\n', pack_line) + 1;
    EXPECT_EQ(page.substr(rows, end - rows), qmax_rows(c.update_status, c.qa, c.pack));
  }
}

// Answers of any count stay inside the work buffers: 30 bytes of the 0x0073
// answer go to buffComm and 32 of the 0x0116 answer to buffBlock, whatever
// the count; the rest of the 99 bytes stays 0.
TEST_F(Bq30z55Pieces, QmaxAnswersOfAnyCount) {
  std::string counting;
  char buf[8];
  for (int i = 0; i < 255; ++i) {
    std::snprintf(buf, sizeof buf, " %02X", i);
    counting += buf;
  }
  std::string all_c3;
  for (int i = 0; i < 255; ++i) all_c3 += " C3";
  pack("gauge bq30z55\nsub 0x23 0x0073" + counting + "\nsub 0x2F 0x0116" + counting + "\nsub 0x2F 0x011C" + all_c3 +
       "\nsub 0x2F 0x0128" + all_c3);
  bq30z55::QmaxWork work;
  bq30z55::qmax_section(g_, work);
  for (size_t i = 0; i < bq30z55::kQmaxBufSize; ++i) {
    EXPECT_EQ(work.buffComm[i], i < 30 ? i : 0u) << i;
    EXPECT_EQ(work.buffBlock[i], i < 32 ? i : 0u) << i;
  }
  // QA little-endian at 10 + 2i, QB big-endian at 3 + 2i.
  const int32_t qa[4] = {10 + 256 * 11, 12 + 256 * 13, 14 + 256 * 15, 16 + 256 * 17};
  const int32_t qb[4] = {256 * 3 + 4, 256 * 5 + 6, 256 * 7 + 8, 256 * 9 + 10};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(work.Word2byte1[i], qa[i]) << i;
    EXPECT_EQ(work.Word2byte2[i], qb[i]) << i;
  }
  EXPECT_EQ(work.update_status, 0xC3);
  EXPECT_NE(shown().find("{C} Cell-{Y}0{C} R_a flag:            {Y}C3C3\n"), std::string::npos) << shown();

  // Count 0 leaves the block buffer as it was; the copies take its bytes.
  pack("gauge bq30z55\nsub 0x23 0x0073 \"\"\nsub 0x2F 0x0116 \"\"");
  for (size_t i = 0; i < sizeof s_.report.block; ++i) s_.report.block[i] = static_cast<uint8_t>(i);
  bq30z55::qmax_section(g_, work);
  EXPECT_EQ(work.Word2byte1[0], 10 + 256 * 11);
  EXPECT_EQ(work.Word2byte2[0], 256 * 3 + 4);
  EXPECT_EQ(work.update_status, 5);  // differences: byte 0 of the model's 0x011C
}

// R_a flags: sub-commands 0x0100 + (0x500 + 64 c) / 32, bytes 0 then 1;
// a failed read shows the bytes of the row before.
TEST_F(Bq30z55Pieces, RaFlagRows) {
  const uint16_t subs[4] = {0x0128, 0x012A, 0x012C, 0x012E};
  for (int c = 0; c < 4; ++c) EXPECT_EQ(ra_table_sub(0x500, c), subs[c]) << c;
  pack("gauge bq30z55\nnack 0x2F\nsub 0x2F 0x0128 12 34\nsub 0x2F 0x012A 56 78\nsub 0x2F 0x012E DE F0");
  bq30z55::QmaxWork work;
  bq30z55::qmax_section(g_, work);
  const std::string page = shown();
  EXPECT_EQ(page.substr(page.find("{C} Cell-")),
            "{C} Cell-{Y}0{C} R_a flag:            {Y}1234\n"
            "{C} Cell-{Y}1{C} R_a flag:            {Y}5678\n" +
                kReadError +
                "{C} Cell-{Y}2{C} R_a flag:            {Y}5678\n"
                "{C} Cell-{Y}3{C} R_a flag:            {Y}DEF0\n" +
                SEP);
}

// ---- seal state and the Qmax section -------------------------------------------------------

// Unsealed and full access show the Qmax section; sealed does not. A test
// value of 0 matches nothing and the seal state of the report before
// holds (here: the first run in full access, the second in the same
// session).
TEST(Bq30z55Report, SealStateDecidesTheQmaxSection) {
  Session s_;
  Gauge g_{s_.bus, s_.report};
  const std::string after_max_error = "{C} Max Error:                  {W}1 %\n" + SEP;
  const std::string unsealed = report_page(run_item2_with("sub 0x23 0x0054 07 02 00 00"));
  EXPECT_NE(unsealed.find(SEP + "{G} Device...................... UNSEALED\n" + SEP), std::string::npos) << unsealed;
  EXPECT_NE(unsealed.find(after_max_error + "{W} Update Status"), std::string::npos) << unsealed;

  const std::string sealed = report_page(run_item2(kSealedPack));
  EXPECT_NE(sealed.find(after_max_error + "{Y} Device Type"), std::string::npos) << sealed;

  // No match in a fresh run: the start value, sealed.
  const std::string none = report_page(run_item2_with("sub 0x23 0x0054 07 00 00 00"));
  EXPECT_NE(none.find("{R} CHG DSG PRES\n" + SEP + D38 + "\n{C} Gauging"), std::string::npos) << none;
  EXPECT_NE(none.find(after_max_error + "{Y} Device Type"), std::string::npos) << none;

  // No match after a full-access run in the same session: still full access.
  const std::string full = test::write_scenario("gauge bq30z55\n");
  const std::string unmatched = test::write_scenario("gauge bq30z55\nsub 0x23 0x0054 07 00 00 00\n");
  std::string out;
  ASSERT_TRUE(test::inproc_start(s_, full.c_str(), &out));
  bq30z55_report(g_);
  EXPECT_EQ(s_.report.seal_state, 2);
  test::inproc_stop();
  const int kept = s_.report.seal_state;
  ASSERT_TRUE(test::inproc_start(s_, unmatched.c_str(), &out));
  s_.report.seal_state = kept;  // starting a session resets the program state
  out.clear();
  bq30z55_report(g_);
  test::inproc_stop();
  EXPECT_EQ(s_.report.seal_state, 2);
  EXPECT_NE(test::styled(out).find(after_max_error + "{W} Update Status"), std::string::npos);
  std::remove(full.c_str());
  std::remove(unmatched.c_str());
}

// ---- pacing ------------------------------------------------------------------------------

using test::paced_accesses;

// A sub-command written to 0x00 (1 ms), then its answer read as a block
// from `command` (1 and 3 ms), then the report's own sleep, if any.
std::string sub_read(const std::string& sub, const std::string& command = "23", const std::string& sleep = "") {
  return " W00=" + sub + " 1 b" + command + " 1 3" + (sleep.empty() ? "" : " " + sleep);
}

// Read word: the primitive's 1 ms; the report adds no sleep to any word
// read. Read block: 1 and 3 ms in the primitive, then 3 ms for a name.
const std::string kPresence = "w00 1 1 w0D 1 1";
const std::string kFirstPart =
    " w0D 1 w03 1"                                                // gate, capacity mode
    " w18 1 w10 1 w17 1 w1B 1 w19 1 b20 1 3 3 b21 1 3 3 w1C 1"    // DesignCapacity .. SerialNumber
    " w15 1 w14 1 b22 1 3 3 w08 1 w09 1 w0A 1 w0D 1 w0E 1 w0F 1"  // ChargingVoltage .. RemainingCapacity
    " w09 1 w3F 1 w3E 1 w3D 1 w3C 1"                              // cells, source 1
    " w1A 1 w16 1" +                                              // Specification Info, Battery Status
    sub_read("0054") + sub_read("0054", "23", "5") +              // Operation Status, seal-state block
    sub_read("0056") + sub_read("0057") + sub_read("0051") + sub_read("0053") + sub_read("0055") +
    " w0C 1";  // Max Error
const std::string kQmaxStart = sub_read("0073", "23", "5") + sub_read("0116", "2F", "5");
const std::string kRaFlags =
    sub_read("0128", "2F", "20") + sub_read("012A", "2F", "20") + sub_read("012C", "2F", "20") + sub_read("012E", "2F", "20");
const std::string kLastPart = sub_read("0001") + sub_read("0002") + sub_read("0003") + sub_read("0006") +
                              " w18 1 w10 1";  // capacity-wear row

TEST(Bq30z55Report, PacingFullAccess) {
  RunResult r = run_item2("bq30z55");
  EXPECT_EQ(paced_accesses(r.trace), kPresence + kFirstPart + kQmaxStart + kRaFlags + kLastPart);
}

TEST(Bq30z55Report, PacingQmaxDiffer) {
  RunResult r = run_item2(kQmaxDifferPack);
  EXPECT_EQ(paced_accesses(r.trace),
            kPresence + kFirstPart + kQmaxStart + sub_read("011C", "2F", "5") + kRaFlags + kLastPart);
}

TEST(Bq30z55Report, PacingSealed) {
  RunResult r = run_item2(kSealedPack);
  EXPECT_EQ(paced_accesses(r.trace), kPresence + kFirstPart + kLastPart);
}

TEST(Bq30z55Report, PacingBootRom) {
  RunResult r = run_item2_with("word 0x0D 101");
  EXPECT_EQ(paced_accesses(r.trace), kPresence + " w0D 1");
}

}  // namespace
}  // namespace zl

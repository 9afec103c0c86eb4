// The bq40z50 report (menu item 3) run end to end against simulated packs:
// the whole page of the built-in pack (full access) and of a sealed one,
// the three Qmax layouts, the boot-ROM end, the seal state that decides the
// Qmax section, the status-word rows with their engine colour and failed
// reads, and the bus traffic of the report
// with its ManufacturerBlockAccess exchanges read from the trace.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "reports/report.h"
#include "reports/reports.h"
#include "tests/support/inproc.h"
#include "tests/support/run.h"

namespace zl {
namespace {

using test::RunResult;

const std::string kScenarios = ZELLORA_SOURCE_DIR "/tests/scenarios/";
const std::string kSealedPack = kScenarios + "bq40z50_sealed.scn";

const std::string D39(39, '-');
const std::string SEP = "{M}" + D39 + "\n";


RunResult run_item3(const std::string& sim) { return test::run_zellora(sim, "3\n0\n"); }

// The built-in pack with the given scenario lines on top.
RunResult run_item3_with(const std::string& lines) {
  return run_item3(test::write_scenario("gauge bq40z50\n" + lines + "\n"));
}

std::string report_page(const RunResult& r) { return test::last_screen(r); }

using test::between;

std::string header() {
  return "{C} Force Read = 1\n" + SEP + "{G}         Zellora bq40z50\n{W}          READ  Battery Info\n" + SEP;
}

// What the read engine prints for a read the gauge does not acknowledge:
// the read response times out.
const std::string kReadError = "{R} Get Read Response error: 0x12\n HID_SMBUS_READ_TIMED_OUT\n";

const std::string kBootRomMessage =
    "{R}        Device in BOOT-rom mod.\n{W}   Please FIRST EXIT BOOT-rom mod !!!\n{C}" + D39 + "\n";

// ---- whole pages ----------------------------------------------------------------------

// The built-in model (sim/models.cpp): 4S1P, full access, light discharge.
// Date 0x5365: year 41 + 1980, month 11, day 5. Temperature 3001: 300.1 K
// - 273.15 = 26.95 C. Cells 4121 + 4118 + 4124 + 4119 = 16482 against
// 16480 mV: the first source. OperationStatus data 07 01 00 00: SEC0 and
// PRES DSG CHG; byte 1 AND 3 = 1 is full access, so the Qmax section shows.
// Device type 0x4500 takes the last Qmax layout: sub-command 0x0118, cells
// at 6..13 (0x0D5D, 0x0D51, 0x0D59, 0x0D56), pack at 14 (0x0D51), update
// status at 18 (0x0E); R_a from 0x0108 in steps of 2. Firmware data
// 45 00 01 09: bytes 2 and 3 show 0109. Wear (3560 - 3412) x 100 / 3560 = 4.
TEST(Bq40z50Report, FullAccessPage) {
  RunResult r = run_item3("bq40z50");
  ASSERT_EQ(r.exit_code, 0);
  const std::string expected =
      header() +
      "{Y} Design Capacity:            {W}3560 mAh\n"
      "{C} Full Charge Capacity:...... {Y}3412 mAh\n"
      "{M} Cycle Count:                {G}42\n"
      "{C} Manufacture Date:..... {Y}5365 {C}2021.11.05\n"
      "{Y} Design Voltage:             {W}15400 mV\n"
      "{R} Manufacturer Name:......... LGC\n"
      "{G} Device Name:                PK4S1P-35\n"
      "{M} Serial Number:............. 1F3C Hex\n"
      "{Y} Charging Voltage:           17400 mV\n"
      "{W} Charging Current:.......... 2000 mA\n"
      "{C} Device Chemistry:           {R}LION\n"
      "{G} Temperature:............... 26,95 C\n"
      "{Y} Voltage:                    16480 mV\n"
      "{W} Current:................... -410 mA\n"
      "{C} RelativeSOC                 93 %\n"
      "{G} AbsoluteSOC................ 89 %\n"
      "{Y} Remaining Capacity:         {M}3173 mAh\n"
      "{W} Word 3C  {C}VCELL 4:........... {W}4119 mV\n"
      " Word 3D  {C}VCELL 3:            {W}4124 mV\n"
      " Word 3E  {C}VCELL 2:........... {W}4118 mV\n"
      " Word 3F  {C}VCELL 1:            {W}4121 mV\n"
      "{Y} Specification Info:........ {G}0031 Hex\n" +
      SEP +
      "{C} BatteryStatus (0x16):...... {Y}00C0 Hex\n{R} INIT DSG\n" + SEP +
      "{C} BatteryMode (0x03):........ {Y}6001 Hex\n{R} ChgM AM ICC\n" + SEP +
      "{C} OperationStatus (0x54):.. {Y}00000107 Hex\n{R} SEC0 CHG  DSG  PRES \n" +
      SEP + "{G} Device.......... UNSEALED & FullAccess\n" + SEP +
      "{C} GaugingStatus (0x0056):.... {Y}001840 Hex\n{R} QEN VOK DSG\n" + SEP +
      "{C} ManufacturingStatus (0x0057): {Y}0078 Hex\n{R} PF LF FET GAUGE\n" + SEP +
      "{C} SafetyStatus (0x51):..... {Y}00000000 Hex\n{W} No Flags                    OK\n" + SEP +
      "{C} PFStatus (0x53):......... {Y}00000000 Hex\n{W} No Flags                    OK\n" + SEP +
      "{C} ChargingStatus (0x55):..... {Y}000808 Hex\n{R} HV RT\n" + SEP +
      "{C} Max Error:                  {W}1 %\n" +
      SEP + D39 + "\n"  // two separators in a row before the Qmax section
      "{C} Update Status: ............ {Y}14\n"
      "{G} Qmax Cell-0:                {W}3421 mah\n"
      "{G} Qmax Cell-1: .............. {W}3409 mah\n"
      "{G} Qmax Cell-2:                {W}3417 mah\n"
      "{G} Qmax Cell-3: .............. {W}3414 mah\n"
      " Qmax Pack:                  {M}3409 mah\n"
      "{C} Cell-{Y}0{C} R_a flag:            {Y}0055\n"
      "{C} Cell-{Y}1{C} R_a flag:            {Y}0055\n"
      "{C} Cell-{Y}2{C} R_a flag:            {Y}0055\n"
      "{C} Cell-{Y}3{C} R_a flag:            {Y}0055\n" +
      SEP +
      "{Y} Device Type(0x0001) :...... {R}4500 Hex\n"
      "{C} Firmware Version(0x0002) :. {W}0109 Hex\n"
      "{M} Hardware Version(0x0003) :. {C}00A1 Hex\n"
      "{W} Chemistry ID(0x0006) :..... {Y}1210 Hex\n" +
      SEP +
      "{C} Delta-Capacity {W}(DesCap-FCC):    {Y}-4 %      \n" + SEP + "{R}";
  EXPECT_EQ(report_page(r), expected);
}

// tests/scenarios/bq40z50_sealed.scn: BatteryMode 0xE080 puts the three
// capacities in 10 mWh. OperationStatus data 05 03 00 10: CB in the upper
// half, SEC1 SEC0 and CHG PRES in the lower; byte 1 AND 3 = 3 is sealed, so
// Max Error is followed by one separator and the identification rows.
// SafetyStatus 00 00 20 00: an unnamed bit, an empty line and no "No Flags".
// Wear (5328 - 5010) x 100 / 5328 = 5 (5.97 truncated).
TEST(Bq40z50Report, SealedPage) {
  RunResult r = run_item3(kSealedPack);
  ASSERT_EQ(r.exit_code, 0);
  const std::string expected =
      header() +
      "{Y} Design Capacity:            {W}53280 mWh\n"
      "{C} Full Charge Capacity:...... {Y}50100 mWh\n"
      "{M} Cycle Count:                {G}42\n"
      "{C} Manufacture Date:..... {Y}5365 {C}2021.11.05\n"
      "{Y} Design Voltage:             {W}15400 mV\n"
      "{R} Manufacturer Name:......... LGC\n"
      "{G} Device Name:                PK4S1P-35\n"
      "{M} Serial Number:............. 1F3C Hex\n"
      "{Y} Charging Voltage:           17400 mV\n"
      "{W} Charging Current:.......... 2000 mA\n"
      "{C} Device Chemistry:           {R}LION\n"
      "{G} Temperature:............... 26,95 C\n"
      "{Y} Voltage:                    16480 mV\n"
      "{W} Current:................... 1520 mA\n"
      "{C} RelativeSOC                 49 %\n"
      "{G} AbsoluteSOC................ 46 %\n"
      "{Y} Remaining Capacity:         {M}26100 mWh\n"
      "{W} Word 3C  {C}VCELL 4:........... {W}4119 mV\n"
      " Word 3D  {C}VCELL 3:            {W}4124 mV\n"
      " Word 3E  {C}VCELL 2:........... {W}4118 mV\n"
      " Word 3F  {C}VCELL 1:            {W}4121 mV\n"
      "{Y} Specification Info:........ {G}0031 Hex\n" +
      SEP +
      "{C} BatteryStatus (0x16):...... {Y}0080 Hex\n{R} INIT\n" + SEP +
      "{C} BatteryMode (0x03):........ {Y}E080 Hex\n{R} CapM ChgM AM CF\n" + SEP +
      "{C} OperationStatus (0x54):.. {Y}10000305 Hex\n{R} CB\n SEC1 SEC0 CHG  PRES \n" +
      SEP + "{R} Device......................... SEALED\n" + SEP +
      "{C} GaugingStatus (0x0056):.... {Y}001080 Hex\n{R} QEN CF\n" + SEP +
      "{C} ManufacturingStatus (0x0057): {Y}0018 Hex\n{R} FET GAUGE\n" + SEP +
      "{C} SafetyStatus (0x51):..... {Y}00200000 Hex\n{R}\n" + SEP +
      "{C} PFStatus (0x53):......... {Y}00000000 Hex\n{W} No Flags                    OK\n" + SEP +
      "{C} ChargingStatus (0x55):..... {Y}000408 Hex\n{R} MV RT\n" + SEP +
      "{C} Max Error:                  {W}1 %\n" +
      SEP +
      "{Y} Device Type(0x0001) :...... {R}4500 Hex\n"
      "{C} Firmware Version(0x0002) :. {W}0109 Hex\n"
      "{M} Hardware Version(0x0003) :. {C}00A1 Hex\n"
      "{W} Chemistry ID(0x0006) :..... {Y}1210 Hex\n" +
      SEP +
      "{C} Delta-Capacity {W}(DesCap-FCC):    {Y}-5 %      \n" + SEP + "{R}";
  EXPECT_EQ(report_page(r), expected);
}

// ---- boot ROM -------------------------------------------------------------------------

// Header and message only; the report leaves cyan and the red is the pause's.
TEST(Bq40z50Report, BootRomEndsAfterTheMessage) {
  RunResult r = run_item3_with("word 0x0D 101");
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_EQ(report_page(r), header() + kBootRomMessage + "{R}");
}

// The gate passes 0..100; above 100 and a failed read are boot ROM, and
// the device mode says which.
TEST(Bq40z50Report, GateBoundariesAndDeviceMode) {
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
      {"nack 0x0D", 1},  // the gate's read fails: no presence check runs in-process
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    const std::string path = test::write_scenario(std::string("gauge bq40z50\n") + c.lines + "\n");
    std::string out;
    const bool started = test::inproc_start(s_, path.c_str(), &out);
    std::remove(path.c_str());
    ASSERT_TRUE(started);
    out.clear();
    s_.report.device_mode = 1 - c.device_mode;  // so that the gate has to write it
    bq40z50_report(g_);
    test::inproc_stop();
    EXPECT_EQ(s_.report.device_mode, c.device_mode);
    const std::string page = test::styled(out);
    const bool boot_rom = c.device_mode == 1;
    EXPECT_EQ(page.find("Device in BOOT-rom mod.") != std::string::npos, boot_rom);
    EXPECT_EQ(page.find("Delta-Capacity") != std::string::npos, !boot_rom);
    if (std::string(c.lines) == "nack 0x0D") {
      // The error lines and the message's first line are both red: no marker between.
      EXPECT_EQ(page, header() + kReadError + kBootRomMessage.substr(3));
    } else if (boot_rom) {
      EXPECT_EQ(page, header() + kBootRomMessage);
    }
  }
}

// ---- Qmax section ---------------------------------------------------------------------

// The sub-commands written to 0x44, in order.
std::vector<std::string> block_access_subs(const std::string& trace) {
  std::vector<std::string> subs;
  for (const std::string& ev : test::trace_events(trace, "HidSmbus_WriteRequest")) {
    size_t data = ev.find("data=44 02 ");
    if (data == std::string::npos) continue;
    data += 11;  // low byte, space, high byte
    subs.push_back(ev.substr(data + 3, 2) + ev.substr(data, 2));
  }
  return subs;
}

// tests/scenarios/bq40z50_qmax_*.scn on the unsealed built-in pack: both
// Qmax answers count up byte by byte (0x011A from 0x00, 0x0118 from 0x10),
// and each R_a answer carries its own sub-command as the flag word.
struct QmaxCase {
  const char* scenario;
  const char* device_type;
  std::vector<std::string> subs;  // device type, Qmax, R_a of cells 0..3
  const char* section;
};

const QmaxCase kQmaxCases[] = {
    // 0x011A: cells at 0, 2, 4, 6 (0x0100, 0x0302, 0x0504, 0x0706), pack at
    // 8 (0x0908), update status at 13 (0x0D); R_a base 320: 0x010A + 2c.
    {"bq40z50_qmax_9d80.scn", "9D80",
     {"0001", "011A", "010A", "010C", "010E", "0110"},
     "{C} Update Status: ............ {Y}13\n"
     "{G} Qmax Cell-0:                {W}0256 mah\n"
     "{G} Qmax Cell-1: .............. {W}0770 mah\n"
     "{G} Qmax Cell-2:                {W}1284 mah\n"
     "{G} Qmax Cell-3: .............. {W}1798 mah\n"
     " Qmax Pack:                  {M}2312 mah\n"
     "{C} Cell-{Y}0{C} R_a flag:            {Y}010A\n"
     "{C} Cell-{Y}1{C} R_a flag:            {Y}010C\n"
     "{C} Cell-{Y}2{C} R_a flag:            {Y}010E\n"
     "{C} Cell-{Y}3{C} R_a flag:            {Y}0110\n"},
    // 0x0118: cells at 4, 6, 8, 10 (0x1514, 0x1716, 0x1918, 0x1B1A), pack at
    // 12 (0x1D1C), update status at 16 (0x20); R_a base 256: 0x0108 + 2c.
    {"bq40z50_qmax_4695.scn", "4695",
     {"0001", "0118", "0108", "010A", "010C", "010E"},
     "{C} Update Status: ............ {Y}32\n"
     "{G} Qmax Cell-0:                {W}5396 mah\n"
     "{G} Qmax Cell-1: .............. {W}5910 mah\n"
     "{G} Qmax Cell-2:                {W}6424 mah\n"
     "{G} Qmax Cell-3: .............. {W}6938 mah\n"
     " Qmax Pack:                  {M}7452 mah\n"
     "{C} Cell-{Y}0{C} R_a flag:            {Y}0108\n"
     "{C} Cell-{Y}1{C} R_a flag:            {Y}010A\n"
     "{C} Cell-{Y}2{C} R_a flag:            {Y}010C\n"
     "{C} Cell-{Y}3{C} R_a flag:            {Y}010E\n"},
    // Any other type (0x9D81, one above 0x9D80): 0x0118, cells at 6, 8, 10,
    // 12, pack at 14 (0x1F1E), update status at 18 (0x22).
    {"bq40z50_qmax_other.scn", "9D81",
     {"0001", "0118", "0108", "010A", "010C", "010E"},
     "{C} Update Status: ............ {Y}34\n"
     "{G} Qmax Cell-0:                {W}5910 mah\n"
     "{G} Qmax Cell-1: .............. {W}6424 mah\n"
     "{G} Qmax Cell-2:                {W}6938 mah\n"
     "{G} Qmax Cell-3: .............. {W}7452 mah\n"
     " Qmax Pack:                  {M}7966 mah\n"
     "{C} Cell-{Y}0{C} R_a flag:            {Y}0108\n"
     "{C} Cell-{Y}1{C} R_a flag:            {Y}010A\n"
     "{C} Cell-{Y}2{C} R_a flag:            {Y}010C\n"
     "{C} Cell-{Y}3{C} R_a flag:            {Y}010E\n"},
};

TEST(Bq40z50Report, QmaxLayouts) {
  for (const QmaxCase& c : kQmaxCases) {
    SCOPED_TRACE(c.scenario);
    RunResult r = run_item3(kScenarios + c.scenario);
    ASSERT_EQ(r.exit_code, 0);
    const std::string page = report_page(r);
    // From the two separators after Max Error to the identification rows.
    EXPECT_EQ(between(page, "{C} Max Error:", "{Y} Device Type"),
              "{C} Max Error:                  {W}1 %\n" + SEP + D39 + "\n" + c.section + SEP);
    EXPECT_NE(page.find(std::string("{Y} Device Type(0x0001) :...... {R}") + c.device_type + " Hex\n"),
              std::string::npos);
    // The Qmax section's exchanges: after the seven of the status blocks,
    // before the four of the identification rows.
    const std::vector<std::string> subs = block_access_subs(r.trace);
    ASSERT_EQ(subs.size(), 17u);
    EXPECT_EQ(std::vector<std::string>(subs.begin() + 7, subs.begin() + 13), c.subs);
  }
}

// The seal-state block stands right after the OperationStatus flag row,
// and its byte 1 AND 3 decides the Qmax section. A pattern that matches
// nothing prints only the two separators and keeps the seal state's start
// value 0, so the page goes on as sealed.
TEST(Bq40z50Report, SealStateDecidesTheQmaxSection) {
  struct Case {
    std::string operation_status;  // data bytes 0..3
    std::string section;           // value, flag row, the framed seal state
    bool qmax;
  };
  const std::string label = "{C} OperationStatus (0x54):.. {Y}";
  const Case cases[] = {
      {"00 03 00 00", "00000300 Hex\n{R} SEC1 SEC0\n" + SEP + "{R} Device......................... SEALED\n" + SEP,
       false},
      {"00 02 00 00", "00000200 Hex\n{R} SEC1\n" + SEP + "{G} Device....................... UNSEALED\n" + SEP, true},
      {"00 01 00 00", "00000100 Hex\n{R} SEC0\n" + SEP + "{G} Device.......... UNSEALED & FullAccess\n" + SEP,
       true},
      {"00 00 00 00", "00000000 Hex\n" + SEP + D39 + "\n", false},
      // only bits 0 and 1 of byte 1 count
      {"00 FE 00 00",
       "0000FE00 Hex\n{R} Sleep XCHG XDSG PF SS SDV SEC1\n" + SEP + "{G} Device....................... UNSEALED\n" + SEP,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation_status);
    const std::string page = report_page(run_item3_with("sub 0x44 0x0054 " + c.operation_status));
    EXPECT_EQ(between(page, label, "{C} GaugingStatus"), label + c.section);

    const std::string after_max_error = between(page, "{C} Max Error:", "{Y} Device Type");
    const std::string one_separator = "{C} Max Error:                  {W}1 %\n" + SEP;
    if (c.qmax) {
      const std::string two_separators = one_separator + D39 + "\n{C} Update Status";
      EXPECT_EQ(after_max_error.substr(0, two_separators.size()), two_separators);
    } else {
      EXPECT_EQ(after_max_error, one_separator);
    }
  }
}

// ---- single rows through whole runs ---------------------------------------------------

// The BatteryStatus value is printed in the colour its read leaves,
// although yellow is set before the read: yellow with Force Read on, cyan
// with it off (item 6 first). BatteryMode sets yellow after its read.
TEST(Bq40z50Report, BatteryStatusShowsTheEngineColour) {
  const std::string on = report_page(run_item3("bq40z50"));
  const std::string off = report_page(test::run_zellora("bq40z50", "6\n3\n0\n"));
  ASSERT_NE(off.find("{C} Force Read = 0\n"), std::string::npos) << off;
  EXPECT_EQ(between(on, "{C} BatteryStatus", SEP), "{C} BatteryStatus (0x16):...... {Y}00C0 Hex\n{R} INIT DSG\n");
  EXPECT_EQ(between(off, "{C} BatteryStatus", SEP), "{C} BatteryStatus (0x16):...... 00C0 Hex\n{R} INIT DSG\n");
  EXPECT_EQ(between(off, "{C} BatteryMode", SEP), "{C} BatteryMode (0x03):........ {Y}6001 Hex\n{R} ChgM AM ICC\n");
}

// Flag rows of the two words: every name, highest mask first; a value with
// no named bit set leaves an empty line.
TEST(Bq40z50Report, BatteryStatusAndModeFlagRows) {
  struct Case {
    const char* lines;
    const char* from;
    const char* expected;
  };
  const Case cases[] = {
      {"word 0x16 0x0000", "{C} BatteryStatus", "{C} BatteryStatus (0x16):...... {Y}0000 Hex\n{R}\n"},
      {"word 0x16 0x2400", "{C} BatteryStatus", "{C} BatteryStatus (0x16):...... {Y}2400 Hex\n{R}\n"},
      {"word 0x16 0xFFFF", "{C} BatteryStatus",
       "{C} BatteryStatus (0x16):...... {Y}FFFF Hex\n"
       "{R} OCA TCA OTA TDA RCA RTA INIT DSG FC FD EC3 EC2 EC1 EC0\n"},
      {"word 0x03 0x1C7C", "{C} BatteryMode", "{C} BatteryMode (0x03):........ {Y}1C7C Hex\n{R}\n"},
      {"word 0x03 0x7FFF", "{C} BatteryMode",
       "{C} BatteryMode (0x03):........ {Y}7FFF Hex\n{R} ChgM AM PB CC CF PBS ICC\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    EXPECT_EQ(between(report_page(run_item3_with(c.lines)), c.from, SEP), c.expected);
  }
}

// A failed BatteryStatus read shows -1 as FFFFFFFF in white (the colour a
// failure leaves) and every name; a failed BatteryMode read sets capacity
// mode in step 3, so the capacities show in 10 mWh.
TEST(Bq40z50Report, FailedStatusWordReads) {
  const std::string status = report_page(run_item3_with("nack 0x16"));
  EXPECT_EQ(between(status, "{C} BatteryStatus", SEP),
            "{C} BatteryStatus (0x16):...... " + kReadError +
                "{W}FFFFFFFF Hex\n{R} OCA TCA OTA TDA RCA RTA INIT DSG FC FD EC3 EC2 EC1 EC0\n");

  const std::string mode = report_page(run_item3_with("nack 0x03"));
  EXPECT_NE(mode.find(header() + kReadError + "{Y} Design Capacity:            {W}35600 mWh\n"), std::string::npos)
      << mode;
  EXPECT_NE(mode.find("{C} Full Charge Capacity:...... {Y}34120 mWh\n"), std::string::npos);
  EXPECT_NE(mode.find("{Y} Remaining Capacity:         {M}31730 mWh\n"), std::string::npos);
  // BatteryMode reads before its label: the error lines stand in front of it.
  EXPECT_NE(mode.find(SEP + kReadError +
                      "{C} BatteryMode (0x03):........ {Y}FFFFFFFF Hex\n{R} CapM ChgM AM PB CC CF PBS ICC\n" + SEP),
            std::string::npos)
      << mode;
}

// A name block with count 0 prints its label and the line break only.
TEST(Bq40z50Report, EmptyNameBlocks) {
  const std::string page = report_page(run_item3_with("block 0x20 \"\"\nblock 0x21 \"\"\nblock 0x22 \"\""));
  EXPECT_NE(page.find("{R} Manufacturer Name:......... \n"
                      "{G} Device Name:                \n"
                      "{M} Serial Number:............. 1F3C Hex\n"),
            std::string::npos)
      << page;
  EXPECT_NE(page.find("{C} Device Chemistry:           {R}\n{G} Temperature:"), std::string::npos) << page;
}

// A gauge that answers no read of 0x44: every exchange prints the read
// engine's error lines before its label, and the rows show what the block
// buffer held before (zeros in a fresh program). The seal-state block then
// matches nothing: its two separators alone, the seal state stays at its
// start value 0 and the Qmax section is left out.
TEST(Bq40z50Report, NoAnswerFromManufacturerBlockAccess) {
  const std::string page = report_page(run_item3_with("nack 0x44"));
  const std::string expected =
      "{C} BatteryMode (0x03):........ {Y}6001 Hex\n{R} ChgM AM ICC\n" + SEP + kReadError +
      "{C} OperationStatus (0x54):.. {Y}00000000 Hex\n" + kReadError + "{M}" + D39 + "\n" + D39 + "\n" +
      kReadError + "{C} GaugingStatus (0x0056):.... {Y}000000 Hex\n" + SEP + kReadError +
      "{C} ManufacturingStatus (0x0057): {Y}0000 Hex\n" + SEP + kReadError +
      "{C} SafetyStatus (0x51):..... {Y}00000000 Hex\n{W} No Flags                    OK\n" + SEP + kReadError +
      "{C} PFStatus (0x53):......... {Y}00000000 Hex\n{W} No Flags                    OK\n" + SEP + kReadError +
      "{C} ChargingStatus (0x55):..... {Y}000000 Hex\n" + SEP +
      "{C} Max Error:                  {W}1 %\n" + SEP + kReadError +
      // the value is red like the error lines that follow it: no marker between
      "{Y} Device Type(0x0001) :...... {R}0000 Hex\n"
      " Get Read Response error: 0x12\n HID_SMBUS_READ_TIMED_OUT\n"
      "{C} Firmware Version(0x0002) :. {W}0000 Hex\n" +
      kReadError + "{M} Hardware Version(0x0003) :. {C}0000 Hex\n" + kReadError +
      "{W} Chemistry ID(0x0006) :..... {Y}0000 Hex\n" + SEP +
      "{C} Delta-Capacity {W}(DesCap-FCC):    {Y}-4 %      \n" + SEP + "{R}";
  const size_t at = page.find("{C} BatteryMode");
  ASSERT_NE(at, std::string::npos) << page;
  EXPECT_EQ(page.substr(at), expected);
}

// The seal state is program-wide: a bq40z50 seal-state block that
// recognises nothing keeps what an earlier report of the session set. Here
// the bq30z55 report (item 2) finds full access (ManufacturerData byte 1
// AND 3 = 1), then the bq40z50 report reads OperationStatus 0 and still
// shows the Qmax section after its two separators.
TEST(Bq40z50Report, SealStateFromAnEarlierReportDecidesTheQmaxSection) {
  const std::string scn = test::write_scenario(
      "gauge bq40z50\n"
      "sub 0x23 0x0054 00 01 00 00\n"
      "sub 0x44 0x0054 00 00 00 00\n");
  const std::string page = report_page(test::run_zellora(scn, "2\n3\n0\n"));
  std::remove(scn.c_str());
  ASSERT_NE(page.find(header()), std::string::npos) << page;  // the last page is the bq40z50 one
  EXPECT_EQ(between(page, "{C} OperationStatus", "{C} GaugingStatus"),
            "{C} OperationStatus (0x54):.. {Y}00000000 Hex\n" + SEP + D39 + "\n");
  EXPECT_EQ(between(page, "{C} Max Error:", "{G} Qmax Cell-0"),
            "{C} Max Error:                  {W}1 %\n" + SEP + D39 + "\n{C} Update Status: ............ {Y}14\n");
}

// ---- bus traffic and pacing -----------------------------------------------------------

using test::paced_accesses;

// One ManufacturerBlockAccess exchange: the block write and its own 5 ms,
// 5 ms more, the block read of the answer (1 and 3 ms), 5 ms.
std::string exchange(const std::string& sub) { return " W44=" + sub + " 5 5 b44 1 3 5"; }

// Read word: the primitive's 1 ms, then the report's own sleep, if any.
// Read block: 1 and 3 ms in the primitive, then the row's 3 ms.
const std::string kPresence = "w00 1 1 w0D 1 1";
const std::string kFirstPart =
    " w0D 1 w03 1"                                                 // gate, capacity mode
    " w18 1 w10 1 w17 1 w1B 1 w19 1 b20 1 3 3 b21 1 3 3 w1C 1"     // DesignCapacity .. SerialNumber
    " w15 1 w14 1 b22 1 3 3 w08 1 w09 1 w0A 1 w0D 1 w0E 1 w0F 1"   // ChargingVoltage .. RemainingCapacity
    " w09 1 w3F 1 w3E 1 w3D 1 w3C 1"                               // cells, source 1
    " w1A 1 w16 1 w03 1";                                          // SpecificationInfo, BatteryStatus, BatteryMode
const std::string kStatusBlocks = exchange("0054") + exchange("0054") + exchange("0056") + exchange("0057") +
                                  exchange("0051") + exchange("0053") + exchange("0055");
const std::string kMaxError = " w0C 1 1";
const std::string kLastPart = exchange("0001") + exchange("0002") + exchange("0003") + exchange("0006") +
                              " w18 1 w10 1";  // capacity-wear row

TEST(Bq40z50Report, PacingFullAccess) {
  RunResult r = run_item3("bq40z50");
  EXPECT_EQ(paced_accesses(r.trace),
            kPresence + kFirstPart + kStatusBlocks + kMaxError + exchange("0001") + exchange("0118") +
                exchange("0108") + exchange("010A") + exchange("010C") + exchange("010E") + kLastPart);
}

TEST(Bq40z50Report, PacingSealed) {
  RunResult r = run_item3(kSealedPack);
  EXPECT_EQ(paced_accesses(r.trace), kPresence + kFirstPart + kStatusBlocks + kMaxError + kLastPart);
}

TEST(Bq40z50Report, PacingBootRom) {
  RunResult r = run_item3_with("word 0x0D 101");
  EXPECT_EQ(paced_accesses(r.trace), kPresence + " w0D 1");
}

// 11 exchanges through 0x44 when sealed, 17 otherwise; each is a block
// write of the two sub-command bytes, 5 ms (the write's own) and 5 ms, the
// read of the answer from 0x44, then 5 ms, with no other bus traffic
// between the write and the read.
TEST(Bq40z50Report, BlockAccessExchanges) {
  struct Case {
    std::string sim;
    size_t exchanges;
  };
  for (const Case& c : {Case{kSealedPack, 11}, Case{"bq40z50", 17}, Case{kScenarios + "bq40z50_qmax_9d80.scn", 17}}) {
    SCOPED_TRACE(c.sim);
    RunResult r = run_item3(c.sim);
    const std::vector<std::string> writes = test::trace_events(r.trace, "HidSmbus_WriteRequest");
    size_t to_44 = 0;
    for (const std::string& w : writes) {
      EXPECT_NE(w.find("data=44 02 "), std::string::npos) << "the report writes only sub-commands to 0x44: " << w;
      if (w.find("data=44 02 ") != std::string::npos) ++to_44;
    }
    EXPECT_EQ(to_44, c.exchanges);

    // Every exchange in the condensed trace has the same shape.
    const std::string paced = paced_accesses(r.trace);
    size_t shaped = 0;
    for (size_t at = paced.find(" W44="); at != std::string::npos; at = paced.find(" W44=", at + 1)) {
      const std::string expected = exchange(paced.substr(at + 5, 4));
      EXPECT_EQ(paced.substr(at, expected.size()), expected) << "at " << at;
      ++shaped;
    }
    EXPECT_EQ(shaped, c.exchanges);
  }
}

// The trace's time stamps of the bus requests around each exchange: the
// answer's count is asked for 10 ms after the sub-command write, its data
// 1 ms later, and the next access comes 3 + 5 ms after that.
TEST(Bq40z50Report, BlockAccessTiming) {
  RunResult r = run_item3("bq40z50");
  struct Request {
    long at;
    std::string event;
  };
  std::vector<Request> requests;
  std::istringstream in(r.trace);
  std::string line;
  while (std::getline(in, line)) {
    size_t close = line.find("] ");
    if (close == std::string::npos) continue;
    std::string ev = line.substr(close + 2);
    if (ev.rfind("HidSmbus_WriteRequest", 0) == 0 || ev.rfind("HidSmbus_AddressReadRequest", 0) == 0)
      requests.push_back({std::stol(line.substr(1, close - 1)), ev});
  }
  int exchanges = 0;
  for (size_t i = 0; i < requests.size(); ++i) {
    if (requests[i].event.find("data=44 02 ") == std::string::npos) continue;
    ++exchanges;
    ASSERT_LT(i + 3, requests.size());
    const Request& count = requests[i + 1];
    const Request& data = requests[i + 2];
    const Request& next = requests[i + 3];
    EXPECT_NE(count.event.find("len=1 cmd=44"), std::string::npos) << count.event;
    EXPECT_EQ(count.at - requests[i].at, 10) << requests[i].event;
    EXPECT_NE(data.event.find("cmd=44"), std::string::npos) << data.event;
    EXPECT_EQ(data.at - count.at, 1) << data.event;
    EXPECT_EQ(next.at - data.at, 3 + 5) << next.event;
  }
  EXPECT_EQ(exchanges, 17);
}

}  // namespace
}  // namespace zl

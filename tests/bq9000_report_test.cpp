// The bq9000-family report (menu item 4) run end to end against simulated
// packs: the whole page in normal mode, the boot-ROM end, the probe's
// boundaries, the engine colour of the label-first rows, failed reads, the
// BatteryStatus error-code line and ManufacturerAccess decode as tables, and
// the bus accesses and sleeps read from the trace.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "tests/support/run.h"

namespace zl {
namespace {

using test::RunResult;

const std::string kBootRomPack = ZELLORA_SOURCE_DIR "/tests/scenarios/bq9000_bootrom.scn";

const std::string D38(38, '-');
const std::string D39(39, '-');
const std::string D40(40, '-');


std::string report_page(const RunResult& r) { return test::last_screen(r); }

RunResult run_item4(const std::string& sim) { return test::run_zellora(sim, "4\n0\n"); }

// The built-in pack with the given scenario lines on top.
RunResult run_item4_with(const std::string& lines) {
  return run_item4(test::write_scenario("gauge bq9000\n" + lines));
}

std::string hex4(unsigned v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04X", v);
  return buf;
}

// From `from` (included) to the next magenta separator (excluded).
std::string section(const std::string& page, const std::string& from) {
  size_t a = page.find(from);
  if (a == std::string::npos) return "<no " + from + ">";
  size_t b = page.find("{M}---", a);
  return page.substr(a, b == std::string::npos ? std::string::npos : b - a);
}

// The line holding `needle`, with any marker it starts with.
std::string line_with(const std::string& page, const std::string& needle) {
  size_t at = page.find(needle);
  if (at == std::string::npos) return "<no " + needle + ">";
  size_t a = page.rfind('\n', at);
  a = a == std::string::npos ? 0 : a + 1;
  return page.substr(a, page.find('\n', at) - a);
}

std::string header(const std::string& probe_line, const std::string& mode) {
  return probe_line + "{C} Force Read = 1\n{M}" + D40 + "\n{G}           Zellora bq9000\n\n" +
         "{W}     DEVICE starting in {Y}" + mode + "{M}" + D40 + "\n";
}

// ---- whole pages ------------------------------------------------------------------

// The built-in model (sim/models.cpp): 4S2P, worn, idle drain, Force Read on.
// Date 0x40B7: year 32 + 1980, month 5, day 23. Cells 3722 + 3725 + 3719 +
// 3726 = 14892 against 14890 mV: the first source. Wear (4800 - 4210) x 100
// / 4800 = 12. ManufacturerAccess 0xC000: all fields 0, both FET bits set.
TEST(Bq9000Report, NormalPage) {
  RunResult r = run_item4("bq9000");
  ASSERT_EQ(r.exit_code, 0);
  const std::string expected =
      header("{W} RW 0x0d = 0029\n", "Normal-mode\n") +
      "{Y} Design Capacity:            {W}4800 mAh\n"
      "{C} Full Charge Capacity:...... {Y}4210 mAh\n"
      "{M} Cycle Count:                {G}311\n"
      "{C} Manufacture Date:..... {Y}40b7 {C}2012.05.23\n"
      "{Y} Design Voltage:             {W}14800 mV\n"
      "{R} Manufacturer Name:......... SONY\n"
      "{G} Device Name:                PK4S2P-48\n"
      "{M} Serial Number:............. 0C2D Hex\n"
      "{Y} Charging Voltage:           16800 mV\n"
      "{W} Charging Current:.......... 2400 mA\n"
      "{C} Device Chemistry:           {R}LION\n"
      "{G} Temperature:............... 22,65 C\n"
      "{Y} Voltage:                    14890 mV\n"
      "{W} Current:................... -95 mA\n"
      "{C} RelativeSOC                 41 %\n"
      "{G} AbsoluteSOC................ 36 %\n"
      "{Y} Remaining Capacity:         {M}1726 mAh\n"
      "{W} Word 3C  {C}VCELL 4:........... {W}3726 mV\n"
      " Word 3D  {C}VCELL 3:            {W}3719 mV\n"
      " Word 3E  {C}VCELL 2:........... {W}3725 mV\n"
      " Word 3F  {C}VCELL 1:            {W}3722 mV\n"
      "{M}" + D38 + "\n"
      "{Y} Specification Info:........ 0021 Hex\n"
      "{M}" + D38 + "\n"
      "{C} Max Error:                  {W}4 %\n"
      "{M}" + D38 + "\n"
      "{C} BatteryStatus (0x16):...... {Y}00C0 Hex\n{R} INIT DSG\n{G} OK\n"
      "{M}" + D38 + "\n"
      "{C} BatteryMode (0x03):........ {Y}6000 Hex\n{R} ChgM AM\n"
      "{M}" + D38 + "\n"
      "{Y} Manufacturer Access (0x00): C000 Hex\n"
      "{G} Normal\n"
      "{C} Cell-Volt diff (Max-Min) < 300mV Full-CHG\n"
      "{W} FCC => 40% PRE-FCC Correction\n"
      "{Y} Normal\n"
      "{G} Normal\n"
      "{R} No CHG\n"
      "{Y} DSG FET ON\n"
      " CHG FET ON\n"
      "{M}" + D38 + "\n"
      "{C} Delta-Capacity {W}(DesCap-FCC):    {Y}-12 %      \n{M}" + D39 + "\n\n{R}";
  EXPECT_EQ(report_page(r), expected);
}

// Capacity mode from BatteryMode bit 0x8000: the three capacity rows in
// 10 mWh, the rest unchanged.
TEST(Bq9000Report, CapacityModeShowsMilliwattHours) {
  std::string page = report_page(run_item4_with("word 0x03 0xE000\n"));
  EXPECT_EQ(line_with(page, "Design Capacity"), "{Y} Design Capacity:            {W}48000 mWh");
  EXPECT_EQ(line_with(page, "Full Charge"), "{C} Full Charge Capacity:...... {Y}42100 mWh");
  EXPECT_EQ(line_with(page, "Remaining Capacity"), "{Y} Remaining Capacity:         {M}17260 mWh");
  EXPECT_EQ(section(page, "{C} BatteryMode"), "{C} BatteryMode (0x03):........ {Y}E000 Hex\n{R} CapM ChgM AM\n");
}

// The probe line stands first; the report ends after the mode block.
TEST(Bq9000Report, BootRomEndsAfterTheModeBlock) {
  RunResult r = run_item4(kBootRomPack);
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_EQ(report_page(r), header("{Y} BootRom = 0302\n", "BOOT-ROM mod\n") + "{R}");
}

// 0..100 is normal mode, anything above boot ROM; the value in four hex digits.
TEST(Bq9000Report, ProbeBoundaries) {
  struct Case {
    int soc;
    const char* probe_line;
    bool rows;
  };
  for (Case c : {Case{0, "{W} RW 0x0d = 0000\n", true}, Case{100, "{W} RW 0x0d = 0064\n", true},
                 Case{101, "{Y} BootRom = 0065\n", false}}) {
    std::string page = report_page(run_item4_with("word 0x0D " + std::to_string(c.soc) + "\n"));
    const std::string head = header(c.probe_line, c.rows ? "Normal-mode\n" : "BOOT-ROM mod\n");
    EXPECT_EQ(page.substr(0, head.size()), head) << c.soc;
    EXPECT_EQ(page.find("Delta-Capacity") != std::string::npos, c.rows) << c.soc;
  }
}

// A failed probe read counts as boot ROM and shows -1 as 32 bits. The
// presence checks of the menu pass and of the screen make four good reads
// first (0x00 and 0x0D each), so the fifth read response is the probe's.
TEST(Bq9000Report, FailedProbeReadIsBootRom) {
  std::string page = report_page(run_item4_with("fail HidSmbus_GetReadResponse 0x12 after 4 times 1\n"));
  EXPECT_EQ(page, header("{R} Get Read Response error: 0x12\n HID_SMBUS_READ_TIMED_OUT\n{Y} BootRom = FFFFFFFF\n",
                         "BOOT-ROM mod\n") +
                      "{R}");
}

// SpecificationInfo, BatteryStatus and ManufacturerAccess print their
// values in the colour the read leaves:
// yellow with Force Read on, cyan with it off (item 6 first).
TEST(Bq9000Report, LabelFirstRowsShowTheEngineColour) {
  std::string on = report_page(run_item4("bq9000"));
  std::string off = report_page(test::run_zellora("bq9000", "6\n4\n0\n"));
  EXPECT_EQ(line_with(on, "Specification Info"), "{Y} Specification Info:........ 0021 Hex");
  EXPECT_EQ(line_with(off, "Specification Info"), "{Y} Specification Info:........ {C}0021 Hex");
  EXPECT_EQ(line_with(on, "BatteryStatus"), "{C} BatteryStatus (0x16):...... {Y}00C0 Hex");
  EXPECT_EQ(line_with(off, "BatteryStatus"), "{C} BatteryStatus (0x16):...... 00C0 Hex");
  EXPECT_EQ(line_with(on, "Manufacturer Access"), "{Y} Manufacturer Access (0x00): C000 Hex");
  EXPECT_EQ(line_with(off, "Manufacturer Access"), "{Y} Manufacturer Access (0x00): {C}C000 Hex");
  // Rows whose value colour is set are the same either way.
  EXPECT_EQ(line_with(off, "Max Error"), "{C} Max Error:                  {W}4 %");
  EXPECT_NE(off.find("{C} Force Read = 0\n"), std::string::npos);
}

// ---- failed reads ------------------------------------------------------------------------

// A read the gauge does not acknowledge times out in the read response.
constexpr char kNack[] = " Get Read Response error: 0x12\n HID_SMBUS_READ_TIMED_OUT\n";

// A failed read leaves white in force, so the label-first rows show -1 in
// white through their formats; a name row shows nothing but its line end;
// BatteryStatus -1 sets every named bit, and its error code 15 has no text.
TEST(Bq9000Report, FailedReadsShowMinusOneThroughTheFormats) {
  std::string page = report_page(run_item4_with("nack 0x1A\nnack 0x16\nnack 0x20\nnack 0x1B\n"));
  const std::string err = std::string("{R}") + kNack;
  EXPECT_EQ(section(page, "{Y} Specification Info"), "{Y} Specification Info:........ " + err + "{W}ffffffff Hex\n");
  EXPECT_EQ(section(page, "{C} BatteryStatus"),
            "{C} BatteryStatus (0x16):...... " + err + "{W}FFFFFFFF Hex\n{R} OCA TCA OTA TDA RCA RTA INIT DSG FC FD\n\n");
  // The name row reads before its label; error lines, label and value all red.
  EXPECT_NE(page.find("{W}14800 mV\n" + err + " Manufacturer Name:......... \n{G} Device Name:"), std::string::npos)
      << page;
  // (-1 >> 9) + 1980, month 15, day 31.
  EXPECT_NE(page.find(err + "{C} Manufacture Date:..... {Y}ffffffff {C}1979.15.31\n"), std::string::npos) << page;
}

// ManufacturerAccess not answered: -1 in white, then every field at its
// highest value: 3 (no text, so the line end stays white), set, set, 15 (no
// text), 15, 3, set, set.
TEST(Bq9000Report, FailedManufacturerAccessRead) {
  std::string page = report_page(run_item4_with("nack 0x00\n"));
  EXPECT_EQ(section(page, "{Y} Manufacturer Access"),
            "{Y} Manufacturer Access (0x00): {R}" + std::string(kNack) +
                "{W}FFFFFFFF Hex\n\n{C} Cell-Volt diff (Max-Min) => 300mV Full-CHG\n{R} FCC < 40% PRE-FCC Correction\n\n"
                " SYSTEM fail(Err_CHKsumm,MEM,AFE,WhachDog,Slp)\n{G} Pulse CHG\n{Y} DSG FET ON\n CHG FET ON\n");
}

// ---- BatteryStatus: flag row and error-code line ------------------------------------------

struct StatusCase {
  unsigned word;
  const char* lines;  // flag row and error-code line, after the value line
};

class Bq9000BatteryStatus : public ::testing::TestWithParam<StatusCase> {};

TEST_P(Bq9000BatteryStatus, FlagRowAndErrorCode) {
  const StatusCase& c = GetParam();
  std::string page = report_page(run_item4_with("word 0x16 " + std::to_string(c.word) + "\n"));
  EXPECT_EQ(section(page, "{C} BatteryStatus"),
            "{C} BatteryStatus (0x16):...... {Y}" + hex4(c.word) + " Hex\n" + c.lines);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, Bq9000BatteryStatus,
    ::testing::Values(
        StatusCase{0x00C0, "{R} INIT DSG\n{G} OK\n"},
        // Code 2 has no text: an empty flag row and an empty error-code line.
        StatusCase{0x0002, "{R}\n\n"},
        StatusCase{0x0001, "{R}\n{Y} BUSY\n"},
        StatusCase{0x0003, "{R}\n Unsupport Command\n"},
        StatusCase{0x0014, "{R} FD\n Access Denied\n"},
        StatusCase{0x0025, "{R} FC\n OverFlow/UnderFlow\n"},
        StatusCase{0x0006, "{R}\n Bad Size DATA\n"},
        StatusCase{0x0007, "{R}\n Unknown Error\n"},
        StatusCase{0x0008, "{R}\n\n"},
        StatusCase{0x000F, "{R}\n\n"},
        // Every bit: the unnamed 0x2000 and 0x0400 print nothing.
        StatusCase{0xFFF0, "{R} OCA TCA OTA TDA RCA RTA INIT DSG FC FD\n{G} OK\n"}),
    [](const ::testing::TestParamInfo<StatusCase>& param_info) { return "Word" + hex4(param_info.param.word); });

// ---- ManufacturerAccess decode ------------------------------------------------------------

struct AccessCase {
  unsigned word;
  const char* lines;  // the eight decoded lines, after the value line
};

class Bq9000ManufacturerAccess : public ::testing::TestWithParam<AccessCase> {};

TEST_P(Bq9000ManufacturerAccess, EightLines) {
  const AccessCase& c = GetParam();
  std::string page = report_page(run_item4_with("word 0x00 " + std::to_string(c.word) + "\n"));
  // The value line ends in the engine colour (yellow, Force Read on).
  EXPECT_EQ(section(page, "{Y} Manufacturer Access"),
            "{Y} Manufacturer Access (0x00): " + hex4(c.word) + " Hex\n" + c.lines);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, Bq9000ManufacturerAccess,
    ::testing::Values(
        AccessCase{0x0000,
                   "{G} Normal\n{C} Cell-Volt diff (Max-Min) < 300mV Full-CHG\n{W} FCC => 40% PRE-FCC Correction\n"
                   "{Y} Normal\n{G} Normal\n{R} No CHG\n DSG FET OFF\n CHG FET OFF\n"},
        // Fields 1, clear, clear, 2, 1 (no text: empty line 5), 0, set, set.
        AccessCase{0xC121,
                   "{R} Over Charge Wait\n{C} Cell-Volt diff (Max-Min) < 300mV Full-CHG\n"
                   "{W} FCC => 40% PRE-FCC Correction\n{R} Over-Volt det SW\n\n No CHG\n{Y} DSG FET ON\n CHG FET ON\n"},
        // Fields 3 (no text: the empty first line keeps the value's yellow),
        // set, set, 15 (no text), 15, 3, clear, clear.
        AccessCase{0x3FFF,
                   "\n{C} Cell-Volt diff (Max-Min) => 300mV Full-CHG\n{R} FCC < 40% PRE-FCC Correction\n\n"
                   " SYSTEM fail(Err_CHKsumm,MEM,AFE,WhachDog,Slp)\n{G} Pulse CHG\n{R} DSG FET OFF\n CHG FET OFF\n"},
        // Fields 2, clear, clear, 8, 10, 2, set, clear.
        AccessCase{0x6A82,
                   "{G} Charging Current control\n{C} Cell-Volt diff (Max-Min) < 300mV Full-CHG\n"
                   "{W} FCC => 40% PRE-FCC Correction\n{R} Over Temp Error DSG\n Over Current det H/W\n"
                   "{G} Normal CHG\n{Y} DSG FET ON\n{R} CHG FET OFF\n"},
        // Fields 0, clear, clear, 12, 2, 1, clear, set.
        AccessCase{0x92C0,
                   "{G} Normal\n{C} Cell-Volt diff (Max-Min) < 300mV Full-CHG\n{W} FCC => 40% PRE-FCC Correction\n"
                   "{R} FET Temp Error\n{G} Fully CHG\n Pre CHG\n{R} DSG FET OFF\n{Y} CHG FET ON\n"},
        // Fields 1, clear, clear, 6 (no text), 13 (no text), 0, clear, clear.
        AccessCase{0x0D61,
                   "{R} Over Charge Wait\n{C} Cell-Volt diff (Max-Min) < 300mV Full-CHG\n"
                   "{W} FCC => 40% PRE-FCC Correction\n\n\n{R} No CHG\n DSG FET OFF\n CHG FET OFF\n"}),
    [](const ::testing::TestParamInfo<AccessCase>& param_info) { return "Word" + hex4(param_info.param.word); });

// ---- pacing ------------------------------------------------------------------------------

using test::paced_accesses;

// Presence check of the screen: 0x00 and 0x0D, each with the primitive's
// 1 ms and the check's own 1 ms.
const std::string kPresence = "w00 1 1 w0D 1 1";

// Read word: the primitive's 1 ms. Read block: 1 and 3 ms in the
// primitive, then the row's 3 ms. MaxError, BatteryStatus, BatteryMode
// and ManufacturerAccess add 1 ms.
std::string report_accesses(const std::string& name_rows = " b20 1 3 3 b21 1 3 3",
                            const std::string& max_error = " w0C 1 1") {
  return " w0D 1 w03 1"                                // probe, capacity mode
         " w18 1 w10 1 w17 1 w1B 1 w19 1" +            // DesignCapacity .. DesignVoltage
         name_rows +                                   // ManufacturerName, DeviceName
         " w1C 1 w15 1 w14 1 b22 1 3 3"                // SerialNumber .. DeviceChemistry
         " w08 1 w09 1 w0A 1 w0D 1 w0E 1 w0F 1"        // Temperature .. RemainingCapacity
         " w09 1 w3F 1 w3E 1 w3D 1 w3C 1"              // cells, source 1
         " w1A 1" +                                    // Specification Info
         max_error +                                   // Max Error
         " w16 1 1 w03 1 1 w00 1 1"                    // BatteryStatus, BatteryMode, ManufacturerAccess
         " w18 1 w10 1";                               // capacity-wear row
}

TEST(Bq9000Report, PacingNormal) {
  EXPECT_EQ(paced_accesses(run_item4("bq9000").trace), kPresence + report_accesses());
}

// A failed read word skips the primitive's pause, the row's stays; a block
// whose count read fails stops after the first read's 1 ms.
TEST(Bq9000Report, PacingFailedReads) {
  EXPECT_EQ(paced_accesses(run_item4_with("nack 0x0C\nnack 0x20\n").trace),
            kPresence + report_accesses(" b20 1 3 b21 1 3 3", " w0C 1"));
}

TEST(Bq9000Report, PacingBootRom) {
  EXPECT_EQ(paced_accesses(run_item4(kBootRomPack).trace), kPresence + " w0D 1");
}

}  // namespace
}  // namespace zl

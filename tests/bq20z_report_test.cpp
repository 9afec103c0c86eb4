// The bq20zXX report (menu item 1) run end to end against simulated packs:
// the whole page of a pack in full access and of a sealed one, the boot-ROM
// end, the FET row forms and the pacing read from the trace.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/run.h"

namespace zl {
namespace {

using test::RunResult;

const std::string kSealedPack = ZELLORA_SOURCE_DIR "/tests/scenarios/bq20z_sealed.scn";
const std::string kBootRomPack = ZELLORA_SOURCE_DIR "/tests/scenarios/bq20z_bootrom.scn";

const std::string D37(37, '-');
const std::string D38(38, '-');
const std::string D39(39, '-');


std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Menu item 1, then exit.
RunResult run_item1(const std::string& sim) { return test::run_zellora(sim, "1\n0\n"); }

std::string report_page(const RunResult& r) { return test::last_screen(r); }

std::string header() {
  return "{C} Force Read = 1\n{M}" + D39 + "\n{G}         Zellora bq20zXX\n{W}           READ Battery Info\n{M}" +
         D39 + "\n";
}

// ---- whole pages ------------------------------------------------------------------

// The built-in model (sim/models.cpp): a 3S2P pack in full access.
TEST(Bq20zReport, FullAccessPage) {
  RunResult r = run_item1("bq20z");
  ASSERT_EQ(r.exit_code, 0);
  const std::string expected =
      header() +
      "{Y} Design Capacity:            {W}4400 mAh\n"
      "{C} Full Charge Capacity:...... {Y}4105 mAh\n"
      "{R} Cycle Count:                {W}187\n"
      "{C} Manufacture Date:..... {Y}4a6e {C}2017.03.14\n"
      "{Y} Design Voltage:             {W}10800 mV\n"
      "{R} Manufacturer Name:......... SMP\n"
      "{Y} Device Name:                PK3S2P-44\n"
      "{M} Serial Number:............. 2F41 Hex\n"
      "{Y} Charging Voltage:           12600 mV\n"
      "{W} Charging Current:.......... 3000 mA\n"
      "{Y} Device Chemistry:           {R}LION\n"
      "{M} Temperature:............... {W}25,05 C\n"
      "{Y} Voltage:                    11800 mV\n"
      "{W} Current:................... -1250 mA\n"
      "{C} RelativeSOC                 76 %\n"
      "{M} AbsoluteSOC................ 70 %\n"
      "{Y} Remaining Capacity:         {W}3120 mAh\n"
      " Word 3C  {C}VCELL 4:........... {W}0 mV\n"
      " Word 3D  {C}VCELL 3:            {W}3938 mV\n"
      " Word 3E  {C}VCELL 2:........... {W}3930 mV\n"
      " Word 3F  {C}VCELL 1:            {W}3934 mV\n"
      "{M}" + D38 + "\n"
      "{W} Battery Status (0x16):..... {Y}00C0 Hex\n{R} INIT DSG\n"
      "{M}" + D39 + "\n"
      "{C} BatteryMode (0x03):........ {Y}6001 Hex\n{R} ChgM AM ICC\n"
      "{M}" + D38 + "\n"
      "{Y} Operation Status (0x54):... {W}8443 Hex\n{R} PRES LDMD DSG VOK QEN\n"
      "{M}" + D38 + "\n{G} Device.................. Full Access\n{M}" + D38 + "\n"
      "{Y} UnSeal: .... {C}Key-1 Key-2 .. {Y}1c5a e493\n"
      "{G} Full-Access: {C}Key-1 Key-2 .. {G}4b7e 08d2\n"
      "{W} PF Key: .... {C}Key-1 Key-2 .. {W}2841 067d\n"
      "{M}" + D38 + "\n"
      "{W} Safety Status (0x51):...... {Y}0000 Hex\n{G} No Flags                    OK\n{M}" + D37 + "\n"
      "{W} PF Status (0x53):.......... {Y}0000 Hex\n{G} No Flags                    OK\n{M}" + D37 + "\n"
      "{Y} Charging Status (0x55):.... {W}0000 Hex\n{R}\n{M}" + D37 + "\n"
      "{C} FET-Control (0x46):........ {Y}06 Hex\n"
      "{G} FET ={Y} Pre-CHG={R}OFF{Y} CHG={W}ON{Y} DHG={W}ON\n{M}" + D38 + "\n"
      "{W} Max Error:                  2 %\n"
      "{M} Update Status: ............ {Y}14\n"
      "{G} Qmax {Y}Cell-0:                {W}4198 mah\n"
      "{G} Qmax {Y}Cell-1: .............. {W}4187 mah\n"
      "{G} Qmax {Y}Cell-2:                {W}4205 mah\n"
      "{G} Qmax {Y}Cell-3: .............. {W}4400 mah\n"
      " Qmax Pack:                  {Y}4187 mah\n"
      "{M}" + D37 + "\n"
      "{W} Cell-0 {C}R_a flag:            {Y}0055\n"
      "{W} Cell-1 {C}R_a flag:            {Y}0055\n"
      "{W} Cell-2 {C}R_a flag:            {Y}0055\n"
      "{W} Cell-3 {C}R_a flag:            {Y}ff55\n"
      "{M}" + D37 + "\n"
      "{Y} Device Type:     (0x0001):. {W}0450 Hex\n"
      "{M} Firmware Version:(0x0002):. {Y}0107 Hex\n"
      "{C} Hardware Version:(0x0003):. {W}00a4 Hex\n"
      " Chemisry ID:(0x0008):...... {Y}0100 Hex\n"
      "{M}" + D37 + "\n"
      "{C} Delta-Capacity {W}(DesCap-FCC):    {Y}-6 %      \n{M}" + D39 + "\n\n{R}";
  EXPECT_EQ(report_page(r), expected);
}

// tests/scenarios/bq20z_sealed.scn: sealed, capacities in 10 mWh, alarms.
TEST(Bq20zReport, SealedPage) {
  RunResult r = run_item1(kSealedPack);
  ASSERT_EQ(r.exit_code, 0);
  const std::string expected =
      header() +
      "{Y} Design Capacity:            {W}47520 mWh\n"
      "{C} Full Charge Capacity:...... {Y}44330 mWh\n"
      "{R} Cycle Count:                {W}187\n"
      "{C} Manufacture Date:..... {Y}4a6e {C}2017.03.14\n"
      "{Y} Design Voltage:             {W}10800 mV\n"
      "{R} Manufacturer Name:......... SMP\n"
      "{Y} Device Name:                PK3S2P-44\n"
      "{M} Serial Number:............. 2F41 Hex\n"
      "{Y} Charging Voltage:           12600 mV\n"
      "{W} Charging Current:.......... 3000 mA\n"
      "{Y} Device Chemistry:           {R}LION\n"
      "{M} Temperature:............... {W}25,05 C\n"
      "{Y} Voltage:                    11800 mV\n"
      "{W} Current:................... -1250 mA\n"
      "{C} RelativeSOC                 76 %\n"
      "{M} AbsoluteSOC................ 70 %\n"
      "{Y} Remaining Capacity:         {W}33700 mWh\n"
      " Word 3C  {C}VCELL 4:........... {W}0 mV\n"
      " Word 3D  {C}VCELL 3:            {W}3938 mV\n"
      " Word 3E  {C}VCELL 2:........... {W}3930 mV\n"
      " Word 3F  {C}VCELL 1:            {W}3934 mV\n"
      "{M}" + D38 + "\n"
      "{W} Battery Status (0x16):..... {Y}2CC0 Hex\n{R} TDA INIT DSG\n"
      "{M}" + D39 + "\n"
      "{C} BatteryMode (0x03):........ {Y}E001 Hex\n{R} CapM ChgM AM ICC\n"
      "{M}" + D38 + "\n"
      "{Y} Operation Status (0x54):... {W}E443 Hex\n{R} PRES FAS SS LDMD DSG VOK QEN\n"
      "{M}" + D38 + "\n{R} Device....................... SEALED\n{M}" + D38 + "\n"
      // No key rows; flags present, so no "No Flags" and the line ends green.
      "{W} Safety Status (0x51):...... {Y}0820 Hex\n{R} OCD2 PF{G}\n{M}" + D37 + "\n"
      "{W} PF Status (0x53):.......... {Y}4002 Hex\n{R} SOV{G}\n{M}" + D37 + "\n"
      "{Y} Charging Status (0x55):.... {W}4000 Hex\n{R} CHGSUSP\n{M}" + D37 + "\n"
      "{W} FET-Control (0x0006):...... {Y}7f3c Hex\n"
      "{G} FET ={Y} CHG-{R}OFF{Y} DHG-{W}ON\n{M}" + D38 + "\n"
      "{W} Max Error:                  2 %\n"
      // No Qmax or R_a rows: the separator of the closing step only.
      "{M}" + D37 + "\n"
      "{Y} Device Type:     (0x0001):. {W}0450 Hex\n"
      "{M} Firmware Version:(0x0002):. {Y}0107 Hex\n"
      "{C} Hardware Version:(0x0003):. {W}00a4 Hex\n"
      " Chemisry ID:(0x0008):...... {Y}0100 Hex\n"
      "{M}" + D37 + "\n"
      "{C} Delta-Capacity {W}(DesCap-FCC):    {Y}-6 %      \n{M}" + D39 + "\n\n{R}";
  EXPECT_EQ(report_page(r), expected);
}

// Only the header and the boot-ROM message; the red is the pause's.
TEST(Bq20zReport, BootRomEndsAfterTheMessage) {
  RunResult r = run_item1(kBootRomPack);
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_EQ(report_page(r), header() +
                                "{R}        Device in BOOT-rom mod.\n"
                                "{W}   Please FIRST EXIT BOOT-rom mod !!!\n"
                                "{C}" + D39 + "\n{R}");
}

// The gate passes 0..100; anything above is boot ROM.
TEST(Bq20zReport, GateBoundaries) {
  struct Case {
    int soc;
    bool boot_rom;
  };
  for (Case c : {Case{0, false}, Case{100, false}, Case{101, true}}) {
    RunResult r = run_item1(test::write_scenario("gauge bq20z\nword 0x0D " + std::to_string(c.soc) + "\n"));
    std::string page = report_page(r);
    EXPECT_EQ(page.find("Device in BOOT-rom mod.") != std::string::npos, c.boot_rom) << c.soc;
    EXPECT_EQ(page.find("Delta-Capacity") != std::string::npos, !c.boot_rom) << c.soc;
  }
}

// ---- single rows through whole runs ---------------------------------------------------

// The line of the page that contains `needle`, with the colour in force at
// its start marked when the line does not begin with a marker itself.
std::string line_with(const std::string& page, const std::string& needle) {
  size_t at = page.find(needle);
  if (at == std::string::npos) return "<missing: " + needle + ">";
  size_t begin = page.rfind('\n', at);
  begin = begin == std::string::npos ? 0 : begin + 1;
  size_t end = page.find('\n', at);
  std::string line = page.substr(begin, end == std::string::npos ? std::string::npos : end - begin + 1);
  if (line.empty() || line[0] != '{') {
    size_t marker = page.rfind('{', begin);
    if (marker != std::string::npos) line = page.substr(marker, 3) + line;
  }
  return line;
}

// FET row, 0x0006 form: the two top bits choose the state; lower bits do not count.
TEST(Bq20zReport, FetStateForm) {
  struct Case {
    const char* answer;
    const char* line;
  };
  const Case cases[] = {
      {"word 0x4000", "{G} FET ={Y} CHG-{R}OFF{Y} DHG-{W}ON\n"},
      {"word 0xC000", "{G} FET ={Y} CHG-{W}ON{Y} DHG-{R}OFF\n"},
      {"word 0x8000", "{G} FET ={Y} CHG-{R}OFF{Y} DHG-{R}OFF\n"},
      {"word 0x3FFF", "{G} FET ={Y} CHG-{W}ON{Y} DHG-{W}ON\n"},
      {"word 0xBFFF", "{G} FET ={Y} CHG-{R}OFF{Y} DHG-{R}OFF\n"},
  };
  for (const Case& c : cases) {
    RunResult r = run_item1(test::write_scenario(read_text(kSealedPack) + "sub 0x00 0x0006 " + c.answer + "\n"));
    EXPECT_EQ(line_with(report_page(r), " FET ="), c.line) << c.answer << "\nexit " << r.exit_code << ", page:\n"
                                                           << report_page(r);
  }
}

// A failed read of the FET state shows ffffffff and nothing after " FET =".
TEST(Bq20zReport, FetStateFormFailedRead) {
  // A sealed gauge that answers ManufacturerAccess for 0x0054 only.
  RunResult r = run_item1(test::write_scenario("gauge bq20z\nnack 0x00\nsub 0x00 0x0054 word 0x6000\n"));
  std::string page = report_page(r);
  EXPECT_NE(page.find(" FET-Control (0x0006):...... {Y}ffffffff Hex\n{G} FET =\n{M}" + D38 + "\n"),
            std::string::npos)
      << page;
}

// FET row, 0x46 form: each bit shown on its own.
TEST(Bq20zReport, FetControlForm) {
  RunResult r = run_item1(test::write_scenario("gauge bq20z\nword 0x46 0x000C\n"));
  std::string page = report_page(r);
  EXPECT_EQ(line_with(page, " FET-Control (0x46)"), "{C} FET-Control (0x46):........ {Y}0c Hex\n");
  EXPECT_EQ(line_with(page, " FET ="), "{G} FET ={Y} Pre-CHG={W}ON{Y} CHG={W}ON{Y} DHG={R}OFF\n");
}

// Unsealed (not full access) still shows keys, 0x46 and Qmax; the R_a
// digit is subclass - 0x58; Update Status is byte 12 in decimal.
TEST(Bq20zReport, UnsealedShowsWhatOnlyAnUnsealedGaugeAnswers) {
  RunResult r = run_item1(test::write_scenario(
      "gauge bq20z\n"
      "sub 0x00 0x0054 word 0x4000\n"
      "sub 0x78 0x0052 00 01 00 02 00 03 00 04 27 0F 00 00 FF\n"
      "sub 0x78 0x005A 12 AB\n"));
  std::string page = report_page(r);
  EXPECT_NE(page.find("{G} Device..................... UNSEALED\n"), std::string::npos);
  EXPECT_NE(page.find(" UnSeal: .... "), std::string::npos);
  EXPECT_NE(page.find(" FET-Control (0x46)"), std::string::npos);
  EXPECT_EQ(line_with(page, " Update Status"), "{M} Update Status: ............ {Y}255\n");
  EXPECT_EQ(line_with(page, "Cell-0:  "), "{G} Qmax {Y}Cell-0:                {W}0001 mah\n");
  EXPECT_EQ(line_with(page, "Cell-3: ."), "{G} Qmax {Y}Cell-3: .............. {W}0004 mah\n");
  EXPECT_EQ(line_with(page, " Qmax Pack"), "{W} Qmax Pack:                  {Y}9999 mah\n");
  EXPECT_EQ(line_with(page, " Cell-2 "), "{W} Cell-2 {C}R_a flag:            {Y}12ab\n");
}

// A seal-state answer of 0x2000 matches nothing: only the two separators,
// and the seal state keeps its start value 0, so the page goes on sealed.
TEST(Bq20zReport, UnrecognisedSealStateKeepsTheStartValue) {
  RunResult r = run_item1(test::write_scenario("gauge bq20z\nsub 0x00 0x0054 word 0x2000\n"));
  std::string page = report_page(r);
  EXPECT_NE(page.find("{R} SS\n{M}" + D38 + "\n" + D38 + "\n{W} Safety Status"), std::string::npos) << page;
  EXPECT_EQ(page.find(" UnSeal: "), std::string::npos);
  EXPECT_NE(page.find(" FET-Control (0x0006)"), std::string::npos);
  EXPECT_EQ(page.find(" Update Status"), std::string::npos);
}

// The PF key row and the word-form key rows show the same bytes in the
// same order.
TEST(Bq20zReport, KeyRowsLineUp) {
  RunResult r = run_item1(test::write_scenario(
      "gauge bq20z\nblock 0x60 01 02 03 04\nblock 0x61 01 02 03 04\nblock 0x62 01 02 03 04\n"));
  std::string page = report_page(r);
  EXPECT_EQ(line_with(page, " UnSeal"), "{Y} UnSeal: .... {C}Key-1 Key-2 .. {Y}0201 0403\n");
  EXPECT_EQ(line_with(page, " Full-Access"), "{G} Full-Access: {C}Key-1 Key-2 .. {G}0201 0403\n");
  EXPECT_EQ(line_with(page, " PF Key"), "{W} PF Key: .... {C}Key-1 Key-2 .. {W}0201 0403\n");
}

// A failed key read shows the bytes the previous block read left.
TEST(Bq20zReport, FailedKeyReadShowsThePreviousBlock) {
  RunResult r = run_item1(test::write_scenario("gauge bq20z\nnack 0x61\n"));
  std::string page = report_page(r);
  // 0x60 answered 5A 1C 93 E4 just before.
  EXPECT_NE(page.find("{G} Full-Access: {C}Key-1 Key-2 .. {G}1c5a e493\n"), std::string::npos) << page;
}

// The page of the (first) bq20zXX report of a run that shows other screens
// too: from the screen clear before its banner to the pause prompt after it.
std::string bq20z_page(const RunResult& r) {
  size_t banner = r.out.find("Zellora bq20zXX\n");
  if (banner == std::string::npos) return "<no bq20zXX banner>";
  size_t prompt = r.out.find(test::kPrompt, banner);
  size_t clear = r.out.rfind(test::kClear, banner);
  if (prompt == std::string::npos || clear == std::string::npos) return "<no page around the banner>";
  size_t start = clear + sizeof test::kClear - 1;
  return test::styled(r.out.substr(start, prompt - start));
}

// With Force Read off the pieces printed in the engine colour show cyan:
// the Device Name row (green is set before its read), the Device Chemistry
// label (cyan set before its read anyway) and the Battery Status value
// (yellow set before its read).
TEST(Bq20zReport, EngineColourPiecesWithForceReadOff) {
  RunResult r = test::run_zellora("bq20z", "6\n1\n0\n");
  std::string page = bq20z_page(r);
  ASSERT_EQ(page.rfind("{C} Force Read = 0\n", 0), 0u) << page;
  EXPECT_NE(page.find("{R} Manufacturer Name:......... SMP\n"
                      "{C} Device Name:                PK3S2P-44\n"
                      "{M} Serial Number:............. 2F41 Hex\n"),
            std::string::npos)
      << page;
  EXPECT_NE(page.find("{W} Charging Current:.......... 3000 mA\n{C} Device Chemistry:           {R}LION\n"),
            std::string::npos)
      << page;
  EXPECT_EQ(line_with(page, " Battery Status"), "{W} Battery Status (0x16):..... {C}00C0 Hex\n");
}

// The seal state outlives a report. The bq30z55 report (item 2) finds the
// gauge in full access; the bq20z report run next gets 0x2000 from its
// seal-state read, which matches nothing, so the state stays full access:
// keys, FET control 0x46 and the Qmax section are shown.
TEST(Bq20zReport, UnrecognisedSealStateKeepsTheLastReportsValue) {
  RunResult r = test::run_zellora(
      test::write_scenario("gauge bq20z\nsub 0x00 0x0054 word 0x2000\nsub 0x23 0x0054 00 01 00 00\n"), "2\n1\n0\n");
  ASSERT_EQ(r.exit_code, 0);
  std::string page = bq20z_page(r);
  EXPECT_NE(page.find("{Y} Operation Status (0x54):... {W}2000 Hex\n{R} SS\n{M}" + D38 + "\n" + D38 +
                      "\n{Y} UnSeal: .... {C}Key-1 Key-2 .. {Y}1c5a e493\n"),
            std::string::npos)
      << page;
  EXPECT_NE(page.find("{C} FET-Control (0x46):........ {Y}06 Hex\n"), std::string::npos) << page;
  EXPECT_EQ(page.find(" FET-Control (0x0006)"), std::string::npos) << page;
  EXPECT_NE(page.find("{M} Update Status: ............ {Y}14\n"), std::string::npos) << page;
}

// What the read engine prints for a read the gauge does not acknowledge.
const std::string kReadErrorText = " Get Read Response error: 0x12\n HID_SMBUS_READ_TIMED_OUT\n";

// A failed read in the seal-state block gives SEALED, also on a gauge in
// full access: no keys, the 0x0006 form of the FET row, no Qmax section.
TEST(Bq20zReport, FailedSealStateReadTakesTheSealedPath) {
  // The read responses before the seal-state read: those up to the second
  // write of sub-command 0x0054 (the first is the Operation Status row's).
  const std::string clean = run_item1("bq20z").trace;
  size_t second_write = clean.find("data=00 54 00");
  second_write = clean.find("data=00 54 00", second_write + 1);
  ASSERT_NE(second_write, std::string::npos);
  int before = 0;
  for (size_t at = clean.find("HidSmbus_GetReadResponse"); at < second_write;
       at = clean.find("HidSmbus_GetReadResponse", at + 1))
    ++before;

  RunResult r = run_item1(test::write_scenario("gauge bq20z\nfail HidSmbus_GetReadResponse 0x12 after " +
                                               std::to_string(before) + " times 1\n"));
  std::string page = report_page(r);
  EXPECT_NE(page.find("{R} PRES LDMD DSG VOK QEN\n" + kReadErrorText + "{M}" + D38 +
                      "\n{R} Device....................... SEALED\n{M}" + D38 + "\n{W} Safety Status (0x51):"),
            std::string::npos)
      << page;
  EXPECT_EQ(page.find(" UnSeal: "), std::string::npos);
  EXPECT_EQ(line_with(page, " FET-Control"), "{W} FET-Control (0x0006):...... {Y}0000 Hex\n");
  EXPECT_EQ(page.find(" Update Status"), std::string::npos);
  EXPECT_EQ(page.find("R_a flag"), std::string::npos);
}

// Failed data-flash reads show what the block buffer holds from the block
// reads before them. Here that is the PF key 41 28 7D 06 over bytes 0..3,
// then bytes 4..8 of the device name "PK3S2P-44" ("2P-44"; the chemistry
// "LION" covered only bytes 0..3), then zeros of the fresh buffer.
TEST(Bq20zReport, FailedDataFlashReadsShowThePreviousBlock) {
  RunResult r = run_item1(test::write_scenario("gauge bq20z\nnack 0x78\n"));
  std::string page = report_page(r);
  const std::string err = "{R}" + kReadErrorText;
  std::string expected = err +
                         "{M} Update Status: ............ {Y}0\n"
                         "{G} Qmax {Y}Cell-0:                {W}16680 mah\n"   // 0x4128
                         "{G} Qmax {Y}Cell-1: .............. {W}32006 mah\n"   // 0x7D06
                         "{G} Qmax {Y}Cell-2:                {W}12880 mah\n"   // '2' 'P'
                         "{G} Qmax {Y}Cell-3: .............. {W}11572 mah\n"   // '-' '4'
                         " Qmax Pack:                  {Y}13312 mah\n"         // '4' 0
                         "{M}" + D37 + "\n";
  for (char digit : {'0', '1', '2', '3'})
    expected += err + "{W} Cell-" + digit + " {C}R_a flag:            {Y}4128\n";
  expected += "{M}" + D37 + "\n{Y} Device Type:";
  EXPECT_NE(page.find(expected), std::string::npos) << page;
}

// ---- pacing ------------------------------------------------------------------------

using test::paced_accesses;

// Read word: the primitive's 1 ms, then the report's own sleep, if any.
// Read block: 1 and 3 ms in the primitive. Write word: 1 ms.
const std::string kPresence = "w00 1 1 w0D 1 1";
const std::string kFirstPart =
    " w0D 1 1 w03 1 1"                                                     // gate, capacity mode
    " w18 1 1 w10 1 1 w17 1 1 w1B 1 w19 1 1 b20 1 3 2 b21 1 3 2 w1C 1 1"  // DesignCapacity .. SerialNumber
    " w15 1 1 w14 1 1 b22 1 3 2 w08 1 1 w09 1 1 w0A 1 1 w0D 1 1 w0E 1 1"  // ChargingVoltage .. AbsoluteSOC
    " w0F 1 1"                                                             // RemainingCapacity
    " w09 1 w3F 1 w3E 1 w3D 1 w3C 1"                                       // cells, source 1
    " w16 1 1 w03 1 1"                                                     // Battery Status, BatteryMode
    " W00=0054 1 1 w00 1 1"                                                // Operation Status
    " W00=0054 1 1 w00 1 1";                                               // seal-state block
const std::string kProtection = " W00=0051 1 w00 1 1 W00=0053 1 w00 1 1 W00=0055 1 w00 1 1";
const std::string kLastPart =
    " W00=0001 1 1 w00 1 1 W00=0002 1 1 w00 1 1 W00=0003 1 1 w00 1 1 W00=0008 1 1 w00 1 1"
    " w18 1 w10 1";  // capacity-wear row

TEST(Bq20zReport, PacingFullAccess) {
  RunResult r = run_item1("bq20z");
  EXPECT_EQ(paced_accesses(r.trace),
            kPresence + kFirstPart + " b60 1 3 3 b61 1 3 3 b62 1 3 3" + kProtection +
                " w46 1"    // FET control, no sleep of its own
                " w0C 1 1"  // Max Error
                " W77=0052 1 1 b78 1 3 3 W77=0058 1 1 b78 1 3 3 W77=0059 1 1 b78 1 3 3"
                " W77=005A 1 1 b78 1 3 3 W77=005B 1 1 b78 1 3 3" +
                kLastPart);
}

TEST(Bq20zReport, PacingSealed) {
  RunResult r = run_item1(kSealedPack);
  EXPECT_EQ(paced_accesses(r.trace), kPresence + kFirstPart + kProtection +
                                         " W00=0006 1 1 w00 1 1"  // FET state
                                         " w0C 1 1" +
                                         kLastPart);
}

TEST(Bq20zReport, PacingBootRom) {
  RunResult r = run_item1(kBootRomPack);
  EXPECT_EQ(paced_accesses(r.trace), kPresence + " w0D 1 1");
}

}  // namespace
}  // namespace zl

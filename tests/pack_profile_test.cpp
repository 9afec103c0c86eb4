// The simulated pack that changes over time: its `pack` and `profile`
// lines, and what the gauge answers as the clock moves through a cycle.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "sim/profile.h"
#include "sim/scenario.h"

namespace zl {
namespace {

constexpr uint64_t kMinute = 60000;

Scenario& parsed(const std::string& text) {
  static Scenario s;
  scenario_reset(s);
  char err[256] = {};
  EXPECT_TRUE(parse_scenario_text("t.scn", text.c_str(), s, err, sizeof err)) << err;
  return s;
}

int word_of(const PackState& st, const PackProfile& p, uint8_t command) {
  uint16_t w = 0;
  EXPECT_TRUE(pack_word(st, p, command, w)) << std::hex << int(command);
  return static_cast<int16_t>(w);
}

TEST(PackProfile, StepsParseFromScenarioLines) {
  const Scenario& s = parsed(
      "pack cells 3 capacity 2000 soc 40 resistance 80\n"
      "profile charge 1500mA to 12600mV\n"
      "profile taper to 100mA\n"
      "profile rest 90s\n"
      "profile discharge 2000mA to 9000mV\n"
      "profile discharge 25W to 9000mV\n"
      "profile rest 1.5h\n");
  const PackProfile& p = s.profile;
  ASSERT_EQ(p.step_count, 6);
  EXPECT_EQ(p.pack.cells, 3);
  EXPECT_EQ(p.pack.capacity_mah, 2000);
  EXPECT_EQ(p.pack.fcc_mah, 2000);  // no fcc given: the gauge knows the capacity
  EXPECT_EQ(p.steps[0].kind, StepKind::Charge);
  EXPECT_EQ(p.steps[0].current_ma, 1500);
  EXPECT_EQ(p.steps[0].voltage_mv, 12600);
  EXPECT_EQ(p.steps[1].kind, StepKind::Taper);
  EXPECT_EQ(p.steps[1].current_ma, 100);
  EXPECT_EQ(p.steps[2].duration_ms, 90000u);
  EXPECT_EQ(p.steps[3].kind, StepKind::DischargeCurrent);
  EXPECT_EQ(p.steps[4].kind, StepKind::DischargePower);
  EXPECT_EQ(p.steps[4].power_mw, 25000);
  EXPECT_EQ(p.steps[5].duration_ms, 5400000u);
  EXPECT_TRUE(s.has_gauge);
}

TEST(PackProfile, BadLinesAreRefusedWithTheirLine) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"profile charge 1500 to 12600mV\n", "t.scn:1: profile charge: bad current '1500' (as 2000mA)"},
      {"profile charge 1500mA to 12.6V\n", "t.scn:1: profile: bad voltage '12.6V' (as 16800mV)"},
      {"profile charge 25W to 12600mV\n", "t.scn:1: profile charge: bad current '25W' (as 2000mA)"},
      {"profile rest 0s\n", "t.scn:1: profile rest: bad duration '0s' (90s, 20m, 3h)"},
      {"profile rest 5d\n", "t.scn:1: profile rest: bad duration '5d' (90s, 20m, 3h)"},
      {"profile nap 5m\n", "t.scn:1: profile: unknown step 'nap' (charge, taper, rest, discharge)"},
      {"\nprofile taper 100mA\n", "t.scn:2: profile charge CURRENTmA to VOLTAGEmV, profile taper to CURRENTmA, "
                                  "profile rest DURATION, profile discharge CURRENTmA|POWERW to VOLTAGEmV"},
      {"pack cells 5\n", "t.scn:1: pack: bad value '5'"},
      {"pack cells 2.5\n", "t.scn:1: pack: bad value '2.5'"},
      {"pack volume 3\n", "t.scn:1: pack: unknown key 'volume'"},
      {"pack soc\n", "t.scn:1: pack takes KEY VALUE pairs (cells, capacity, fcc, soc, resistance, ambient, thermal, cycles)"},
      {"replug-after soon\n", "t.scn:1: bad duration 'soon' (90s, 20m, 3h)"},
  };
  for (const Case& c : cases) {
    Scenario s;
    scenario_reset(s);
    char err[256] = {};
    EXPECT_FALSE(parse_scenario_text("t.scn", c.text, s, err, sizeof err)) << c.text;
    EXPECT_STREQ(err, c.message) << c.text;
  }
}

TEST(PackProfile, DurationsTakeTheirUnits) {
  struct Case {
    const char* text;
    bool ok;
    uint64_t ms;
  } cases[] = {{"90s", true, 90000},   {"20m", true, 1200000}, {"3h", true, 10800000}, {"0.25", true, 250},
               {"1.5h", true, 5400000}, {"45", true, 45000},   {"-5s", false, 0},      {"", false, 0},
               {"h", false, 0},         {"1e3s", false, 0},    {"0x10s", false, 0},    {"2000h", false, 0}};
  for (const Case& c : cases) {
    uint64_t ms = 0;
    EXPECT_EQ(parse_duration_ms(c.text, std::strlen(c.text), ms), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(ms, c.ms) << c.text;
    }
  }
}

// A constant-current discharge: the charge counted is the current times the
// time, the cells sit below their resting voltage by I x R, the pack warms.
TEST(PackProfile, DischargeCountsChargeAndLowersTheCells) {
  const Scenario& s = parsed(
      "pack cells 4 capacity 3000 soc 80 resistance 50 ambient 25 thermal 8\n"
      "profile rest 1m\n"
      "profile discharge 2000mA to 10000mV\n");
  const PackProfile& p = s.profile;
  PackState st{};
  pack_advance(st, p, 0);
  const int rested_mv = word_of(st, p, 0x09);
  const int rm_start = word_of(st, p, 0x0F);
  EXPECT_EQ(rm_start, 2400);  // 80 % of 3000 mAh
  EXPECT_EQ(word_of(st, p, 0x0A), 0);
  pack_advance(st, p, kMinute + 30 * kMinute);  // a 30-minute discharge after the rest
  EXPECT_EQ(word_of(st, p, 0x0A), -2000);
  // 2 A for half an hour: 1000 mAh out.
  EXPECT_NEAR(word_of(st, p, 0x0F), rm_start - 1000, 1);
  EXPECT_NEAR(word_of(st, p, 0x0D), 100.0 * (2400 - 1000) / 3000, 0.5);
  // Below the resting voltage by at least the drop over the nominal cells.
  const int loaded_mv = word_of(st, p, 0x09);
  EXPECT_LT(loaded_mv, rested_mv - 4 * 2000 * 50 / 1000);
  int sum = 0;
  for (uint8_t c = 0x3C; c <= 0x3F; ++c) sum += word_of(st, p, c);
  EXPECT_NEAR(sum, loaded_mv, 4);  // the cells add up to the pack
  // 4 W lost in 0.2 ohm at 2 A, 8 C/W: it warms towards 31.4 C.
  const double celsius = word_of(st, p, 0x08) / 10.0 - 273.15;
  EXPECT_GT(celsius, 27.0);
  EXPECT_LT(celsius, 25 + 4 * 0.2 * 8 + 0.1);
  const int status = word_of(st, p, 0x16) & 0xFFFF;
  EXPECT_TRUE(status & 0x0040);  // DSG
  EXPECT_EQ(word_of(st, p, 0x11), static_cast<int>(std::lround((rm_start - 1000) / 2000.0 * 60)));  // RunTimeToEmpty
}

// A charge to a voltage, its taper and a rest: the terminate and full flags,
// REST after a minute of quiet, VOK and the Qmax toggle after a long rest
// that follows enough charge, and the full charge capacity learnt.
TEST(PackProfile, ChargeTaperRestLearns) {
  const Scenario& s = parsed(
      "pack cells 4 capacity 3400 fcc 3100 soc 20 resistance 50\n"
      "profile rest 16m\n"
      "profile charge 3000mA to 16800mV\n"
      "profile taper to 150mA\n"
      "profile rest 20m\n");
  const PackProfile& p = s.profile;
  PackState st{};
  uint8_t gs[3] = {0, 0, 0};
  pack_advance(st, p, 0);
  pack_gauging_status(st, gs, 3);
  EXPECT_EQ(gs[1] & 0x10, 0x10);  // QEN
  EXPECT_EQ(gs[1] & 0x01, 0);     // no REST before a minute
  pack_advance(st, p, 2 * kMinute);
  pack_gauging_status(st, gs, 3);
  EXPECT_EQ(gs[1] & 0x01, 0x01);  // REST
  EXPECT_EQ(gs[1] & 0x08, 0);     // not relaxed yet
  pack_advance(st, p, 15 * kMinute + 1000);
  pack_gauging_status(st, gs, 3);
  EXPECT_EQ(gs[1] & 0x08, 0x08);  // VOK: the first open-circuit reading
  const uint8_t qmax_before = gs[2] & 0x02;
  EXPECT_EQ(word_of(st, p, 0x10), 3100);

  pack_advance(st, p, 20 * kMinute);
  EXPECT_EQ(word_of(st, p, 0x0A), 3000);
  pack_gauging_status(st, gs, 3);
  EXPECT_EQ(gs[1] & 0x09, 0);  // charging: neither REST nor VOK
  EXPECT_EQ(gs[0] & 0x40, 0);  // nor DSG
  const int cycles = word_of(st, p, 0x17);

  // Three hours on: charged, tapered off, rested and learnt.
  pack_advance(st, p, 200 * kMinute);
  EXPECT_EQ(word_of(st, p, 0x0A), 0);
  EXPECT_GE(word_of(st, p, 0x0D), 99);
  pack_gauging_status(st, gs, 3);
  EXPECT_EQ(gs[0] & 0x0A, 0x0A);            // FC TC
  EXPECT_EQ(gs[1] & 0x09, 0x09);            // REST VOK
  EXPECT_NE(gs[2] & 0x02, qmax_before);      // QMAX toggled
  EXPECT_EQ(word_of(st, p, 0x10), 3400);     // FullChargeCapacity learnt
  EXPECT_EQ(word_of(st, p, 0x16) & 0x0020, 0x0020);  // BatteryStatus FC
  EXPECT_EQ(word_of(st, p, 0x17), cycles);   // a charge counts no cycle
}

// Discharged 90 % of its capacity, a pack counts a cycle; the constant-
// power step draws more current as the voltage falls and sets LDMD.
TEST(PackProfile, PowerDischargeCountsACycle) {
  const Scenario& s = parsed(
      "pack cells 4 capacity 2000 soc 100 resistance 40 cycles 7\n"
      "profile discharge 30W to 12000mV\n");
  const PackProfile& p = s.profile;
  PackState st{};
  pack_advance(st, p, 0);
  pack_advance(st, p, 1000);
  const int first_ma = -word_of(st, p, 0x0A);
  const int first_mv = word_of(st, p, 0x09);
  EXPECT_NEAR(first_ma * first_mv / 1000.0, 30000, 300);
  uint8_t gs[3] = {0, 0, 0};
  pack_gauging_status(st, gs, 3);
  EXPECT_EQ(gs[2] & 0x08, 0x08);  // LDMD
  EXPECT_EQ(gs[2] & 0x01, 0x01);  // VDQ: it started full
  pack_advance(st, p, 40 * kMinute);
  EXPECT_GT(-word_of(st, p, 0x0A), first_ma);
  EXPECT_EQ(word_of(st, p, 0x17), 7);
  pack_advance(st, p, 300 * kMinute);  // run down to the end voltage
  EXPECT_EQ(word_of(st, p, 0x17), 8);
  EXPECT_EQ(word_of(st, p, 0x0A), 0);
  pack_gauging_status(st, gs, 3);
  EXPECT_EQ(gs[0] & 0x25, 0x25);  // EDV TD FD
  EXPECT_EQ(word_of(st, p, 0x16) & 0x0810, 0x0810);  // BatteryStatus TDA FD
}

}  // namespace
}  // namespace zl

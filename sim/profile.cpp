// The time-varying pack: a small electrical and thermal model of the cells
// stepped through the profile on the clock in use, and the gauge's view of
// it (its charge counting, its learning at rest, its flags).
#include "sim/profile.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace zl {
namespace {

// Open-circuit voltage of a cell (mV) against its state of charge (%).
struct OcvPoint {
  double soc;
  double mv;
};
// Must rise in soc with no value repeated: ocv_mv takes the first point at or above its argument
// and divides by the distance to the point before. The voltages rise too, so charging moves a pack
// steadily towards a step's voltage limit.
constexpr OcvPoint kOcv[] = {
    {0, 3000},  {2, 3250},  {5, 3420},  {10, 3530}, {15, 3580}, {20, 3620}, {30, 3680},
    {40, 3720}, {50, 3770}, {60, 3840}, {70, 3920}, {80, 4000}, {90, 4090}, {100, 4200},
};

// The cells are not quite alike: each one's offset in state of charge (%)
// and its resistance against the pack's nominal, so the spread moves with
// the current.
constexpr double kCellSocOffset[kMaxPackCells] = {0.0, -0.6, 0.4, -0.3};
constexpr double kCellResistance[kMaxPackCells] = {1.00, 1.06, 0.95, 1.03};

constexpr uint64_t kStepMs = 1000;           // the model's integration step
constexpr double kQuitCurrentMa = 10;        // below it the pack counts as resting
constexpr uint64_t kRestFlagMs = 60000;      // quiet this long: REST
// A rest step shorter than this gives no open-circuit reading by itself and so teaches the gauge
// nothing; the cycle model's rests of 16 minutes leave one minute over.
constexpr uint64_t kRelaxedMs = 15 * 60000;  // quiet this long: VOK and an open-circuit reading
constexpr double kQmaxSpan = 0.37;           // charge between two readings that lets Qmax update
constexpr double kCycleShare = 0.90;         // discharged share of the capacity that counts a cycle
constexpr double kRaSpan = 0.10;             // discharged share between two resistance updates
constexpr double kAverageSeconds = 14;       // AverageCurrent's time constant
constexpr double kThermalSeconds = 600;      // the pack's thermal time constant

// GaugingStatus bits (bytes 0 and 1 as one word, byte 2 apart).
constexpr uint16_t kFd = 0x0001, kFc = 0x0002, kTd = 0x0004, kTc = 0x0008, kEdv = 0x0020, kDsg = 0x0040;
constexpr uint16_t kRest = 0x0100, kVok = 0x0800, kQen = 0x1000;
// The bits the model drives, 0x196F in all; pack_gauging_status keeps the scenario's value for the
// others. A new flag has to be added here or it will not reach the answer.
constexpr uint16_t kOwnedLow = kFd | kFc | kTd | kTc | kEdv | kDsg | kRest | kVok | kQen;
constexpr uint8_t kVdq = 0x01, kQmax = 0x02, kRx = 0x04, kLdmd = 0x08;
constexpr uint8_t kOwnedHigh = kVdq | kQmax | kRx | kLdmd;

// BatteryStatus bits.
constexpr uint16_t kBsTca = 0x4000, kBsTda = 0x0800, kBsRca = 0x0200, kBsInit = 0x0080, kBsDsg = 0x0040,
                   kBsFc = 0x0020, kBsFd = 0x0010;

// Straight-line interpolation between neighbouring points: 35 % lies halfway from 3680 to 3720 and
// gives 3700 mV. Both ends are clamped because the cell offsets go past them: an empty pack asks
// for -0.6 %, a full one for 100.4 %.
double ocv_mv(double soc) {
  if (soc <= kOcv[0].soc) return kOcv[0].mv;
  for (size_t i = 1; i < sizeof kOcv / sizeof kOcv[0]; ++i) {
    if (soc <= kOcv[i].soc) {
      const OcvPoint& a = kOcv[i - 1];
      const OcvPoint& b = kOcv[i];
      return a.mv + (b.mv - a.mv) * (soc - a.soc) / (b.soc - a.soc);
    }
  }
  return kOcv[sizeof kOcv / sizeof kOcv[0] - 1].mv;
}

// Measured against the cells' real capacity, not the full charge capacity the gauge believes in.
double soc_of(const PackState& s, const PackProfile& p) { return 100.0 * s.charge_mah / p.pack.capacity_mah; }

// Current is positive when charging, so it lifts the terminal voltage, and a discharge lowers it.
// mA times milliohms is microvolts, hence the 1000: 3000 mA through 50 milliohms adds 150 mV.
double cell_mv(const PackState& s, const PackProfile& p, int cell, double current_ma) {
  const double soc = soc_of(s, p) + kCellSocOffset[cell];
  return ocv_mv(soc) + current_ma * p.pack.resistance_mohm * kCellResistance[cell] / 1000.0;
}

double pack_mv(const PackState& s, const PackProfile& p, double current_ma) {
  double sum = 0;
  for (int c = 0; c < p.pack.cells; ++c) sum += cell_mv(s, p, c, current_ma);
  return sum;
}

// Uses the same cell factors as cell_mv, so pack_mv at a current equals pack_mv at zero plus
// current times this sum. The taper and power steps are solved on that basis. Four cells of 50
// nominal give 202 milliohms.
double pack_resistance_mohm(const PackProfile& p) {
  double sum = 0;
  for (int c = 0; c < p.pack.cells; ++c) sum += p.pack.resistance_mohm * kCellResistance[c];
  return sum;
}

void next_step(PackState& s, uint64_t now) {
  ++s.step;
  s.step_began_ms = now;
}

// The current the present step asks for at `now`, moving on past the
// steps that have ended.
double step_current(PackState& s, const PackProfile& p, uint64_t now) {
  // Time stands still in this loop, so several steps can end within one integration step: a charge
  // on a full pack passes straight to the taper, and perhaps on to the rest. Each pass returns a
  // current or moves one step on.
  const double full = p.pack.capacity_mah;
  for (int guard = 0; guard <= kMaxProfileSteps && s.step < p.step_count; ++guard) {
    const ProfileStep& st = p.steps[s.step];
    switch (st.kind) {
      case StepKind::Charge:
        s.last_charge_mv = st.voltage_mv;
        // Tested with the charging current flowing. At 3000 mA and 202 milliohms the terminals
        // stand 606 mV above open circuit, so a 16800 mV limit is met when the open-circuit
        // voltage is about 16194.
        if (s.charge_mah < full && pack_mv(s, p, st.current_ma) < st.voltage_mv) return st.current_ma;
        break;
      case StepKind::Taper: {
        const double held = s.last_charge_mv > 0 ? s.last_charge_mv : pack_mv(s, p, 0);
        // The current that holds the terminals at the charge voltage. With 606 mV left over 202
        // milliohms it is 3000 mA, so the taper takes over where the charge stopped and falls as
        // the cells fill. With no earlier charge step the difference is zero and the taper ends at
        // once.
        double i = (held - pack_mv(s, p, 0)) * 1000.0 / pack_resistance_mohm(p);
        if (i > 0 && i > st.current_ma && s.charge_mah < full) return i;
        // Charge terminated: full charge and terminate-charge flags.
        s.gauging |= kFc | kTc;
        s.battery_status |= kBsFc | kBsTca;
        break;
      }
      case StepKind::Rest:
        if (now - s.step_began_ms < st.duration_ms) return 0;
        break;
      case StepKind::DischargeCurrent:
      case StepKind::DischargePower: {
        double i = -st.current_ma;
        bool deliverable = true;
        if (st.kind == StepKind::DischargePower) {
          // The current that draws the power at the voltage it leaves:
          // P = -I (E + I R), solved for the smaller current.
          const double e = pack_mv(s, p, 0) / 1000.0;
          const double r = pack_resistance_mohm(p) / 1000.0;
          // Discriminant of R I^2 + E I + P = 0 in volts, ohms and watts. For E = 16, R = 0.2 and
          // P = 25 it is 236, and the smaller current is about -1594 mA. A negative value means
          // the pack cannot deliver the power at any current, and the step ends.
          const double d = e * e - 4 * r * st.power_mw / 1000.0;
          deliverable = d >= 0;
          i = deliverable ? 1000.0 * (-e + std::sqrt(d)) / (2 * r) : 0;
        }
        // The limit is compared with the voltage under load, so a heavier discharge stops with
        // more charge left in the cells.
        if (deliverable && s.charge_mah > 0 && pack_mv(s, p, i) > st.voltage_mv) return i;
        s.gauging |= kFd | kTd | kEdv;
        s.battery_status |= kBsFd | kBsTda;
        break;
      }
    }
    // Reached by each case that breaks instead of returning. The next step starts at the same
    // `now` and is tried in the next pass.
    next_step(s, now);
  }
  return 0;
}

// The gauge's open-circuit reading at the end of a relaxed rest: with
// enough charge passed since the last one, Qmax (and with it the full
// charge capacity) is learnt and the QMAX bit toggles.
void take_ocv_reading(PackState& s, const PackProfile& p) {
  s.ocv_taken = true;
  // For 3400 mAh the span is 1258 mAh: after a reading at 30 % (1020 mAh) the next one learns from
  // 2278 mAh up.
  if (s.has_ocv_point && std::fabs(s.charge_mah - s.ocv_point_mah) >= kQmaxSpan * p.pack.capacity_mah) {
    s.fcc_mah = p.pack.capacity_mah;
    // Toggled, not set: a reader has to look for a change, as a second update brings the old value
    // back.
    s.gauging_high ^= kQmax;
  }
  // The reference moves at each reading, even when the span was too small, so several short spans
  // do not add up to an update.
  s.has_ocv_point = true;
  s.ocv_point_mah = s.charge_mah;
}

// Advances the pack from `now` by dt_ms with one constant current. The current is chosen from the
// state at the start, then charge, average, temperature and flags follow from it.
void integrate(PackState& s, const PackProfile& p, uint64_t now, uint64_t dt_ms) {
  const double i = step_current(s, p, now);
  const double dt = static_cast<double>(dt_ms) / 1000.0;
  // Kept before it is overwritten: the discharge branch needs it to tell a beginning from a
  // continuation.
  const double was = s.current_ma;
  s.current_ma = i;
  const double soc_before = soc_of(s, p);
  s.charge_mah += i * dt / 3600.0;
  // Clamping keeps the state of charge within 0 to 100 % when a step overshoots, which
  // step_current's empty and full tests rely on.
  if (s.charge_mah < 0) s.charge_mah = 0;
  if (s.charge_mah > p.pack.capacity_mah) s.charge_mah = p.pack.capacity_mah;
  const double soc = soc_of(s, p);

  // The weight dt / (constant + dt) stays below 1, so the average cannot overshoot whatever dt is.
  // In a 1 s step it closes 1/15 of the gap: from 0 towards 3000 mA it goes to 200.
  s.average_ma += (i - s.average_ma) * dt / (kAverageSeconds + dt);
  const double watts = (i / 1000.0) * (i / 1000.0) * pack_resistance_mohm(p) / 1000.0;
  // The temperature the pack would settle at: 3 A through 202 milliohms is 1.818 W, and at 5
  // degrees per watt that is 9.09 above ambient.
  const double target = p.pack.ambient_c + watts * p.pack.thermal_c_per_w;
  s.temperature_c += (target - s.temperature_c) * dt / (kThermalSeconds + dt);

  if (i < -kQuitCurrentMa) {
    // Adds up over separate discharges, and charging in between does not reset it. The excess over
    // a cycle is carried on; for 3400 mAh a cycle counts at each 3060.
    s.discharged_mah += -i * dt / 3600.0;
    const double cycle = kCycleShare * p.pack.capacity_mah;
    if (s.discharged_mah >= cycle) {
      s.discharged_mah -= cycle;
      ++s.cycle_count;
    }
    if (was >= -kQuitCurrentMa) {
      // A discharge begins: it qualifies for learning when it starts full.
      s.ra_mark_soc = soc_before;
      if (soc_before >= 90) s.gauging_high |= kVdq;
    }
    // Measured from the start of the discharge or the last toggle, so the bit flips for about
    // every ten points of charge used.
    if (s.ra_mark_soc - soc >= kRaSpan * 100) {
      s.ra_mark_soc = soc;
      s.gauging_high ^= kRx;
    }
    if (soc < 90) {
      s.gauging &= static_cast<uint16_t>(~(kFc | kTc));
      s.battery_status &= static_cast<uint16_t>(~(kBsFc | kBsTca));
    }
  }
  if (i > kQuitCurrentMa) {
    s.gauging_high &= static_cast<uint8_t>(~kVdq);
    s.gauging &= static_cast<uint16_t>(~kEdv);
    // The discharged flags outlast the start of a charge until the pack is above 10 %, while the
    // EDV bit drops at once.
    if (soc > 10) {
      s.gauging &= static_cast<uint16_t>(~(kFd | kTd));
      s.battery_status &= static_cast<uint16_t>(~(kBsFd | kBsTda));
    }
  }

  // Rest and relaxation.
  const uint64_t end = now + dt_ms;
  if (std::fabs(i) < kQuitCurrentMa) {
    if (!s.quiet) {
      s.quiet = true;
      s.quiet_since_ms = now;
    }
    // Counted to the end of this step, so sixty quiet steps of 1 s are enough to set the flag on
    // the sixtieth.
    if (end - s.quiet_since_ms >= kRestFlagMs) s.gauging |= kRest;
    if (end - s.quiet_since_ms >= kRelaxedMs) {
      s.gauging |= kVok;
      if (!s.ocv_taken) take_ocv_reading(s, p);
    }
  } else {
    s.quiet = false;
    s.ocv_taken = false;
    s.gauging &= static_cast<uint16_t>(~(kRest | kVok));
  }

  // Rest counts as discharging here: only a charging current above the quit level clears the bit.
  if (i <= kQuitCurrentMa) {
    s.gauging |= kDsg;
    s.battery_status |= kBsDsg;
  } else {
    s.gauging &= static_cast<uint16_t>(~kDsg);
    s.battery_status &= static_cast<uint16_t>(~kBsDsg);
  }
  // step_current has already moved on, so s.step is the step whose current was just applied.
  const bool by_power = s.step < p.step_count && p.steps[s.step].kind == StepKind::DischargePower;
  s.gauging_high = static_cast<uint8_t>(by_power ? s.gauging_high | kLdmd : s.gauging_high & ~kLdmd);
  // The charge as the gauge sees it, scaled to its full charge capacity: 1020 of 3400 mAh with
  // 3180 believed reads 954.
  const double remaining = s.charge_mah * s.fcc_mah / p.pack.capacity_mah;
  if (i < 0 && remaining < 0.1 * s.fcc_mah) {
    s.battery_status |= kBsRca;
  } else {
    s.battery_status &= static_cast<uint16_t>(~kBsRca);
  }
}

// ---- parsing ----

bool fail(char* err, size_t size, const char* fmt, const Word& w) {
  // fmt must hold exactly one %.*s, which takes the length and then the text, so a word needs no
  // terminator. The result is false throughout, letting callers return it directly.
  if (err && size) std::snprintf(err, size, fmt, w.length, w.text);
  return false;
}

// Exact and case-sensitive. Comparing lengths first keeps "cell" from matching "cells" and the
// memcmp inside both texts.
bool same(const Word& w, const char* text) {
  return static_cast<size_t>(w.length) == std::strlen(text) && std::memcmp(w.text, text, w.length) == 0;
}

bool quantity(const Word& w, const char* unit, double lo, double hi, double& out) {
  return w.length > 0 && parse_decimal(w.text, static_cast<size_t>(w.length), unit, lo, hi, out);
}

}  // namespace

void profile_reset(PackProfile& p) {
  std::memset(&p, 0, sizeof p);
  p.pack = PackSpec{4, 3400, 3400, 50, 50, 25, 8, 0};
}

// Works on a copy stored only at the end, so a line with an error changes nothing. Keys not given
// keep their values, and a repeated key takes the last one.
bool profile_pack_line(PackProfile& p, const Word* words, int count, char* err, size_t err_size) {
  struct Key {
    const char* name;
    double lo, hi;
  };
  // The lower limits matter beyond input checking: capacity and pack resistance are divisors in
  // the model and must not reach zero. A new key needs a row here and an assignment below.
  constexpr Key kKeys[] = {{"cells", 1, kMaxPackCells}, {"capacity", 100, 60000}, {"fcc", 100, 60000},
                           {"soc", 0, 100},             {"resistance", 1, 1000},   {"ambient", -40, 80},
                           {"thermal", 0, 100},          {"cycles", 0, 65535}};
  if (count == 0 || count % 2 != 0) {
    if (err && err_size) std::snprintf(err, err_size, "pack takes KEY VALUE pairs (cells, capacity, fcc, soc, resistance, ambient, thermal, cycles)");
    return false;
  }
  PackSpec spec = p.pack;
  bool fcc_given = false;
  for (int i = 0; i < count; i += 2) {
    const Key* key = nullptr;
    for (const Key& k : kKeys) {
      if (same(words[i], k.name)) key = &k;
    }
    if (!key) return fail(err, err_size, "pack: unknown key '%.*s'", words[i]);
    double v = 0;
    if (!quantity(words[i + 1], "", key->lo, key->hi, v)) return fail(err, err_size, "pack: bad value '%.*s'", words[i + 1]);
    if (same(words[i], "cells")) spec.cells = static_cast<int>(v);
    if (same(words[i], "capacity")) spec.capacity_mah = v;
    if (same(words[i], "fcc")) spec.fcc_mah = v, fcc_given = true;
    if (same(words[i], "soc")) spec.soc_percent = v;
    if (same(words[i], "resistance")) spec.resistance_mohm = v;
    if (same(words[i], "ambient")) spec.ambient_c = v;
    if (same(words[i], "thermal")) spec.thermal_c_per_w = v;
    if (same(words[i], "cycles")) spec.cycle_count = static_cast<int>(v);
    if (same(words[i], "cells") && v != std::floor(v)) return fail(err, err_size, "pack: bad value '%.*s'", words[i + 1]);
  }
  // Full charge capacity follows a new capacity as long as the two were equal and the line sets no
  // fcc: 3400/3400 with `capacity 5000` becomes 5000/5000, but an fcc of 3180 set earlier stays.
  if (!fcc_given && spec.fcc_mah == p.pack.capacity_mah) spec.fcc_mah = spec.capacity_mah;
  p.pack = spec;
  return true;
}

bool profile_step_line(PackProfile& p, const Word* words, int count, char* err, size_t err_size) {
  const char* usage =
      "profile charge CURRENTmA to VOLTAGEmV, profile taper to CURRENTmA, profile rest DURATION, "
      "profile discharge CURRENTmA|POWERW to VOLTAGEmV";
  auto usage_error = [&]() {
    if (err && err_size) std::snprintf(err, err_size, "%s", usage);
    return false;
  };
  if (count < 1) return usage_error();
  if (p.step_count == kMaxProfileSteps) {
    if (err && err_size) std::snprintf(err, err_size, "too many profile steps (at most %d)", kMaxProfileSteps);
    return false;
  }
  ProfileStep st{};
  const Word& kind = words[0];
  if (same(kind, "rest")) {
    if (count != 2) return usage_error();
    if (!parse_duration_ms(words[1].text, static_cast<size_t>(words[1].length), st.duration_ms))
      return fail(err, err_size, "profile rest: bad duration '%.*s' (90s, 20m, 3h)", words[1]);
    st.kind = StepKind::Rest;
  } else if (same(kind, "taper")) {
    if (count != 3 || !same(words[1], "to")) return usage_error();
    if (!quantity(words[2], "mA", 1, 100000, st.current_ma))
      return fail(err, err_size, "profile taper: bad current '%.*s' (as 150mA)", words[2]);
    st.kind = StepKind::Taper;
  } else if (same(kind, "charge") || same(kind, "discharge")) {
    if (count != 4 || !same(words[2], "to")) return usage_error();
    const bool charge = same(kind, "charge");
    double watts = 0;
    // The unit decides the kind of step, so each is tried in turn: 2000mA is a current, 25W is
    // stored as 25000 mW, and a charge accepts only mA.
    if (quantity(words[1], "mA", 1, 100000, st.current_ma)) {
      st.kind = charge ? StepKind::Charge : StepKind::DischargeCurrent;
    } else if (!charge && quantity(words[1], "W", 0.001, 10000, watts)) {
      st.kind = StepKind::DischargePower;
      st.power_mw = watts * 1000;
    } else if (!charge && quantity(words[1], "mW", 1, 1e7, st.power_mw)) {
      st.kind = StepKind::DischargePower;
    } else {
      return fail(err, err_size, charge ? "profile charge: bad current '%.*s' (as 2000mA)"
                                        : "profile discharge: bad current or power '%.*s' (as 2000mA or 25W)",
                  words[1]);
    }
    if (!quantity(words[3], "mV", 1000, 100000, st.voltage_mv))
      return fail(err, err_size, "profile: bad voltage '%.*s' (as 16800mV)", words[3]);
  } else {
    return fail(err, err_size, "profile: unknown step '%.*s' (charge, taper, rest, discharge)", kind);
  }
  // Appended only once the whole line has parsed, so a rejected line leaves the profile as it was.
  p.steps[p.step_count++] = st;
  return true;
}

// Must run before the pack's values are read. The first call starts the profile at that moment;
// later ones catch up to now_ms, and a time not past at_ms changes nothing.
void pack_advance(PackState& s, const PackProfile& p, uint64_t now_ms) {
  if (!s.started) {
    std::memset(&s, 0, sizeof s);
    s.started = true;
    s.at_ms = now_ms;
    s.step_began_ms = now_ms;
    s.quiet_since_ms = now_ms;
    s.quiet = true;
    s.charge_mah = p.pack.capacity_mah * p.pack.soc_percent / 100.0;
    s.fcc_mah = p.pack.fcc_mah;
    s.temperature_c = p.pack.ambient_c;
    s.cycle_count = p.pack.cycle_count;
    s.gauging = kQen | kDsg;
    s.battery_status = kBsInit | kBsDsg;
  }
  while (s.at_ms < now_ms) {
    // Long gaps are cut into pieces so that limits are tested often: 2500 ms runs as 1000, 1000
    // and 500.
    const uint64_t dt = now_ms - s.at_ms < kStepMs ? now_ms - s.at_ms : kStepMs;
    integrate(s, p, s.at_ms, dt);
    s.at_ms += dt;
  }
}

bool pack_word(const PackState& s, const PackProfile& p, uint8_t command, uint16_t& out) {
  const double remaining = s.charge_mah * s.fcc_mah / p.pack.capacity_mah;
  auto word = [&](double v) {
    // Negative values wrap to two's complement: -1250 mA becomes 0xFB1E.
    out = static_cast<uint16_t>(static_cast<int>(std::lround(v)) & 0xFFFF);
    return true;
  };
  // Capped at 65534 because 65535 is the answer for no usable current; 954 mAh at 3400 mA gives 17
  // minutes.
  auto minutes = [&](double mah, double ma) { return ma > 0.5 ? (std::fmin(mah / ma * 60.0, 65534)) : 65535.0; };
  switch (command) {
    case 0x08: return word((s.temperature_c + 273.15) * 10.0);
    case 0x09: return word(pack_mv(s, p, s.current_ma));
    case 0x0A: return word(s.current_ma);
    case 0x0B: return word(s.average_ma);
    case 0x0D: return word(100.0 * s.charge_mah / p.pack.capacity_mah);
    case 0x0E: return word(100.0 * remaining / p.pack.capacity_mah);
    case 0x0F: return word(remaining);
    case 0x10: return word(s.fcc_mah);
    case 0x11: return word(s.current_ma < 0 ? minutes(remaining, -s.current_ma) : 65535);
    case 0x12: return word(s.average_ma < 0 ? minutes(remaining, -s.average_ma) : 65535);
    case 0x13: return word(s.average_ma > 0 ? minutes(s.fcc_mah - remaining, s.average_ma) : 65535);
    case 0x16: return word(s.battery_status);
    case 0x17: return word(s.cycle_count);
    case 0x3C: case 0x3D: case 0x3E: case 0x3F: {
      const int cell = 0x3F - command;  // 0x3F is cell 1
      return word(cell < p.pack.cells ? cell_mv(s, p, cell, s.current_ma) : 0);
    }
    // False leaves out untouched, and live_answer then keeps the scenario's fixed word.
    default: return false;
  }
}

void pack_gauging_status(const PackState& s, uint8_t* bytes, size_t n) {
  if (n < 3) return;
  bytes[0] = static_cast<uint8_t>((bytes[0] & ~kOwnedLow) | (s.gauging & kOwnedLow));
  // A fixed 0x18 becomes 0x10 when the pack starts: the VOK bit belongs to the model and stays
  // clear until the pack has relaxed.
  bytes[1] = static_cast<uint8_t>((bytes[1] & ~(kOwnedLow >> 8)) | ((s.gauging & kOwnedLow) >> 8));
  bytes[2] = static_cast<uint8_t>((bytes[2] & ~kOwnedHigh) | (s.gauging_high & kOwnedHigh));
}

}  // namespace zl

// A simulated pack that changes over time: the cells and their state of
// charge, a cycle of charge, taper, rest and discharge steps driven by the
// clock in use, and the gauge's answers that follow from them (voltage,
// current, capacity, cell voltages, temperature, CycleCount, BatteryStatus
// and bq40z50's GaugingStatus). Given by a scenario's `pack` and `profile`
// lines; without a `profile` line the gauge keeps its fixed answers.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/numbers.h"

namespace zl {

constexpr int kMaxProfileSteps = 32;
constexpr int kMaxPackCells = 4;

// The pack's build and starting point (`pack` line; every key optional).
struct PackSpec {
  int cells;               // in series, 1..4
  double capacity_mah;     // true capacity of the cells (what the gauge can learn)
  double fcc_mah;          // the gauge's FullChargeCapacity before it learns
  double soc_percent;      // state of charge at the start
  double resistance_mohm;  // of one cell
  double ambient_c;        // the air around the pack
  double thermal_c_per_w;  // warming per watt lost in the cells, at steady state
  int cycle_count;         // CycleCount at the start
};

enum class StepKind : uint8_t {
  Charge,            // constant current up to a pack voltage
  Taper,             // the last charge voltage held until the current falls to a limit
  Rest,              // no current for a time
  DischargeCurrent,  // constant current down to a pack voltage
  DischargePower,    // constant power down to a pack voltage
};

struct ProfileStep {
  StepKind kind;
  double current_ma;   // Charge, DischargeCurrent: the current; Taper: the limit
  double power_mw;     // DischargePower
  double voltage_mv;   // Charge, Discharge*: the pack voltage that ends the step
  uint64_t duration_ms;  // Rest
};

struct PackProfile {
  PackSpec pack;
  ProfileStep steps[kMaxProfileSteps];
  int step_count;  // 0: no profile, the gauge's answers stay fixed
};

// The defaults: a 4S 3400 mAh pack at 50 %, no steps.
void profile_reset(PackProfile& p);

// One `pack` or `profile` line, its words after the directive given as
// (text, length) pairs. False with a message in err (no position).
struct Word {
  const char* text;
  int length;
};
bool profile_pack_line(PackProfile& p, const Word* words, int count, char* err, size_t err_size);
bool profile_step_line(PackProfile& p, const Word* words, int count, char* err, size_t err_size);

// The pack as it stands at a moment of the clock in use.
struct PackState {
  bool started;
  uint64_t at_ms;         // the clock the state stands at
  int step;               // index into the steps; step_count: past the last, resting
  uint64_t step_began_ms;
  double charge_mah;      // in the cells now
  double fcc_mah;         // the gauge's FullChargeCapacity
  double current_ma;      // + charging
  double average_ma;
  double temperature_c;
  double last_charge_mv;  // the voltage of the last Charge step, held by Taper
  double discharged_mah;  // towards the next CycleCount step
  int cycle_count;
  uint64_t quiet_since_ms;  // the current has been below the quit current since
  bool quiet;
  // The gauge's learning: the last open-circuit reading taken at rest.
  bool ocv_taken;         // during this rest
  bool has_ocv_point;
  double ocv_point_mah;
  uint16_t gauging;       // GaugingStatus bits the model owns, bytes 0 and 1
  uint8_t gauging_high;   // byte 2
  uint16_t battery_status;
  double ra_mark_soc;     // where the last resistance update was made
};

// Brings the state up to the clock's `now_ms` (the first call starts it).
void pack_advance(PackState& s, const PackProfile& p, uint64_t now_ms);

// The gauge's word answer for command `command` from the pack, when the
// pack drives that command; false to keep the scenario's answer.
bool pack_word(const PackState& s, const PackProfile& p, uint8_t command, uint16_t& out);

// bq40z50's GaugingStatus (three bytes, low first) over the scenario's
// answer: the bits the pack drives replaced.
void pack_gauging_status(const PackState& s, uint8_t* bytes, size_t n);

}  // namespace zl

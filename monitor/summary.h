// What a watch adds up as it runs: samples and gaps, the charge in and out
// (Current integrated over time), the first and last RSOC and full charge
// capacity, the extremes of the cell voltages and the temperature, and
// every flag that changed, with when. Fixed size: no allocation.
#pragma once
#include <cstddef>
#include <cstdint>

#include "monitor/sample.h"

namespace zl {

constexpr int kMaxFlagChanges = 64;

struct FlagChange {
  uint64_t at_ms;
  const char* register_label;  // "BatteryStatus", "GaugingStatus"
  char name[16];               // the bit's name
  bool set;                    // set (true) or cleared
};

struct Extremes {
  bool any = false;
  double low = 0;
  double high = 0;
  void add(double v);
};

struct Summary {
  uint64_t samples = 0;  // samples read (gaps not counted)
  uint64_t gaps = 0;     // times the bridge or gauge went away
  uint64_t gap_ms = 0;   // time without readings
  uint64_t last_ms = 0;  // the latest sample's time
  double charge_in_mah = 0;
  double charge_out_mah = 0;
  bool first_rsoc_ok = false, last_rsoc_ok = false;
  double first_rsoc = 0, last_rsoc = 0;
  bool first_fcc_ok = false, last_fcc_ok = false;
  double first_fcc = 0, last_fcc = 0;
  Extremes cell_mv;
  Extremes temperature_c;
  FlagChange changes[kMaxFlagChanges];
  int change_count = 0;    // kept
  int changes_lost = 0;    // beyond the kept ones
  // The sample before, for the integral and the flag comparison.
  bool have_current = false;
  double current_ma = 0;
  uint64_t current_at_ms = 0;
  bool have_status = false;
  uint16_t battery_status = 0;
  bool have_register = false;
  uint8_t register_bytes[4] = {};
  bool in_gap = false;
  uint64_t gap_began_ms = 0;
};

// Adds a sample (a gap sample opens or continues a gap).
void summary_add(Summary& s, const Sample& sample, Family family);

// The charge between two current readings dt_ms apart, the current taken as
// changing linearly between them, split into what flowed in (positive
// current) and out; both in mAh, both >= 0.
void charge_between(double from_ma, double to_ma, uint64_t dt_ms, double& in_mah, double& out_mah);

// "H:MM:SS" of a duration.
size_t format_duration(char* dst, size_t size, uint64_t ms);

// The summary as printed when the watch ends; capacity unit as sampled,
// and when it began (UTC, ISO 8601).
void print_summary(const Summary& s, uint64_t duration_ms, const char* capacity_unit, const char* began_utc);

// One more line of the summary, in its form: "Chart", "cycle.svg".
void summary_line(const char* label, const char* value);

}  // namespace zl

// The watch's running totals and the summary it ends with.
#include "monitor/summary.h"

#include <cstring>

#include "platform/console.h"

namespace zl {

// Gathers the samples of a watch into running totals and prints them at the end. summary_add takes
// the samples in order of time and keeps the last current and the last flags read, because charge
// and flag changes come from comparing one sample with an earlier one. A gap breaks the charge
// count but not the flag comparison. print_summary only reads the totals, so it can be called
// without disturbing them.
void Extremes::add(double v) {
  if (!any || v < low) low = v;
  if (!any || v > high) high = v;
  any = true;
}

// Takes the current as a straight line between the two readings and returns the area under it,
// charge in and charge out apart. From 1000 to 2000 mA over 36 s (0.01 h) the mean of 1500 mA
// gives 15 mAh in. Both results are overwritten, not added to.
void charge_between(double from_ma, double to_ma, uint64_t dt_ms, double& in_mah, double& out_mah) {
  const double hours = static_cast<double>(dt_ms) / 3600000.0;
  in_mah = out_mah = 0;
  // Readings of one sign, zero included, are settled here. What remains has strictly opposite
  // signs, so the division below cannot be by zero.
  if ((from_ma >= 0 && to_ma >= 0) || (from_ma <= 0 && to_ma <= 0)) {
    const double q = (from_ma + to_ma) / 2 * hours;
    if (q >= 0) {
      in_mah = q;
    } else {
      out_mah = -q;
    }
    return;
  }
  // The line crosses zero: each side's triangle apart.
  const double cross = from_ma / (from_ma - to_ma) * hours;
  // From 1000 to -500 mA over 0.03 h the line crosses zero at 0.02 h: the first triangle is 10
  // mAh, the second -2.5, so 10 goes in and 2.5 out.
  const double first = from_ma * cross / 2;
  const double second = to_ma * (hours - cross) / 2;
  in_mah = first > 0 ? first : second;
  out_mah = first > 0 ? -second : -first;
}

// Whole seconds, the rest dropped, and hours without an upper limit: 3725000 ms gives "1:02:05".
size_t format_duration(char* dst, size_t size, uint64_t ms) {
  const uint64_t s = ms / 1000;
  return format_to(dst, size, "%llu:%02u:%02u", static_cast<unsigned long long>(s / 3600),
                   static_cast<unsigned>(s / 60 % 60), static_cast<unsigned>(s % 60));
}

namespace {

void note_change(Summary& s, uint64_t at, const char* label, const char* name, bool set) {
  // With the list full, the earliest changes stay and later ones are only counted.
  if (s.change_count == kMaxFlagChanges) {
    ++s.changes_lost;
    return;
  }
  FlagChange& c = s.changes[s.change_count++];
  c.at_ms = at;
  // Only the pointer is kept, so the label must outlive the summary; the callers pass a literal or
  // a label from family_watch's tables. The name is copied, trimmed and, if too long, cut.
  c.register_label = label;
  c.set = set;
  while (*name == ' ') ++name;
  size_t len = std::strlen(name);
  while (len > 0 && name[len - 1] == ' ') --len;
  if (len >= sizeof c.name) len = sizeof c.name - 1;
  std::memcpy(c.name, name, len);
  c.name[len] = '\0';
}

void compare_flags(Summary& s, const Sample& sample, Family family) {
  if (sample.status_ok) {
    // The first word read only sets the base, so flags already set when the watch starts are not
    // changes. A failed read leaves the base alone: a flag that changed meanwhile is noted at the
    // next good read, with that sample's time.
    if (s.have_status) {
      const Family f = family == kFamilyCount ? kBq40z50 : family;
      for (const WordFlag& flag : battery_status_flags(f)) {
        const bool was = s.battery_status & flag.mask;
        const bool is = sample.battery_status & flag.mask;
        if (was != is) note_change(s, sample.elapsed_ms, "BatteryStatus", flag.name, is);
      }
    }
    s.have_status = true;
    s.battery_status = sample.battery_status;
  }
  if (sample.register_ok) {
    const FamilyWatch& fw = family_watch(family);
    if (s.have_register) {
      for (const ByteFlag& flag : fw.flags) {
        if (flag.byte >= 4) continue;
        const bool was = s.register_bytes[flag.byte] & flag.mask;
        const bool is = sample.register_bytes[flag.byte] & flag.mask;
        if (was != is) note_change(s, sample.elapsed_ms, fw.register_label, flag.name, is);
      }
    }
    s.have_register = true;
    // Stored after the comparison, which needs the older bytes.
    std::memcpy(s.register_bytes, sample.register_bytes, sizeof s.register_bytes);
  }
}

}  // namespace

void summary_add(Summary& s, const Sample& sample, Family family) {
  // Set for gaps too, because print_summary measures a gap still open at the end up to this time.
  s.last_ms = sample.elapsed_ms;
  if (sample.gap) {
    // Gap samples in a row are one gap, timed from the first of them.
    if (!s.in_gap) {
      s.in_gap = true;
      s.gap_began_ms = sample.elapsed_ms;
      ++s.gaps;
    }
    s.have_current = false;  // no charge is counted across a gap
    return;
  }
  if (s.in_gap) {
    s.in_gap = false;
    // A gap lasts until the first sample with readings: gap samples at 10000 and 12000 and a
    // reading at 14000 add 4000 ms.
    s.gap_ms += sample.elapsed_ms - s.gap_began_ms;
  }
  ++s.samples;
  if (sample.ok[kCurrent]) {
    const double now = sample.value[kCurrent];
    // A later time is required because the unsigned difference would wrap if time stood behind. If
    // a current read failed in between, the last good one is still the start, so the line spans
    // the missing reading.
    if (s.have_current && sample.elapsed_ms > s.current_at_ms) {
      double in = 0, out = 0;
      charge_between(s.current_ma, now, sample.elapsed_ms - s.current_at_ms, in, out);
      s.charge_in_mah += in;
      s.charge_out_mah += out;
    }
    s.have_current = true;
    s.current_ma = now;
    s.current_at_ms = sample.elapsed_ms;
  }
  if (sample.ok[kRsoc]) {
    // The first value is set once and the last one at each good read, so after a single reading
    // both are the same.
    if (!s.first_rsoc_ok) s.first_rsoc = sample.value[kRsoc];
    s.first_rsoc_ok = true;
    s.last_rsoc_ok = true;
    s.last_rsoc = sample.value[kRsoc];
  }
  if (sample.ok[kFullChargeCapacity]) {
    if (!s.first_fcc_ok) s.first_fcc = sample.value[kFullChargeCapacity];
    s.first_fcc_ok = true;
    s.last_fcc_ok = true;
    s.last_fcc = sample.value[kFullChargeCapacity];
  }
  for (int c = kCell1; c <= kCell4; ++c) {
    // A cell at 0 is an absent one and would pull the lowest voltage down to 0.
    if (sample.ok[c] && sample.value[c] > 0) s.cell_mv.add(sample.value[c]);
  }
  if (sample.ok[kTemperature]) s.temperature_c.add(sample.value[kTemperature]);
  compare_flags(s, sample, family);
}

void summary_line(const char* label, const char* value) {
  set_colour(Cyan);
  print(" %-20s", label);
  set_colour(White);
  print("%s\n", value);
}

// Inside this function capacity_unit is the text passed in and hides the function of that name. It
// must match the mode the samples were read with, as the values are already scaled.
void print_summary(const Summary& s, uint64_t duration_ms, const char* capacity_unit, const char* began_utc) {
  char text[160];
  char d[32];
  set_colour(Yellow);
  print(" Watch summary\n");
  format_duration(d, sizeof d, duration_ms);
  format_to(text, sizeof text, "%s (from %s)", d, began_utc);
  summary_line("Duration", text);
  if (s.gaps > 0) {
    char g[32];
    // An open gap is not yet in gap_ms, so its time so far is added: 4000 ms closed plus one from
    // 20000 to 26000 shows as 0:00:10.
    format_duration(g, sizeof g, s.gap_ms + (s.in_gap ? s.last_ms - s.gap_began_ms : 0));
    format_to(text, sizeof text, "%llu, %llu gap%s: %s without readings%s", static_cast<unsigned long long>(s.samples),
              static_cast<unsigned long long>(s.gaps), s.gaps == 1 ? "" : "s", g,
              s.in_gap ? ", the bridge still gone at the end" : "");
  } else {
    format_to(text, sizeof text, "%llu", static_cast<unsigned long long>(s.samples));
  }
  summary_line("Samples", text);
  format_to(text, sizeof text, "%.1f mAh%s", s.charge_in_mah, s.gaps ? " (not counted during gaps)" : "");
  summary_line("Charge in", text);
  format_to(text, sizeof text, "%.1f mAh%s", s.charge_out_mah, s.gaps ? " (not counted during gaps)" : "");
  summary_line("Charge out", text);
  // The flag of the first value answers for the last one too, since summary_add sets both
  // together.
  if (s.first_rsoc_ok) {
    format_to(text, sizeof text, "%.0f %% -> %.0f %%", s.first_rsoc, s.last_rsoc);
  } else {
    format_to(text, sizeof text, "not read");
  }
  summary_line("RSOC", text);
  if (s.first_fcc_ok) {
    format_to(text, sizeof text, "%.0f %s -> %.0f %s", s.first_fcc, capacity_unit, s.last_fcc, capacity_unit);
  } else {
    format_to(text, sizeof text, "not read");
  }
  summary_line("Full Charge Cap.", text);
  // low and high mean nothing until a first value has been added.
  if (s.cell_mv.any) {
    format_to(text, sizeof text, "%.0f mV lowest, %.0f mV highest", s.cell_mv.low, s.cell_mv.high);
  } else {
    format_to(text, sizeof text, "not read");
  }
  summary_line("Cell voltage", text);
  if (s.temperature_c.any) {
    format_to(text, sizeof text, "%.1f degC lowest, %.1f degC highest", s.temperature_c.low, s.temperature_c.high);
  } else {
    format_to(text, sizeof text, "not read");
  }
  summary_line("Temperature", text);
  // The total includes the changes that were not kept; the colon appears only when a list follows.
  format_to(text, sizeof text, "%d%s", s.change_count + s.changes_lost, s.change_count ? ":" : "");
  summary_line("Flag changes", text);
  for (int i = 0; i < s.change_count; ++i) {
    const FlagChange& c = s.changes[i];
    format_duration(d, sizeof d, c.at_ms);
    set_colour(White);
    print("   %9s  %s %c%s\n", d, c.register_label, c.set ? '+' : '-', c.name);
  }
  if (s.changes_lost > 0) print("   and %d more, not kept\n", s.changes_lost);
  set_colour(White);
}

}  // namespace zl

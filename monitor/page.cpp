// The watch's page and its line form. Every line has a fixed width and the
// page a fixed number of lines, so drawing it again over itself leaves
// nothing of the one before.
#include "monitor/page.h"

#include <cstring>

#include "platform/console.h"

namespace zl {
namespace {

// Turns a sample into text, either as a coloured page or as one line without colours. print_page
// lays out the current sample and marks what changed against the sample its caller passes as the
// one before; nothing is kept here between calls. Both forms take their numbers from value_text
// and their flag and seal names from the sample helpers, so a reading appears in the same words in
// each. The page keeps its shape because the formats pad and cut the text, and because its
// branches print equal numbers of lines.
constexpr int kWidth = 78;
constexpr char kRule[] =
    "------------------------------------------------------------------------------";
// The rule is typed out, so changing kWidth alone stops the build here.
static_assert(sizeof kRule - 1 == kWidth);

// A value as shown: its number in the quantity's decimals, or "not read".
size_t value_text(const Sample& s, int q, char* dst, size_t size) {
  if (s.gap || !s.ok[q]) return format_to(dst, size, "not read");
  return format_to(dst, size, "%.*f", kQuantityInfo[q].decimals, s.value[q]);
}

bool changed(const Sample& now, const Sample* before, int q) {
  if (!before || before->gap || now.gap || !now.ok[q] || !before->ok[q]) return false;
  char a[24], b[24];
  value_text(now, q, a, sizeof a);
  value_text(*before, q, b, sizeof b);
  return std::strcmp(a, b) != 0;
}

// The table holds mAh for the two capacities, so the capacity mode has to override it here.
const char* unit_of(const PageView& v, int q) {
  if (q == kRemainingCapacity || q == kFullChargeCapacity) return capacity_unit(v.capacity_mode);
  return kQuantityInfo[q].unit;
}

// One cell of the two-column block: 39 columns.
void cell(const char* label, const char* value, const char* unit, bool ok, bool marked) {
  set_colour(Cyan);
  print(" %-16s", label);
  // A failed read comes before a change in the choice of colour.
  set_colour(!ok ? Red : marked ? Yellow : White);
  // The unit's field is padded even when empty. With the label's 17 columns this makes 17 + 10 + 1
  // + 7 + 1 + 3 = 39, half of kWidth; a label longer than 16 would push the right column out.
  print("%10s %-7s%c   ", value, ok ? unit : "", marked ? '*' : ' ');
}

void quantity_cell(const PageView& v, const Sample& now, const Sample* before, int q) {
  char text[24];
  value_text(now, q, text, sizeof text);
  cell(kQuantityInfo[q].label, text, unit_of(v, q), !now.gap && now.ok[q], changed(now, before, q));
}

// A flag line: label, hex, then the names over up to two lines.
void flag_lines(const char* label, const char* hex, const char* names, bool ok, bool marked) {
  set_colour(Cyan);
  print(" %-16s", label);
  set_colour(!ok ? Red : marked ? Yellow : White);
  print("%-8s%c ", ok ? hex : "not read", marked ? '*' : ' ');
  // The label takes 17 columns and the hex with its mark 10, which leaves 78 - 27 = 51 for names.
  constexpr int kRoom = kWidth - 27;
  size_t len = std::strlen(names);
  size_t first = len;
  if (len > kRoom) {
    // Steps back from column 51 to a space, so that no name is split. A space at index 51 itself
    // lets the first line use its full room; text without a space is cut at 51.
    first = kRoom;
    while (first > 0 && names[first] != ' ') --first;
    if (first == 0) first = kRoom;
  }
  print("%-*.*s\n", kRoom, static_cast<int>(first), names);
  const char* rest = names + first;
  while (*rest == ' ') ++rest;
  // Printed even when nothing is left over, so a flag block takes two lines whatever is set. Names
  // beyond this second line are cut.
  print("%27s%-*.*s\n", "", kRoom, kRoom, rest);
}

void rule() {
  set_colour(Magenta);
  print("%s\n", kRule);
}

}  // namespace

void print_page(const PageView& v, const Sample& now, const Sample* before, const Summary& summary,
                const char* time_utc, const char* status, const char* outputs, bool output_failing) {
  char text[160];
  char run[32];
  format_duration(run, sizeof run, now.elapsed_ms);
  set_colour(Yellow);
  format_to(text, sizeof text, " Zellora watch  %s  %s", v.family_name, v.pack);
  print("%-*.*s\n", kWidth, kWidth, text);
  set_colour(White);
  char every[24];
  format_to(every, sizeof every, "%g s", v.interval_ms / 1000.0);
  // The precision of 19 keeps the time up to its seconds: "2026-12-17T17:40:12.250Z" loses
  // ".250Z".
  format_to(text, sizeof text, " every %s   run %s   samples %llu   %.19s UTC", every, run,
            static_cast<unsigned long long>(summary.samples), time_utc);
  print("%-*.*s\n", kWidth, kWidth, text);
  rule();
  constexpr int kLeft[] = {kVoltage, kCurrent, kAverageCurrent, kTemperature, kRsoc, kRemainingCapacity,
                           kFullChargeCapacity};
  // Partner of kLeft, row by row. Quantities are never negative, so -1 can stand for the cell
  // spread and -2 for the seal state. The loop runs over kLeft's length, so both lists need the
  // same number of entries.
  constexpr int kRight[] = {kCell1, kCell2, kCell3, kCell4, -1, kCycleCount, -2};
  for (size_t row = 0; row < sizeof kLeft / sizeof kLeft[0]; ++row) {
    quantity_cell(v, now, before, kLeft[row]);
    if (kRight[row] >= 0) {
      quantity_cell(v, now, before, kRight[row]);
    } else if (kRight[row] == -1) {
      double spread = 0;
      double was = 0;
      // cell_spread fills spread and also tells whether two cells answered; with fewer, the cell
      // shows "not read".
      const bool ok = !now.gap && cell_spread(now, spread);
      const bool marked = ok && before && !before->gap && cell_spread(*before, was) && was != spread;
      format_to(text, sizeof text, ok ? "%.0f" : "not read", spread);
      cell("Cell spread", text, "mV", ok, marked);
    } else {
      // The seal state: a wider value, for "full access (unconfirmed)".
      const bool told = v.family != kFamilyCount && v.family != kBq9000;
      const char* seal = now.gap ? nullptr : seal_name(now, v.family);
      const bool marked = seal && before && !before->gap && before->seal != now.seal;
      set_colour(Cyan);
      print(" %-11s", "Seal state");
      set_colour(!told ? White : !seal ? Red : marked ? Yellow : White);
      // 12 columns of label, 26 of value and the mark make 39, the same as cell() gives, so the
      // row still ends at column 78.
      print("%-26.26s%c", !told ? "not read for this family" : seal ? seal : "not read", marked ? '*' : ' ');
    }
    print("\n");
  }
  rule();
  char hex[16];
  char names[160];
  {
    const bool ok = !now.gap && now.status_ok;
    format_to(hex, sizeof hex, "%04X", now.battery_status);
    battery_status_names(now, v.family, names, sizeof names);
    // Compares the whole word, so a bit that has no name in the flag table also marks the line.
    const bool marked = ok && before && !before->gap && before->status_ok && before->battery_status != now.battery_status;
    flag_lines("BatteryStatus", hex, ok ? names : "", ok, marked);
  }
  const FamilyWatch& fw = family_watch(v.family);
  if (fw.register_label) {
    const bool ok = !now.gap && now.register_ok;
    register_hex(now, v.family, hex, sizeof hex);
    register_names(now, v.family, names, sizeof names);
    // All four bytes can be compared whatever the register's size: read_sample clears the sample
    // first, so bytes beyond the register are 0 on both sides.
    const bool marked = ok && before && !before->gap && before->register_ok &&
                        std::memcmp(before->register_bytes, now.register_bytes, sizeof now.register_bytes) != 0;
    flag_lines(fw.register_label, hex, ok ? names : "", ok, marked);
  } else {
    // Two lines, as flag_lines prints, so the page stays at kPageLines for a family without a
    // register.
    print("%-*s\n%-*s\n", kWidth, " No gauging register is read for this family.", kWidth, "");
  }
  rule();
  set_colour(White);
  format_to(text, sizeof text, " Charge in %.1f mAh, out %.1f mAh   gaps %llu", summary.charge_in_mah,
            summary.charge_out_mah, static_cast<unsigned long long>(summary.gaps));
  print("%-*.*s\n", kWidth, kWidth, text);
  if (summary.change_count > 0) {
    const FlagChange& c = summary.changes[summary.change_count - 1];
    format_duration(run, sizeof run, c.at_ms);
    format_to(text, sizeof text, " Last flag change at %s: %s %c%s (%d so far)", run, c.register_label,
              c.set ? '+' : '-', c.name, summary.change_count + summary.changes_lost);
  } else {
    format_to(text, sizeof text, " No flag change yet");
  }
  print("%-*.*s\n", kWidth, kWidth, text);
  set_colour(status[0] ? Red : Green);
  format_to(text, sizeof text, " %s", status[0] ? status : "All values read.");
  print("%-*.*s\n", kWidth, kWidth, text);
  set_colour(output_failing ? Red : White);
  format_to(text, sizeof text, " %s", outputs[0] ? outputs : "No log or chart is written (--csv, --chart)");
  print("%-*.*s\n", kWidth, kWidth, text);
  rule();
  set_colour(Cyan);
  if (v.for_ms) {
    format_duration(run, sizeof run, v.for_ms);
    format_to(text, sizeof text, " Ends after %s%s", run, v.keys ? "; q or Ctrl-C ends it now" : "; Ctrl-C ends it now");
  } else {
    format_to(text, sizeof text, " %s", v.keys ? "q or Ctrl-C ends the watch" : "Ctrl-C ends the watch");
  }
  print("%-*.*s\n", kWidth, kWidth, text);
  set_colour(White);
}

// Values carry their unit directly, as in "voltage=12600mV", and a failed one reads "voltage=not
// read". The fields stay in the order of Quantity. A gap ends the line after its error, since it
// has no values to show.
void print_sample_line(const PageView& v, const Sample& now, const char* time_utc) {
  char run[32];
  format_duration(run, sizeof run, now.elapsed_ms);
  print("%s %s", time_utc, run);
  if (now.gap) {
    print(" gap: %s\n", now.error);
    return;
  }
  char text[24];
  for (int q = 0; q < kQuantityCount; ++q) {
    value_text(now, q, text, sizeof text);
    print(" %s=%s%s", kQuantityInfo[q].key, text, now.ok[q] ? unit_of(v, q) : "");
  }
  char hex[16];
  char names[160];
  battery_status_names(now, v.family, names, sizeof names);
  if (now.status_ok) {
    print(" battery_status=%04X[%s]", now.battery_status, names);
  } else {
    print(" battery_status=not read");
  }
  const FamilyWatch& fw = family_watch(v.family);
  if (fw.register_label) {
    register_hex(now, v.family, hex, sizeof hex);
    register_names(now, v.family, names, sizeof names);
    // After a failed read the names are empty, so this prints "not read[]" behind the label.
    print(" %s=%s[%s]", fw.register_label, now.register_ok ? hex : "not read", names);
  }
  const char* seal = seal_name(now, v.family);
  // An unread seal state is left out here, where the other fields say "not read".
  if (seal) print(" seal=%s", seal);
  if (now.error[0]) print(" not read: %s", now.error);
  print("\n");
}

}  // namespace zl

// A small SVG writer for the watch's chart: no plotting library in the
// distribution builds for the static Windows program, and the chart needs
// only lines, text and a few rectangles.
#include "monitor/chart.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <string_view>

#include "monitor/csv.h"

namespace zl {
namespace {

struct PanelLook {
  const char* title;
  const char* colour;
};
constexpr PanelLook kPanels[kChartQuantities] = {
    {"Voltage (V)", "#1f5fbf"},
    {"Current (A)", "#c8283c"},
    {"Temperature (C)", "#e07b00"},
    {"RSOC (%)", "#2a9d3a"},
};

// The CSV columns each quantity comes from, and its scale to the chart's unit.
struct Column {
  const char* name;
  double scale;
};
constexpr Column kColumns[kChartQuantities] = {
    {"voltage_mV", 0.001}, {"current_mA", 0.001}, {"temperature_degC", 1}, {"rsoc_pct", 1}};

constexpr double kWidth = 1000;
constexpr double kLeft = 90;
constexpr double kRight = 20;
constexpr double kTop = 64;
constexpr double kPanelHeight = 150;
constexpr double kPanelGap = 22;
constexpr double kBottom = 56;
constexpr double kPanelCount = kChartQuantities;
static_assert(kWidth - kLeft - kRight == kChartPlotColumns, "a time column per pixel of the plot");
// The bottom of the last panel: where the time axis runs.
constexpr double kAxisY = kTop + kPanelCount * kPanelHeight + (kPanelCount - 1) * kPanelGap;

std::string escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default:
        // Printable ASCII only: what a log holds is shown, never interpreted.
        out += (c >= 0x20 && c < 0x7F) ? c : '?';
    }
  }
  return out;
}

std::string fmt(const char* format, double a) {
  char text[64];
  std::snprintf(text, sizeof text, format, a);
  return text;
}

// A step of 1, 2 or 5 times a power of ten that cuts span into about n parts.
double nice_step(double span, int n) {
  const double raw = span / n;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0, 10.0}) {
    if (raw <= m * power) return m * power;
  }
  return 10 * power;
}

// Steps of the time axis, in seconds.
double time_step(double span_s) {
  constexpr double kSteps[] = {1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200, 10800, 21600, 43200, 86400};
  for (double s : kSteps) {
    if (span_s / s <= 10) return s;
  }
  return std::ceil(span_s / 10 / 86400) * 86400;
}

// The names of a flags field, sorted, each once; at most kMaxNames.
constexpr int kMaxNames = 48;
int names_of(std::string_view flags, std::string_view (&names)[kMaxNames]) {
  int n = 0;
  size_t at = 0;
  while (at < flags.size() && n < kMaxNames) {
    size_t end = flags.find(' ', at);
    if (end == std::string_view::npos) end = flags.size();
    if (end > at) names[n++] = flags.substr(at, end - at);
    at = end + 1;
  }
  std::sort(names, names + n);
  return static_cast<int>(std::unique(names, names + n) - names);
}

bool has_name(const std::string_view* names, int n, std::string_view name) {
  return std::binary_search(names, names + n, name);
}

void add_mark(ChartSeries& series, int64_t unix_ms, const char* label, char sign, std::string_view name) {
  if (series.marks.size() >= kChartMarksKept) {
    ++series.marks_lost;
    return;
  }
  ChartMark m{};
  m.unix_ms = unix_ms;
  std::snprintf(m.text, sizeof m.text, "%s %c%.*s", label, sign, static_cast<int>(name.size()), name.data());
  series.marks.push_back(m);
}

// Folds column b (the later) into a.
void merge_into(ChartColumn& a, const ChartColumn& b) {
  a.last_ms = std::max(a.last_ms, b.last_ms);
  for (int q = 0; q < kChartQuantities; ++q) {
    ChartTrace& x = a.trace[q];
    const ChartTrace& y = b.trace[q];
    if (x.ok && y.ok) {
      x.min = std::min(x.min, y.min);
      x.max = std::max(x.max, y.max);
      x.last = y.last;
      x.break_after = x.break_after || y.break_before || y.break_after;
    } else if (x.ok) {
      x.break_after = x.break_after || y.break_before;
    } else if (y.ok) {
      const bool before = x.break_before;
      x = y;
      x.break_before = x.break_before || before;
    } else {
      x.break_before = x.break_before || y.break_before;
    }
  }
}

// Puts neighbouring columns with the same bucket at the current width together.
void rebucket(ChartSeries& series) {
  size_t kept = 0;
  for (size_t i = 0; i < series.columns.size(); ++i) {
    ChartColumn c = series.columns[i];
    // A row out of time order joins the column before: the store stays bounded.
    if (kept > 0 && c.bucket <= series.columns[kept - 1].bucket) {
      merge_into(series.columns[kept - 1], c);
    } else {
      series.columns[kept++] = c;
    }
  }
  series.columns.resize(kept);
}

std::string utc_text(int64_t unix_ms) {
  char text[40];
  format_utc(text, sizeof text, unix_ms);
  // "2026-12-17T17:40:12.000Z" shown as "2026-12-17 17:40"
  std::string t(text);
  return t.substr(0, 10) + " " + t.substr(11, 5);
}

}  // namespace

void chart_begin(ChartSeries& series) {
  series.pack.clear();
  series.columns.clear();
  series.columns.reserve(kChartColumnsKept);
  series.marks.clear();
  series.marks.reserve(kChartMarksKept);
  series.width_ms = 0;
  series.first_ms = series.last_ms = 0;
  series.points = 0;
  series.marks_lost = 0;
  for (ChartSeries::Flags& f : series.flags) f = {};
}

void chart_add(ChartSeries& series, const ChartPoint& point) {
  ChartColumn c{};
  c.last_ms = point.unix_ms;
  for (int q = 0; q < kChartQuantities; ++q) {
    ChartTrace& t = c.trace[q];
    t.ok = !point.gap && point.ok[q];
    if (t.ok) t.min = t.max = t.last = point.value[q];
    t.break_before = !t.ok;
  }
  if (series.points++ == 0) series.first_ms = series.last_ms = point.unix_ms;
  series.last_ms = std::max(series.last_ms, point.unix_ms);
  if (series.width_ms == 0) {
    if (series.columns.size() < kChartColumnsKept) {
      c.bucket = static_cast<int64_t>(series.columns.size());
      series.columns.push_back(c);
      return;
    }
    // Full of samples: from here on, time columns as wide as the span needs.
    const int64_t span = series.last_ms - series.first_ms;
    series.width_ms = 1;
    while (span / series.width_ms >= static_cast<int64_t>(kChartColumnsKept)) series.width_ms *= 2;
    for (ChartColumn& k : series.columns) k.bucket = std::max<int64_t>(0, k.last_ms - series.first_ms) / series.width_ms;
    rebucket(series);
  }
  c.bucket = std::max<int64_t>(0, point.unix_ms - series.first_ms) / series.width_ms;
  while (c.bucket >= static_cast<int64_t>(kChartColumnsKept)) {
    // Past the last column: neighbours merged, each column twice as long.
    series.width_ms *= 2;
    c.bucket /= 2;
    for (ChartColumn& k : series.columns) k.bucket /= 2;
    rebucket(series);
  }
  if (!series.columns.empty() && c.bucket <= series.columns.back().bucket) {
    merge_into(series.columns.back(), c);
  } else {
    series.columns.push_back(c);
  }
}

void chart_flags(ChartSeries& series, int which, const char* label, int64_t unix_ms, const char* names) {
  ChartSeries::Flags& f = series.flags[which];
  std::string_view now[kMaxNames];
  const int n = names_of(names, now);
  if (f.have) {
    std::string_view before[kMaxNames];
    const int m = names_of(f.names, before);
    for (int i = 0; i < n; ++i)
      if (!has_name(before, m, now[i])) add_mark(series, unix_ms, label, '+', now[i]);
    for (int i = 0; i < m; ++i)
      if (!has_name(now, n, before[i])) add_mark(series, unix_ms, label, '-', before[i]);
  }
  std::snprintf(f.names, sizeof f.names, "%s", names);
  f.have = true;
}

bool chart_from_csv(const char* path, ChartSeries& out, char* why, size_t why_size) {
  auto fail = [&](const char* text) {
    std::snprintf(why, why_size, "%s", text);
    return false;
  };
  chart_begin(out);
  std::FILE* f = std::fopen(path, "rb");
  if (!f) {
    std::snprintf(why, why_size, "cannot open %s: %s", path, std::strerror(errno));
    return false;
  }
  constexpr int kMaxFields = 64;
  char line[kCsvLineSize + 2];
  char* fields[kMaxFields];
  if (!std::fgets(line, sizeof line, f)) {
    std::fclose(f);
    return fail("the file is empty: no header line");
  }
  line[std::strcspn(line, "\r\n")] = '\0';
  const int columns = csv_split(line, fields, kMaxFields);
  int time_at = -1, pack_at = -1, at[kChartQuantities] = {-1, -1, -1, -1};
  struct FlagColumn {
    int at;
    const char* label;
  } flag_columns[kChartFlagRegisters];
  int flag_count = 0;
  for (int i = 0; i < columns; ++i) {
    const std::string name = fields[i];
    if (name == "time_utc") time_at = i;
    if (name == "pack") pack_at = i;
    for (int q = 0; q < kChartQuantities; ++q) {
      if (name == kColumns[q].name) at[q] = i;
    }
    const char* label = name == "battery_status_flags"     ? "BatteryStatus"
                        : name == "gauging_status_flags"   ? "GaugingStatus"
                        : name == "operation_status_flags" ? "OperationStatus"
                                                           : nullptr;
    if (label && flag_count < kChartFlagRegisters) flag_columns[flag_count++] = {i, label};
  }
  if (time_at < 0) {
    std::fclose(f);
    return fail("no time_utc column: not a watch log");
  }
  int row = 1;
  bool unreadable = false;
  while (std::fgets(line, sizeof line, f)) {
    ++row;
    line[std::strcspn(line, "\r\n")] = '\0';
    if (line[0] == '\0') continue;
    const int n = csv_split(line, fields, kMaxFields);
    ChartPoint p{};
    if (n <= time_at || !parse_utc(fields[time_at], p.unix_ms)) {
      unreadable = true;  // a row cut off by a killed run, or foreign: skipped
      continue;
    }
    bool any = false;
    for (int q = 0; q < kChartQuantities; ++q) {
      if (at[q] < 0 || at[q] >= n || fields[at[q]][0] == '\0') continue;
      char* end = nullptr;
      const double v = std::strtod(fields[at[q]], &end);
      if (end == fields[at[q]] || *end != '\0' || !std::isfinite(v)) continue;
      p.ok[q] = true;
      p.value[q] = v * kColumns[q].scale;
      any = true;
    }
    p.gap = !any;
    if (pack_at >= 0 && pack_at < n && out.pack.empty()) out.pack = fields[pack_at];
    for (int c = 0; c < flag_count; ++c) {
      const int i = flag_columns[c].at;
      if (p.gap || i >= n) continue;
      chart_flags(out, c, flag_columns[c].label, p.unix_ms, fields[i]);
    }
    chart_add(out, p);
  }
  const bool read_error = std::ferror(f) != 0;
  std::fclose(f);
  if (read_error) return fail("the file cannot be read");
  if (out.points == 0) return fail(unreadable ? "no row with a time could be read" : "no rows: nothing to draw");
  return true;
}

std::string chart_svg(const ChartSeries& series) {
  const int64_t t0 = series.first_ms;
  const int64_t t1 = series.last_ms;
  const double span_ms = t1 > t0 ? static_cast<double>(t1 - t0) : 1000.0;
  const double plot_w = kWidth - kLeft - kRight;
  const double height = kAxisY + kBottom;
  auto x_of = [&](int64_t t) { return kLeft + plot_w * static_cast<double>(t - t0) / span_ms; };

  std::string s;
  s += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  s += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + fmt("%.0f", kWidth) + "\" height=\"" +
       fmt("%.0f", height) + "\" viewBox=\"0 0 " + fmt("%.0f", kWidth) + " " + fmt("%.0f", height) +
       "\" font-family=\"sans-serif\" font-size=\"12\">\n";
  s += "<rect x=\"0\" y=\"0\" width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
  const std::string pack = series.pack.empty() ? "pack not named" : series.pack;
  s += "<text x=\"" + fmt("%.0f", kWidth / 2) + "\" y=\"24\" text-anchor=\"middle\" font-size=\"16\" font-weight=\"bold\">" +
       escaped("Zellora watch: " + pack) + "</text>\n";
  s += "<text x=\"" + fmt("%.0f", kWidth / 2) + "\" y=\"44\" text-anchor=\"middle\">" +
       escaped(utc_text(t0) + " to " + utc_text(t1) + " UTC, " + std::to_string(series.points) + " samples, " +
               std::to_string(series.marks.size() + series.marks_lost) + " flag changes (dashed" +
               (series.marks_lost ? ", the first " + std::to_string(series.marks.size()) + " drawn)" : ")")) +
       "</text>\n";

  for (int q = 0; q < kChartQuantities; ++q) {
    const double top = kTop + q * (kPanelHeight + kPanelGap);
    const double bottom = top + kPanelHeight;
    bool any = false;
    double lo = 0, hi = 0;
    for (const ChartColumn& c : series.columns) {
      const ChartTrace& t = c.trace[q];
      if (!t.ok) continue;
      if (!any || t.min < lo) lo = t.min;
      if (!any || t.max > hi) hi = t.max;
      any = true;
    }
    if (!any) lo = 0, hi = 1;
    if (hi - lo < 1e-9) lo -= 1, hi += 1;
    const double step = nice_step(hi - lo, 4);
    lo = std::floor(lo / step) * step;
    hi = std::ceil(hi / step) * step;
    auto y_of = [&](double v) { return bottom - kPanelHeight * (v - lo) / (hi - lo); };

    s += "<rect x=\"" + fmt("%.1f", kLeft) + "\" y=\"" + fmt("%.1f", top) + "\" width=\"" + fmt("%.1f", plot_w) +
         "\" height=\"" + fmt("%.1f", kPanelHeight) + "\" fill=\"#fafafa\" stroke=\"#999999\"/>\n";
    const int decimals = step >= 1 ? 0 : step >= 0.1 ? 1 : 2;
    for (double v = lo; v <= hi + step / 2; v += step) {
      const double y = y_of(v);
      s += "<line x1=\"" + fmt("%.1f", kLeft) + "\" y1=\"" + fmt("%.1f", y) + "\" x2=\"" + fmt("%.1f", kLeft + plot_w) +
           "\" y2=\"" + fmt("%.1f", y) + "\" stroke=\"#e0e0e0\"/>\n";
      char label[32];
      std::snprintf(label, sizeof label, "%.*f", decimals, std::fabs(v) < step / 1e6 ? 0.0 : v);
      s += "<text x=\"" + fmt("%.1f", kLeft - 6) + "\" y=\"" + fmt("%.1f", y + 4) + "\" text-anchor=\"end\">" + label +
           "</text>\n";
    }
    s += "<text transform=\"translate(16 " + fmt("%.1f", (top + bottom) / 2) +
         ") rotate(-90)\" text-anchor=\"middle\" font-weight=\"bold\" fill=\"" + kPanels[q].colour + "\">" +
         escaped(kPanels[q].title) + "</text>\n";
    // The line, broken where a reading is missing; a column of many samples
    // drawn as its lowest and highest, ending at its last.
    std::string points;
    auto flush = [&]() {
      if (points.find(' ') != std::string::npos) {
        s += "<polyline fill=\"none\" stroke=\"" + std::string(kPanels[q].colour) +
             "\" stroke-width=\"2\" stroke-linejoin=\"round\" points=\"" + points + "\"/>\n";
      } else if (!points.empty()) {
        const size_t comma = points.find(',');
        s += "<circle cx=\"" + points.substr(0, comma) + "\" cy=\"" + points.substr(comma + 1) + "\" r=\"2\" fill=\"" +
             kPanels[q].colour + "\"/>\n";
      }
      points.clear();
    };
    for (const ChartColumn& c : series.columns) {
      const ChartTrace& t = c.trace[q];
      if (!t.ok || t.break_before) flush();
      if (!t.ok) continue;
      const std::string x = fmt("%.1f", x_of(c.last_ms));
      const bool rising = t.last >= (t.min + t.max) / 2;
      std::string drawn = " ";  // the column's points so far: each once
      for (double v : {rising ? t.min : t.max, rising ? t.max : t.min, t.last}) {
        const std::string point = x + "," + fmt("%.1f", y_of(v));
        if (drawn.find(" " + point + " ") != std::string::npos) continue;
        drawn += point + ' ';
        if (!points.empty()) points += ' ';
        points += point;
      }
      if (t.break_after) flush();
    }
    flush();
  }

  // The time axis under the last panel, and its grid through all of them.
  const double axis_y = kAxisY;
  const double tstep = time_step(span_ms / 1000.0) * 1000.0;
  const double first_tick = std::ceil(static_cast<double>(t0) / tstep) * tstep;
  for (double t = first_tick; t <= static_cast<double>(t1) + 1; t += tstep) {
    const double x = x_of(static_cast<int64_t>(t));
    s += "<line x1=\"" + fmt("%.1f", x) + "\" y1=\"" + fmt("%.1f", kTop) + "\" x2=\"" + fmt("%.1f", x) + "\" y2=\"" +
         fmt("%.1f", axis_y + 4) + "\" stroke=\"#ececec\"/>\n";
    char label[40];
    format_utc(label, sizeof label, static_cast<int64_t>(t));
    const bool seconds = tstep < 60000;
    s += "<text x=\"" + fmt("%.1f", x) + "\" y=\"" + fmt("%.1f", axis_y + 18) + "\" text-anchor=\"middle\">" +
         std::string(label + 11, seconds ? 8 : 5) + "</text>\n";
  }
  s += "<text x=\"" + fmt("%.0f", kLeft + plot_w / 2) + "\" y=\"" + fmt("%.1f", axis_y + 40) +
       "\" text-anchor=\"middle\">time (UTC)</text>\n";

  // Flag changes: a dashed line through every panel, named where there is room.
  double last_label_x = -1e9;
  for (const ChartMark& m : series.marks) {
    const double x = x_of(m.unix_ms);
    s += "<line x1=\"" + fmt("%.1f", x) + "\" y1=\"" + fmt("%.1f", kTop) + "\" x2=\"" + fmt("%.1f", x) + "\" y2=\"" +
         fmt("%.1f", axis_y) + "\" stroke=\"#7a5ca8\" stroke-dasharray=\"3 3\"><title>" + escaped(m.text) +
         "</title></line>\n";
    if (x - last_label_x >= 11) {
      s += "<text transform=\"translate(" + fmt("%.1f", x + 3) + " " + fmt("%.1f", kTop + 4) +
           ") rotate(90)\" font-size=\"9\" fill=\"#7a5ca8\">" + escaped(m.text) + "</text>\n";
      last_label_x = x;
    }
  }
  s += "</svg>\n";
  return s;
}

bool chart_write(const ChartSeries& series, const char* path) {
  const std::string svg = chart_svg(series);
  std::FILE* f = std::fopen(path, "wb");
  if (!f) return false;
  const bool ok = std::fwrite(svg.data(), 1, svg.size(), f) == svg.size();
  const int saved = errno;
  const bool closed = std::fclose(f) == 0;
  errno = saved;
  return ok && closed;
}

std::string chart_path_beside(const char* csv_path) {
  std::string path(csv_path);
  const size_t slash = path.find_last_of("/\\");
  const size_t dot = path.rfind('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) path.erase(dot);
  return path + ".svg";
}

}  // namespace zl

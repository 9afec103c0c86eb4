// A small SVG writer for the watch's chart: no plotting library in the
// distribution builds for the static Windows program, and the chart needs
// only lines, text and a few rectangles.
#include "monitor/chart.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>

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

std::set<std::string> names_of(const std::string& flags) {
  std::set<std::string> names;
  size_t at = 0;
  while (at < flags.size()) {
    const size_t end = flags.find(' ', at);
    const std::string name = flags.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (!name.empty()) names.insert(name);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return names;
}

std::string utc_text(int64_t unix_ms) {
  char text[40];
  format_utc(text, sizeof text, unix_ms);
  // "2026-12-17T17:40:12.000Z" shown as "2026-12-17 17:40"
  std::string t(text);
  return t.substr(0, 10) + " " + t.substr(11, 5);
}

}  // namespace

bool chart_from_csv(const char* path, ChartSeries& out, char* why, size_t why_size) {
  auto fail = [&](const char* text) {
    std::snprintf(why, why_size, "%s", text);
    return false;
  };
  out = ChartSeries{};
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
    std::string label;
  };
  std::vector<FlagColumn> flag_columns;
  for (int i = 0; i < columns; ++i) {
    const std::string name = fields[i];
    if (name == "time_utc") time_at = i;
    if (name == "pack") pack_at = i;
    for (int q = 0; q < kChartQuantities; ++q) {
      if (name == kColumns[q].name) at[q] = i;
    }
    if (name == "battery_status_flags") flag_columns.push_back({i, "BatteryStatus"});
    if (name == "gauging_status_flags") flag_columns.push_back({i, "GaugingStatus"});
    if (name == "operation_status_flags") flag_columns.push_back({i, "OperationStatus"});
  }
  if (time_at < 0) {
    std::fclose(f);
    return fail("no time_utc column: not a watch log");
  }
  std::vector<std::set<std::string>> before(flag_columns.size());
  std::vector<bool> have_before(flag_columns.size(), false);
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
    for (size_t c = 0; c < flag_columns.size(); ++c) {
      const int i = flag_columns[c].at;
      if (p.gap || i >= n) continue;
      const std::set<std::string> now = names_of(fields[i]);
      if (have_before[c]) {
        for (const std::string& name : now)
          if (!before[c].count(name)) out.marks.push_back({p.unix_ms, flag_columns[c].label + " +" + name});
        for (const std::string& name : before[c])
          if (!now.count(name)) out.marks.push_back({p.unix_ms, flag_columns[c].label + " -" + name});
      }
      before[c] = now;
      have_before[c] = true;
    }
    out.points.push_back(p);
  }
  const bool read_error = std::ferror(f) != 0;
  std::fclose(f);
  if (read_error) return fail("the file cannot be read");
  if (out.points.empty()) return fail(unreadable ? "no row with a time could be read" : "no rows: nothing to draw");
  return true;
}

std::string chart_svg(const ChartSeries& series) {
  const int64_t t0 = series.points.empty() ? 0 : series.points.front().unix_ms;
  int64_t t1 = t0;
  for (const ChartPoint& p : series.points) t1 = p.unix_ms > t1 ? p.unix_ms : t1;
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
       escaped(utc_text(t0) + " to " + utc_text(t1) + " UTC, " + std::to_string(series.points.size()) + " samples, " +
               std::to_string(series.marks.size()) + " flag changes (dashed)") +
       "</text>\n";

  for (int q = 0; q < kChartQuantities; ++q) {
    const double top = kTop + q * (kPanelHeight + kPanelGap);
    const double bottom = top + kPanelHeight;
    bool any = false;
    double lo = 0, hi = 0;
    for (const ChartPoint& p : series.points) {
      if (p.gap || !p.ok[q]) continue;
      if (!any || p.value[q] < lo) lo = p.value[q];
      if (!any || p.value[q] > hi) hi = p.value[q];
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
    // The line, broken where a reading is missing.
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
    for (const ChartPoint& p : series.points) {
      if (p.gap || !p.ok[q]) {
        flush();
        continue;
      }
      if (!points.empty()) points += ' ';
      points += fmt("%.1f", x_of(p.unix_ms)) + "," + fmt("%.1f", y_of(p.value[q]));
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

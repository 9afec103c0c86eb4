// The chart of a watch: voltage, current, temperature and RSOC over time
// as an SVG, one panel and axis per quantity, the flag changes marked, and
// a title with the pack and the run's dates. Drawn from the CSV log, or
// from the samples a watch keeps when it writes no log.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zl {

enum ChartQuantity : int { kChartVoltage, kChartCurrent, kChartTemperature, kChartRsoc, kChartQuantities };

struct ChartPoint {
  int64_t unix_ms;
  bool gap;  // no readings: the lines break here
  bool ok[kChartQuantities];
  double value[kChartQuantities];  // V, A, C, %
};

// The plot's width in pixels: the time columns the chart can show.
constexpr int kChartPlotColumns = 890;
// Columns kept: a sample each while they last (a short watch is drawn
// point by point), then time columns of equal width, two to a pixel at
// most, neighbours merged when the watch goes on past them.
constexpr size_t kChartColumnsKept = 2 * kChartPlotColumns;
// Flag changes kept; beyond them only counted.
constexpr size_t kChartMarksKept = 1024;
constexpr int kChartFlagRegisters = 3;  // BatteryStatus and the family register(s)

// One quantity in one column: its lowest, highest and last value, and
// whether its line breaks (a gap, a failed read) before or after them.
struct ChartTrace {
  bool ok;
  bool break_before;  // without values: a break somewhere in the column
  bool break_after;
  double min, max, last;
};

struct ChartColumn {
  int64_t bucket;   // the column's place on the time axis (once merged)
  int64_t last_ms;  // its latest sample
  ChartTrace trace[kChartQuantities];
};

struct ChartMark {
  int64_t unix_ms;
  char text[48];  // "GaugingStatus +REST"
};

// What the chart can show of a watch of any length, in a fixed store.
struct ChartSeries {
  std::string pack;  // the pack's identity, for the title
  std::vector<ChartColumn> columns;  // at most kChartColumnsKept, reserved once
  int64_t width_ms = 0;  // a column's time; 0: a column per sample
  int64_t first_ms = 0, last_ms = 0;
  uint64_t points = 0;  // samples (and gap rows) added
  std::vector<ChartMark> marks;  // at most kChartMarksKept, reserved once
  uint64_t marks_lost = 0;
  struct Flags {
    bool have;
    char names[256];  // the names set at the latest sample
  } flags[kChartFlagRegisters] = {};
};

// Empties the series and takes its whole store at once.
void chart_begin(ChartSeries& series);
// Adds a sample (or a gap row): no allocation after chart_begin.
void chart_add(ChartSeries& series, const ChartPoint& point);
// The names set in register `which` at time unix_ms (space-separated): the
// changes from the last ones given become marks, names set first, then
// cleared, each in name order.
void chart_flags(ChartSeries& series, int which, const char* label, int64_t unix_ms, const char* names);

// Reads a watch's CSV log: its rows (in any order of its columns, as its
// header names them) and the flag changes between them. False with why.
bool chart_from_csv(const char* path, ChartSeries& out, char* why, size_t why_size);

// The SVG document.
std::string chart_svg(const ChartSeries& series);

// Writes the SVG to path; false with errno telling why.
bool chart_write(const ChartSeries& series, const char* path);

// The chart file beside a CSV log: the log's name with .svg for .csv.
std::string chart_path_beside(const char* csv_path);

}  // namespace zl

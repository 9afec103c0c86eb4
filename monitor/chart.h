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

struct ChartMark {
  int64_t unix_ms;
  std::string text;  // "GaugingStatus +REST"
};

struct ChartSeries {
  std::string pack;  // the pack's identity, for the title
  std::vector<ChartPoint> points;
  std::vector<ChartMark> marks;
};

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

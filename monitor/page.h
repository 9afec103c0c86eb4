// How a watch shows its samples: a compact page drawn again in place on a
// screen (at most 23 lines of 78 columns, so an 80 x 24 terminal holds it
// without scrolling), or one line per sample anywhere else.
#pragma once
#include <cstdint>

#include "monitor/sample.h"
#include "monitor/summary.h"

namespace zl {

struct PageView {
  Family family;
  const char* family_name;  // "bq40z50", or "family not told"
  const char* pack;         // the pack's identity
  bool capacity_mode;       // capacities in 10 mWh
  unsigned interval_ms;
  uint64_t for_ms;          // 0: until a key ends it
  bool keys;                // q ends it (standard input is a terminal)
};

// Lines the page takes.
constexpr int kPageLines = 22;

// The page for the latest sample; `before` is the sample before it (for
// the change marks), or nullptr. `status` is the bridge's or the reads'
// state ("" when all is well); `outputs` where the log and chart go, or
// what stopped (`output_failing`: shown as a failure).
void print_page(const PageView& view, const Sample& now, const Sample* before, const Summary& summary,
                const char* time_utc, const char* status, const char* outputs, bool output_failing);

// One line for the sample.
void print_sample_line(const PageView& view, const Sample& now, const char* time_utc);

}  // namespace zl

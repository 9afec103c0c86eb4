// Watching a pack: a sample every interval on the clock in use (simulated
// time on the simulator), shown as a page drawn in place or a line per
// sample, logged to CSV as it is taken, until a time given, `q`, Ctrl-C or
// another stop asked for (SIGTERM, SIGHUP: see platform/safe_stop.h); then
// a summary, which says where each file went, and the chart. A log that
// cannot be written is shown at once and tried again each sample; the
// watch goes on. A bridge or gauge that goes away leaves a
// gap: the watch looks for it again every interval, as discovery does,
// without discovery's boxes and pauses. Reads only.
#pragma once
#include <cstddef>
#include <cstdint>

#include "adapter/adapter.h"
#include "monitor/sample.h"
#include "monitor/summary.h"
#include "platform/files.h"
#include "platform/safe_stop.h"

namespace zl {

constexpr unsigned kWatchDefaultMs = 2000;
constexpr unsigned kWatchMinimumMs = 250;  // the gauge's own measurement period

// What a watch ended with, beside its summary on the page: for a
// document of it (--json).
struct WatchReport {
  const Summary* summary = nullptr;
  uint64_t duration_ms = 0;
  char began[40] = "";  // UTC, ISO 8601
  StopCause cause = StopCause::kNone;
  uint64_t log_rows = 0, log_rows_lost = 0;
  int log_err = 0;              // why rows were lost
  bool chart_ok = true;
  char chart_why[256] = "";     // why the chart was not written
  bool bridge_gone = false;     // at the end
  char gap_reason[200] = "";    // why the latest gap began
};

struct WatchSettings {
  unsigned interval_ms = kWatchDefaultMs;
  uint64_t for_ms = 0;         // 0: until q or Ctrl-C
  const char* csv = nullptr;   // the log, or none
  const char* chart = nullptr; // the chart, or none (with a log: beside it)
  NewFile* chart_file = nullptr;  // the chart's file, begun before the watch
  const char* record = nullptr;   // the --log record, or none: named in the summary
  WatchReport* report = nullptr;  // filled at the end, when given
};

// What was found before the watch began.
struct WatchTarget {
  Family family = kFamilyCount;  // kFamilyCount: not told
  const char* family_name = "";
  bool capacity_mode = false;
  char pack[160] = {};  // "LGC PK4S1P-35, serial 1F3C"
};

enum class WatchEnd : uint8_t {
  Done,         // ended by its time, q or Ctrl-C with the bridge there
  BridgeGone,   // ended while the bridge or gauge was gone
  OutputError,  // the log or the chart could not be written
};

// Before the watch: what answered when the bridge and the pack were
// looked for.
enum class WatchLook : uint8_t { kNoBridge, kNoPack, kFound };
struct WatchWaited {
  bool found = false;
  uint64_t waited_ms = 0;  // on the clock in use
};

// Looks for the bridge and the pack with `look` every interval, as the
// watch looks again after an unplug, until they answer, the watch's time
// (--for) runs out, or q, Ctrl-C or a stop ends the wait; says what it
// waits for on the page, or on a line each time that changes.
WatchWaited watch_wait_for_pack(const WatchSettings& settings, WatchLook (*look)(void* ctx), void* ctx);

// Reads the pack's identity and capacity mode (the reads --identify and the
// reports make) into target.
void watch_identify(Gauge& g, WatchTarget& target);

// The CSV header for the target, for checking a log before the watch.
size_t watch_csv_header(const WatchTarget& target, char* dst, size_t size);

// Runs the watch on an open bridge with a gauge that answered. `csv` is the
// log already opened (or none), the chart's file already begun. Messages
// about the log and chart go to standard error too.
struct CsvLog;
WatchEnd watch_run(Gauge& g, Adapter& adapter, const WatchSettings& settings, const WatchTarget& target, CsvLog* csv);

}  // namespace zl

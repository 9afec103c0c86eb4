// The watch loop: sample, add up, log, show, wait, until its end.
#include "monitor/watch.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "monitor/chart.h"
#include "monitor/csv.h"
#include "monitor/page.h"
#include "monitor/summary.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/live_input.h"
#include "platform/safe_stop.h"

namespace zl {
namespace {

constexpr unsigned kCapacityModeBit = 0x8000;
// On the simulator's clock a page still shows each sample this long (real
// time), so that a cycle is watched rather than skipped.
constexpr unsigned kVirtualPaceMs = 20;
// Real waits are cut into slices this long, to see Ctrl-C without a terminal.
constexpr unsigned kWaitSliceMs = 100;
int64_t wall_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// The charted quantities of a sample.
ChartPoint chart_point(const Sample& s, int64_t unix_ms) {
  ChartPoint p{};
  p.unix_ms = unix_ms;
  p.gap = s.gap;
  constexpr struct {
    Quantity q;
    double scale;
  } kMap[kChartQuantities] = {{kVoltage, 0.001}, {kCurrent, 0.001}, {kTemperature, 1}, {kRsoc, 1}};
  for (int i = 0; i < kChartQuantities; ++i) {
    p.ok[i] = !s.gap && s.ok[kMap[i].q];
    p.value[i] = s.value[kMap[i].q] * kMap[i].scale;
  }
  return p;
}

// Adds a sample to the chart kept while the watch runs: its values and the
// changes of its flags, named as the log names them.
void chart_sample(ChartSeries& kept, const Sample& s, Family family, int64_t unix_ms) {
  chart_add(kept, chart_point(s, unix_ms));
  if (s.gap) return;
  char names[256];
  battery_status_names(s, family, names, sizeof names);
  chart_flags(kept, 0, "BatteryStatus", unix_ms, names);
  if (const char* label = family_watch(family).register_label) {
    register_names(s, family, names, sizeof names);
    chart_flags(kept, 1, label, unix_ms, names);
  }
}

bool something_read(const Sample& s) {
  for (bool ok : s.ok) {
    if (ok) return true;
  }
  return s.status_ok || s.register_ok;
}

// One search for the bridge as discovery makes it and one presence read,
// without a screen.
bool find_again(Gauge& g, Adapter& adapter) {
  const bool quiet = console_quiet();
  console_set_quiet(true);
  bool back = adapter_open_once(adapter, g.bus) && presence_reads(g.bus, nullptr) != -1;
  console_set_quiet(quiet);
  if (back) g.bus.lost = false;  // the bridge in use now is a new one
  return back;
}

// The key or Ctrl-C that ends the watch, while waiting until `due` on the
// clock in use.
bool wait_until(uint64_t start, uint64_t due, bool keys, bool page) {
  auto ends = [&](int key) { return live_input_interrupted() || key == 'q' || key == 'Q'; };
  if (clock_is_virtual()) {
    if (ends(live_input_key(keys && page ? kVirtualPaceMs : 0))) return true;
    const uint64_t now = clock_now_ms() - start;
    if (due > now) clock_wait_ms(static_cast<unsigned>(due - now));
    return live_input_interrupted();
  }
  for (;;) {
    const uint64_t now = clock_now_ms() - start;
    if (now >= due) return ends(live_input_key(0));
    const unsigned slice = static_cast<unsigned>(due - now < kWaitSliceMs ? due - now : kWaitSliceMs);
    if (keys) {
      if (ends(live_input_key(slice))) return true;
    } else {
      clock_wait_ms(slice);
      if (live_input_interrupted()) return true;
    }
  }
}

// How the log's writing goes: whether it fails now and since when, and
// what it lost.
struct LogState {
  uint64_t rows = 0;       // rows written in this watch
  bool failing = false;
  uint64_t since_ms = 0;   // the first sample not written, of this failure
  int err = 0;
  uint64_t rows_lost = 0;
  uint64_t first_lost_ms = 0, last_lost_ms = 0;
};

// Appends the sample's row; tells at once, on the page's line for the
// outputs or on a line of its own, when the log stops or comes back.
void log_row(CsvLog& csv, LogState& log, const Sample& now, const WatchTarget& target, const char* when, bool page) {
  char row[kCsvLineSize];
  csv_row(row, sizeof row, now, target.family, when, target.pack);
  char at[32];
  format_duration(at, sizeof at, now.elapsed_ms);
  if (csv_write(csv, row)) {
    ++log.rows;
    if (log.failing && !page) print("%s CSV log written again from %s\n", when, at);
    log.failing = false;
    return;
  }
  const int err = errno;
  if (log.rows_lost++ == 0) log.first_lost_ms = now.elapsed_ms;
  log.last_lost_ms = now.elapsed_ms;
  if (log.failing) return;
  log.failing = true;
  log.since_ms = now.elapsed_ms;
  log.err = err;
  if (!page) print("%s CSV log stopped at %s: %s; the watch goes on, trying it again each sample\n", when, at,
                   std::strerror(err));
}

// The page's line for the outputs.
void outputs_line(const WatchSettings& settings, const LogState& log, char* dst, size_t size) {
  char at[32];
  if (log.failing) {
    format_duration(at, sizeof at, log.since_ms);
    format_to(dst, size, "Log stopped at %s: %s; trying again each sample", at, std::strerror(log.err));
  } else if (log.rows_lost) {
    format_duration(at, sizeof at, log.last_lost_ms);
    format_to(dst, size, "Log written again; %llu rows lost, the last at %s",
              static_cast<unsigned long long>(log.rows_lost), at);
  } else if (settings.csv) {
    format_to(dst, size, "Log %s, %llu rows%s", settings.csv, static_cast<unsigned long long>(log.rows),
              settings.chart ? "; chart at the end" : "");
  } else if (settings.chart) {
    format_to(dst, size, "Chart %s at the end", settings.chart);
  } else {
    dst[0] = '\0';
  }
}

// Writes the chart into its file begun before the watch; false with why.
bool write_chart(const WatchSettings& settings, const ChartSeries& series, char* why, size_t why_size) {
  const std::string svg = chart_svg(series);
  if (!settings.chart_file) {
    if (chart_write(series, settings.chart)) return true;
    format_to(why, why_size, "%s", std::strerror(errno));
    return false;
  }
  if (!new_file_write(*settings.chart_file, svg.data(), svg.size(), why, why_size)) {
    new_file_abandon(*settings.chart_file);
    return false;
  }
  if (file_exists(settings.chart)) std::remove(settings.chart);  // a chart is drawn again whole
  return new_file_commit(*settings.chart_file, settings.chart, why, why_size);
}

}  // namespace

WatchWaited watch_wait_for_pack(const WatchSettings& settings, WatchLook (*look)(void* ctx), void* ctx) {
  WatchWaited waited;
  WatchLook found = look(ctx);
  if (found == WatchLook::kFound) {
    waited.found = true;
    return waited;
  }
  const uint64_t start = clock_now_ms();
  const int64_t wall_start = wall_ms();
  const bool keys = live_input_begin();
  const bool page = console_redraws();
  if (page) clear_screen();
  WatchLook told = WatchLook::kFound;  // nothing told yet
  char when[40], since[32], ends[64] = "", line[200];
  if (settings.for_ms) {
    char run[32];
    format_duration(run, sizeof run, settings.for_ms);
    format_to(ends, sizeof ends, "Ends after %s; ", run);
  }
  uint64_t due = 0;
  for (;;) {
    const uint64_t now = clock_now_ms() - start;
    format_utc(when, sizeof when, wall_start + static_cast<int64_t>(now));
    format_to(line, sizeof line, "%s: looking for %s every %g s", found == WatchLook::kNoBridge ? "No bridge found" : "No pack answers",
              found == WatchLook::kNoBridge ? "the bridge" : "the pack", settings.interval_ms / 1000.0);
    if (page) {
      if (console_screen_disturbed()) {
        clear_screen();
      } else {
        console_home();
      }
      format_duration(since, sizeof since, now);
      constexpr int kWidth = 78;
      char text[200];
      format_to(text, sizeof text, " Zellora watch  waiting for the bridge and the pack since %s", since);
      print("%-*.*s\n%-*s\n", kWidth, kWidth, text, kWidth, "");
      format_to(text, sizeof text, " %s", line);
      print("%-*.*s\n", kWidth, kWidth, text);
      format_to(text, sizeof text, " %s%s", ends, keys ? "q or Ctrl-C ends the watch" : "Ctrl-C ends the watch");
      print("%-*.*s\n", kWidth, kWidth, text);
    } else if (found != told) {
      print("%s %s\n", when, line);
    }
    told = found;
    console_flush();
    due += settings.interval_ms;
    if (settings.for_ms && due >= settings.for_ms) {
      wait_until(start, settings.for_ms, keys, page);
      break;
    }
    if (wait_until(start, due, keys, page)) break;
    found = look(ctx);
    if (found == WatchLook::kFound) {
      waited.found = true;
      break;
    }
  }
  live_input_end();
  waited.waited_ms = clock_now_ms() - start;
  if (page && !waited.found) print("\n");
  console_flush();
  return waited;
}

void watch_identify(Gauge& g, WatchTarget& target) {
  const int mode = read_word(g.bus, kBatteryMode);
  target.capacity_mode = mode >= 0 && (static_cast<unsigned>(mode) & kCapacityModeBit);
  const int serial = read_word(g.bus, kSerialNumber);
  if (serial >= 0) {
    const size_t used = std::strlen(target.pack);
    format_to(target.pack + used, sizeof target.pack - used, "%sserial %04X", used ? ", " : "",
              static_cast<unsigned>(serial));
  }
}

size_t watch_csv_header(const WatchTarget& target, char* dst, size_t size) {
  return csv_header(dst, size, target.family, target.capacity_mode);
}

WatchEnd watch_run(Gauge& g, Adapter& adapter, const WatchSettings& settings, const WatchTarget& target, CsvLog* csv) {
  const uint64_t start = clock_now_ms();
  const int64_t wall_start = wall_ms();
  const bool keys = live_input_begin();
  const bool page = console_redraws();
  const BusObserver observer = g.bus.observer;
  g.bus.observer = BusObserver{};  // a failed read is the sample's to tell, not a page of failure lines

  const PageView view{target.family, target.family_name, target.pack, target.capacity_mode, settings.interval_ms,
                      settings.for_ms, keys};
  static Summary summary;  // large: kept off the stack
  summary = Summary{};
  Sample now;
  Sample before;
  bool have_before = false;
  static ChartSeries kept;  // what the chart can show, taken whole here
  const bool keep_points = settings.chart != nullptr;
  if (keep_points) chart_begin(kept);
  const bool logging = csv && csv->path;
  LogState log;

  bool connected = true;
  uint64_t gone_since = 0;
  char status[200] = "";
  char outputs[200] = "";
  char when[40] = "";
  char began[40] = "";
  char gap_reason[sizeof now.error] = "";  // why the latest gap began
  format_utc(began, sizeof began, wall_start);
  if (page) clear_screen();

  uint64_t due = 0;
  for (;;) {
    now.elapsed_ms = clock_now_ms() - start;
    if (settings.for_ms && now.elapsed_ms > settings.for_ms) break;
    const bool was_connected = connected;
    if (!connected && find_again(g, adapter)) connected = true;
    if (connected) {
      read_sample(g, target.family, now, target.capacity_mode);
      if (now.bridge_lost) {
        connected = false;
        gone_since = now.elapsed_ms;
      }
      if (!something_read(now) || now.bridge_lost) {
        now.gap = true;
        char lost[sizeof now.error];
        format_to(lost, sizeof lost, "%s during the reads of %s", now.bridge_lost ? "bridge lost" : "no answer from the gauge",
                  now.error);
        format_to(now.error, sizeof now.error, "%s", lost);
      }
    } else {
      const uint64_t at = now.elapsed_ms;
      now = Sample{};
      now.elapsed_ms = at;
      now.gap = true;
      format_to(now.error, sizeof now.error, "bridge lost");
    }
    const bool gap_begins = now.gap && !summary.in_gap;
    if (gap_begins) format_to(gap_reason, sizeof gap_reason, "%s", now.error);
    summary_add(summary, now, target.family);
    format_utc(when, sizeof when, wall_start + static_cast<int64_t>(now.elapsed_ms));

    if (now.gap) {
      char since[32];
      format_duration(since, sizeof since, gone_since);
      if (!connected) {
        format_to(status, sizeof status, "Bridge gone since %s: looking for it every %g s", since,
                  settings.interval_ms / 1000.0);
      } else {
        format_to(status, sizeof status, "%s", now.error);
      }
    } else if (!was_connected) {
      char since[32];
      format_duration(since, sizeof since, gone_since);
      format_to(status, sizeof status, "Bridge back, gone since %s", since);
    } else if (now.error[0]) {
      format_to(status, sizeof status, "Not read: %s", now.error);
    } else {
      status[0] = '\0';
    }

    // The log takes every sample and the first row of a gap.
    if (logging && (!now.gap || gap_begins)) log_row(*csv, log, now, target, when, page);
    outputs_line(settings, log, outputs, sizeof outputs);
    if (keep_points && (!now.gap || gap_begins)) chart_sample(kept, now, target.family, wall_start + static_cast<int64_t>(now.elapsed_ms));

    if (page) {
      if (console_screen_disturbed()) {
        clear_screen();  // drawn whole: nothing of the shell's lines or the old size left
      } else {
        console_home();
      }
      print_page(view, now, have_before ? &before : nullptr, summary, when, status, outputs, log.failing);
    } else if (!now.gap || gap_begins) {
      if (!was_connected) print("%s %s\n", when, status);  // the bridge is back
      print_sample_line(view, now, when);
    }
    console_flush();
    if (!now.gap) {
      before = now;
      have_before = true;
    }

    due += settings.interval_ms;
    const uint64_t elapsed = clock_now_ms() - start;
    if (due < elapsed) due = elapsed;  // reads slower than the interval: the next at once
    if (settings.for_ms && due > settings.for_ms) {
      wait_until(start, settings.for_ms, keys, page);  // the last wait ends with the run's time
      break;
    }
    if (wait_until(start, due, keys, page)) break;
  }
  live_input_end();
  g.bus.observer = observer;
  const StopCause cause = safe_stops_active() ? stop_requested() : StopCause::kNone;

  uint64_t duration = clock_now_ms() - start;
  if (settings.for_ms && duration > settings.for_ms) duration = settings.for_ms;  // the last reads ran past it

  WatchEnd end = connected ? WatchEnd::Done : WatchEnd::BridgeGone;
  // The chart: from the log when it holds every row (and the watches it
  // continues), else from what was kept.
  char chart_why[256] = "";
  bool chart_ok = true;
  if (settings.chart) {
    // The log's chart goes through a store of its own, the kept one's size.
    static ChartSeries from_csv;
    bool from_log = false;
    if (logging && log.rows_lost == 0) {
      csv_close(*csv);
      char why[256];
      from_log = chart_from_csv(settings.csv, from_csv, why, sizeof why);
    }
    if (!from_log) kept.pack = target.pack;
    chart_ok = write_chart(settings, from_log ? from_csv : kept, chart_why, sizeof chart_why);
  }

  // The summary follows the page; a page moved by a resize or a stop since
  // its last drawing is drawn whole first, so that it goes below it.
  if (page && console_screen_disturbed()) {
    clear_screen();
    print_page(view, now, nullptr, summary, when, status, outputs, log.failing);
  }
  print("\n");
  print_summary(summary, duration, capacity_unit(target.capacity_mode), began);
  char text[400];
  if (cause != StopCause::kNone) summary_line("Ended by", stop_cause_text(cause));
  if (logging) {
    char at[32];
    if (log.rows_lost) {
      format_duration(at, sizeof at, log.first_lost_ms);
      format_to(text, sizeof text, "%s: %llu rows written, %llu lost from %s (%s)", settings.csv,
                static_cast<unsigned long long>(log.rows), static_cast<unsigned long long>(log.rows_lost), at,
                std::strerror(log.err));
    } else {
      format_to(text, sizeof text, "%s: %llu rows written", settings.csv, static_cast<unsigned long long>(log.rows));
    }
    summary_line("Log", text);
  }
  if (settings.chart) {
    format_to(text, sizeof text, chart_ok ? "%s" : "%s: not written (%s)", settings.chart, chart_why);
    summary_line("Chart", text);
  }
  if (settings.record) summary_line("Record", settings.record);
  // A watch with gaps is an incomplete record, and says so at its end.
  if (summary.gaps > 0) {
    char since[32];
    format_duration(since, sizeof since, gone_since);
    if (!connected) {
      print(" Incomplete          no readings since %s (%s), the bridge still gone at the end\n", since, gap_reason);
    } else {
      print(" Incomplete          %llu gap%s without readings, the latest: %s\n",
            static_cast<unsigned long long>(summary.gaps), summary.gaps == 1 ? "" : "s", gap_reason);
    }
  }
  console_flush();

  if (logging && log.rows_lost) {
    char from[32], last[32], when_utc[40];
    format_duration(from, sizeof from, log.first_lost_ms);
    format_utc(when_utc, sizeof when_utc, wall_start + static_cast<int64_t>(log.first_lost_ms));
    if (log.failing) {
      std::fprintf(stderr, "zellora: --csv: the log stopped at %s (%s) and was not written again: %s\n", from,
                   when_utc, std::strerror(log.err));
    } else {
      format_duration(last, sizeof last, log.last_lost_ms);
      std::fprintf(stderr, "zellora: --csv: %llu rows could not be written, from %s (%s) to %s: %s\n",
                   static_cast<unsigned long long>(log.rows_lost), from, when_utc, last, std::strerror(log.err));
    }
    end = WatchEnd::OutputError;
  }
  if (!chart_ok) {
    std::fprintf(stderr, "zellora: --chart: cannot write %s: %s\n", settings.chart, chart_why);
    end = WatchEnd::OutputError;
  }
  if (WatchReport* r = settings.report) {
    r->summary = &summary;
    r->duration_ms = duration;
    format_to(r->began, sizeof r->began, "%s", began);
    r->cause = cause;
    r->log_rows = log.rows;
    r->log_rows_lost = log.rows_lost;
    r->log_err = log.err;
    r->chart_ok = chart_ok;
    format_to(r->chart_why, sizeof r->chart_why, "%s", chart_why);
    r->bridge_gone = !connected;
    format_to(r->gap_reason, sizeof r->gap_reason, "%s", gap_reason);
  }
  return end;
}

}  // namespace zl

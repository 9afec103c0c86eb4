#include "app/watch_command.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/commands.h"
#include "app/version.h"
#include "formats/json_report.h"
#include "monitor/chart.h"
#include "monitor/csv.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/safe_stop.h"
#include "platform/text.h"
#include "reports/identify.h"

namespace zl {
namespace {

// The pack as the chart's title and the page name it: maker, device and
// serial number, as printable text.
void describe_pack(const GaugeIdentity& id, WatchTarget& target) {
  char maker[40], device[40];
  printable_copy(id.name_answered[kManufacturerName] ? id.names[kManufacturerName] : "", maker, sizeof maker);
  printable_copy(id.name_answered[kDeviceName] ? id.names[kDeviceName] : "", device, sizeof device);
  format_to(target.pack, sizeof target.pack, "%s%s%s", maker, maker[0] && device[0] ? " " : "", device);
}

// The bridge and the pack looked for once, quietly.
struct Looking {
  Session& s;
  GaugeIdentity& id;
  ProbeFound found;
};

WatchLook look_for_pack(void* ctx) {
  Looking& l = *static_cast<Looking*>(ctx);
  if (l.found == ProbeFound::kNoGauge) adapter_close(l.s.bus);  // opened again by this look
  l.id = GaugeIdentity{};
  l.found = identify_look(l.s, l.id);
  switch (l.found) {
    case ProbeFound::kNoBridge: return WatchLook::kNoBridge;
    case ProbeFound::kNoGauge: return WatchLook::kNoPack;
    case ProbeFound::kPack: return WatchLook::kFound;
  }
  return WatchLook::kNoBridge;
}

// Milliseconds as seconds.
double seconds(uint64_t ms) { return static_cast<double>(ms) / 1000.0; }

// A value of the summary, or null when it was not read; rounded as the
// page's summary prints it.
JsonField summary_real(const char* name, bool read, double value, double step) {
  return read ? json_real(name, std::round(value / step) * step) : json_text(name, nullptr);
}

// The watch's document: the pack, the summary's figures, every flag change
// kept, where each file went, and how the watch ended.
void watch_document(JsonReport& doc, const Session& s, const WatchTarget& target, const WatchSettings& settings,
                    const WatchReport& r, WatchEnd end) {
  json_bridge_serial(s, doc);
  json_report_set(doc, "family", target.family == kFamilyCount ? nullptr : target.family_name);
  json_report_set(doc, "pack", target.pack);
  const Summary& m = *r.summary;
  const char* unit = capacity_unit(target.capacity_mode);
  char reason[300] = "";
  if (m.gaps > 0) format_to(reason, sizeof reason, "%s", r.gap_reason);
  const JsonField summary[] = {
      json_text("began", r.began),
      json_real("duration_s", seconds(r.duration_ms)),
      json_real("interval_s", seconds(settings.interval_ms)),
      json_number("samples", static_cast<long long>(m.samples)),
      json_number("gaps", static_cast<long long>(m.gaps)),
      json_real("gap_s", seconds(m.gap_ms + (m.in_gap ? m.last_ms - m.gap_began_ms : 0))),
      json_flag("bridge_gone_at_end", r.bridge_gone),
      json_text("incomplete", m.gaps > 0 ? reason : nullptr),
      json_real("charge_in_mAh", std::round(m.charge_in_mah * 10) / 10),
      json_real("charge_out_mAh", std::round(m.charge_out_mah * 10) / 10),
      summary_real("rsoc_first_pct", m.first_rsoc_ok, m.first_rsoc, 1),
      summary_real("rsoc_last_pct", m.last_rsoc_ok, m.last_rsoc, 1),
      json_text("capacity_unit", unit),
      summary_real("full_charge_capacity_first", m.first_fcc_ok, m.first_fcc, 1),
      summary_real("full_charge_capacity_last", m.last_fcc_ok, m.last_fcc, 1),
      summary_real("cell_lowest_mV", m.cell_mv.any, m.cell_mv.low, 1),
      summary_real("cell_highest_mV", m.cell_mv.any, m.cell_mv.high, 1),
      summary_real("temperature_lowest_degC", m.temperature_c.any, m.temperature_c.low, 0.1),
      summary_real("temperature_highest_degC", m.temperature_c.any, m.temperature_c.high, 0.1),
      json_number("flag_changes_not_kept", m.changes_lost),
      json_text("ended_by", r.cause == StopCause::kNone ? nullptr : stop_cause_text(r.cause)),
      json_text("end", end == WatchEnd::Done ? "done" : end == WatchEnd::BridgeGone ? "bridge_gone" : "output_error"),
  };
  json_report_object(doc, "watch", summary, sizeof summary / sizeof summary[0]);
  json_report_list(doc, "flag_changes");
  for (int i = 0; i < m.change_count; ++i) {
    const FlagChange& c = m.changes[i];
    const JsonField change[] = {json_real("at_s", seconds(c.at_ms)), json_text("register", c.register_label),
                                json_text("flag", c.name), json_flag("set", c.set)};
    json_report_append(doc, "flag_changes", change, sizeof change / sizeof change[0]);
  }
  json_report_list(doc, "files");
  if (settings.csv) {
    char lost[300] = "";
    if (r.log_rows_lost) format_to(lost, sizeof lost, "%s", std::strerror(r.log_err));
    const JsonField file[] = {json_text("role", "csv"), json_text("path", settings.csv),
                              json_number("rows", static_cast<long long>(r.log_rows)),
                              json_number("rows_lost", static_cast<long long>(r.log_rows_lost)),
                              json_text("error", r.log_rows_lost ? lost : nullptr)};
    json_report_append(doc, "files", file, sizeof file / sizeof file[0]);
  }
  if (settings.chart) {
    const JsonField file[] = {json_text("role", "chart"), json_text("path", settings.chart),
                              json_text("error", r.chart_ok ? nullptr : r.chart_why)};
    json_report_append(doc, "files", file, sizeof file / sizeof file[0]);
  }
  if (settings.record) {
    const JsonField file[] = {json_text("role", "record"), json_text("path", settings.record)};
    json_report_append(doc, "files", file, sizeof file / sizeof file[0]);
  }
}

}  // namespace

namespace {

int watch_run_command(Session& s, const Options& options, NewFile& chart_file, JsonReport* json) {
  WatchSettings settings;
  settings.interval_ms = options.watch_ms;
  settings.for_ms = options.for_ms;
  settings.csv = options.csv;
  settings.record = options.log;
  std::string beside;
  settings.chart = options.chart;
  if (options.csv && !options.chart) {
    beside = chart_path_beside(options.csv);
    settings.chart = beside.c_str();
  }
  // The chart's folder proven before the bridge is looked for: its file
  // begun now, put in place whole at the end.
  if (settings.chart) {
    char why[256] = "";
    if (!new_file_begin(chart_file, settings.chart, why, sizeof why)) {
      std::fprintf(stderr, "zellora: --chart: cannot write %s: %s\n", settings.chart, why);
      return kExitUsage;
    }
    settings.chart_file = &chart_file;
  }

  // A watch started before the bridge or the pack is there waits for them,
  // as it does after an unplug, within its time.
  GaugeIdentity id;
  Looking looking{s, id, ProbeFound::kNoBridge};
  const WatchWaited waited = watch_wait_for_pack(settings, look_for_pack, &looking);
  if (!waited.found) {
    if (looking.found == ProbeFound::kNoBridge) tell_no_bridge(s, "--watch");
    if (looking.found == ProbeFound::kNoGauge) {
      tell_no_gauge(s, "--watch");
      adapter_close(s.bus);
    }
    return kExitUnreachable;
  }
  // The wait counts in the watch's time.
  if (settings.for_ms) settings.for_ms = waited.waited_ms < settings.for_ms ? settings.for_ms - waited.waited_ms : 1;
  WatchTarget target;
  target.family = id.family ? id.family->family : kFamilyCount;
  target.family_name = id.family ? id.family->name : "family not told";
  describe_pack(id, target);
  Gauge g = s.gauge();
  watch_identify(g, target);

  CsvLog log;
  if (options.csv) {
    char header[kCsvLineSize];
    watch_csv_header(target, header, sizeof header);
    switch (csv_open(log, options.csv, header)) {
      case CsvOpen::Ok:
        break;
      case CsvOpen::Mismatch:
        std::fprintf(stderr,
                     "zellora: --csv: %s begins with another header (another family, capacity unit or program); "
                     "give a new file name\n",
                     options.csv);
        adapter_close(s.bus);
        return kExitUsage;
      case CsvOpen::Error:
        std::fprintf(stderr, "zellora: --csv: cannot write %s: %s\n", options.csv, std::strerror(errno));
        adapter_close(s.bus);
        return kExitUsage;
    }
  }
  // The record proven before the first sample: its header now.
  if (!console_record_prove()) {
    const int err = errno;
    csv_close(log);
    adapter_close(s.bus);
    std::fprintf(stderr, "zellora: --log: cannot write %s: %s; the watch does not begin\n", options.log ? options.log : "",
                 std::strerror(err));
    return kExitUsage;
  }
  // With --json the page goes to the record alone; the document follows
  // the watch.
  static WatchReport report;  // large: kept off the stack
  report = WatchReport{};
  if (json) settings.report = &report;
  const WatchEnd end = watch_run(g, s.adapter, settings, target, options.csv ? &log : nullptr);
  if (json) {
    watch_document(*json, s, target, settings, report, end);
    write_json_line(json_report_text(*json));
  }
  csv_close(log);
  safe_stop_reached();
  adapter_close(s.bus);
  switch (end) {
    case WatchEnd::Done: return kExitOk;
    case WatchEnd::BridgeGone:
      tell_lost(s, "--watch");
      return kExitUnreachable;
    case WatchEnd::OutputError: return kExitUsage;
  }
  return kExitOk;
}

}  // namespace

int watch_command(Session& s, const Options& options) {
  // SIGTERM and SIGHUP end a watch as q and Ctrl-C do: summary, chart and
  // whole files.
  safe_stops_begin();
  NewFile chart_file;
  JsonReportPtr json;
  if (options.json) {
    json = json_report_begin(JsonRun{program_version(), program_build(), options.show_keys}, "watch");
    pages_off_output();
  }
  int code = watch_run_command(s, options, chart_file, json.get());
  new_file_abandon(chart_file);  // a chart not put in place leaves nothing
  console_flush();
  // An output lost on the way (standard output, the record): said once.
  if (console_tell_lost() && code == kExitOk) code = kExitUsage;
  safe_stops_end();
  return code;
}

int chart_command(const Options& options) {
  ChartSeries series;
  char why[256] = "";
  if (!chart_from_csv(options.from, series, why, sizeof why)) {
    std::fprintf(stderr, "zellora: --from: %s\n", why);
    return kExitUsage;
  }
  if (!chart_write(series, options.chart)) {
    std::fprintf(stderr, "zellora: --chart: cannot write %s: %s\n", options.chart, std::strerror(errno));
    return kExitUsage;
  }
  return kExitOk;
}

}  // namespace zl

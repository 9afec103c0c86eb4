#include "app/watch_command.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/commands.h"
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

}  // namespace

namespace {

int watch_run_command(Session& s, const Options& options, NewFile& chart_file) {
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
  const WatchEnd end = watch_run(g, s.adapter, settings, target, options.csv ? &log : nullptr);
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
  int code = watch_run_command(s, options, chart_file);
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

#include "app/watch_command.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/commands.h"
#include "monitor/chart.h"
#include "monitor/csv.h"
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

}  // namespace

int watch_command(Session& s, const Options& options) {
  GaugeIdentity id;
  if (!identify_probe(s, id, "--watch")) return kExitUnreachable;
  WatchTarget target;
  target.family = id.family ? id.family->family : kFamilyCount;
  target.family_name = id.family ? id.family->name : "family not told";
  describe_pack(id, target);
  Gauge g = s.gauge();
  watch_identify(g, target);

  WatchSettings settings;
  settings.interval_ms = options.watch_ms;
  settings.for_ms = options.for_ms;
  settings.csv = options.csv;
  std::string beside;
  settings.chart = options.chart;
  if (options.csv && !options.chart) {
    beside = chart_path_beside(options.csv);
    settings.chart = beside.c_str();
  }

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
        std::fprintf(stderr, "zellora: --csv: cannot open %s: %s\n", options.csv, std::strerror(errno));
        adapter_close(s.bus);
        return kExitUsage;
    }
  }
  const WatchEnd end = watch_run(g, s.adapter, settings, target, options.csv ? &log : nullptr);
  csv_close(log);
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

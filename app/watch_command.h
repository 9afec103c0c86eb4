// --watch and --chart --from: the front-end of the monitor.
#pragma once

#include "app/options.h"
#include "app/session.h"

namespace zl {

// --watch: the gauge found as --identify finds it, the log checked and
// opened, then the watch. Returns the exit code: 0; 2 when the log's
// header differs or the log or chart cannot be written; 3 when no bridge
// or gauge answers, or when the watch ended with the bridge gone.
int watch_command(Session& s, const Options& options);

// --chart FILE.svg --from FILE.csv: the chart of a log. 0, or 2.
int chart_command(const Options& options);

}  // namespace zl

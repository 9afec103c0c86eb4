// The one owner of what the screens share for the whole run: the bus (open
// bridge, Force Read, transaction buffers), what discovery learnt and the
// SMBus configuration, the key memory of the menus and the report state
// (seal state, device mode, block buffer). A front-end holds one Session
// and hands its parts down; a test makes a fresh one.
#pragma once

#include "adapter/adapter.h"
#include "reports/report.h"
#include "screen/keys.h"
#include "smbus/bus.h"

namespace zl {

struct Session {
  Bus bus;
  Adapter adapter;
  KeyInput keys;
  ReportState report;

  Gauge gauge() { return Gauge{bus, report}; }
};

}  // namespace zl

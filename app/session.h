// The one owner of what the screens share for the whole run: the bus (open
// bridge, Force Read, transaction buffers), what discovery learnt and the
// SMBus configuration, the key memory of the menus and the report state
// (seal state, device mode, block buffer), and how the front-end runs.
// A front-end holds one Session and hands its parts down; a test makes a
// fresh one.
#pragma once

#include "adapter/adapter.h"
#include "reports/report.h"
#include "screen/call_failures.h"
#include "screen/keys.h"
#include "smbus/bus.h"

namespace zl {

// How the program was started: the interactive menu ends with exit code 0
// when no bridge or gauge answers; menu items run from the command line end
// with a code of their own then.
struct Session;

struct FrontEnd {
  int unreachable_exit = 0;
  const char* simulated = nullptr;  // ZELLORA_SIM, when the simulator stands in
  // Around each item run from the command line (none: the pages alone).
  void (*item_begins)(Session& s, int key) = nullptr;
  void (*item_ends)(Session& s, int key) = nullptr;
};

struct Session {
  // Every transaction's outcome is rendered on the page as it ends.
  Session() { bus.observer = page_observer(); }

  Bus bus;
  Adapter adapter;
  KeyInput keys;
  ReportState report;
  FrontEnd front;

  Gauge gauge() { return Gauge{bus, report}; }
};

}  // namespace zl

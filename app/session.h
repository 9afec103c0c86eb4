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

struct Session;

// How the program was started. The interactive menu waits for a bridge and
// a gauge with its boxes and ends with exit code 0 when none answers; menu
// items run from the command line (--run, with or without --json) look
// once, and end with exit code 3 when none answers or when one was lost
// during the run.
struct FrontEnd {
  bool command_line_items = false;  // --run
  const char* simulated = nullptr;  // ZELLORA_SIM, when the simulator stands in
  const char* selection = nullptr;  // --bridge
  bool show_keys = false;           // --show-keys: the record and the JSON keep the security keys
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

// Input for a page that redraws until the technician ends it: single keys
// without Enter and without echo while it runs, and Ctrl-C taken as "end"
// (the page's own summary follows) instead of ending the program at once.
#pragma once

namespace zl {

// Ctrl-C from now on only sets the flag (with safe stops on, see
// platform/safe_stop.h, their handler keeps it, and any stop asked for,
// SIGTERM and SIGHUP too, counts as Ctrl-C here). On a terminal (or console) the
// keys come one at a time, unechoed; returns whether they do. The terminal
// mode goes back on every way out, as the pause's does.
bool live_input_begin();

// A key pressed, waiting up to wait_ms of real time for one; -1 when none
// came (or Ctrl-C did: see live_input_interrupted).
int live_input_key(unsigned wait_ms);

// Ctrl-C was pressed since live_input_begin, or a safe stop was asked for.
bool live_input_interrupted();

// The terminal mode and Ctrl-C's ending as before.
void live_input_end();

}  // namespace zl

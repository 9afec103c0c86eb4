// The page side of the bus's outcomes: the failure lines of a bridge call
// (one line naming the call and its status in two hex digits, then a line
// for each status that call site knows by name), the S0 error box and the
// colours a transaction leaves, rendered after the transaction from its
// outcome.
#pragma once

#include "smbus/outcome.h"

namespace zl {

// Prints the site's lines for a failed status, in the colour in force.
void print_call_failure(CallSite site, int status);

// The page's account of one transaction, as its outcome tells it: the
// colour steps of the bridge calls made, a failing call's lines in red, or
// the S0 error box.
void render_outcome(const Outcome& outcome);

// The observer that renders every transaction on the page.
BusObserver page_observer();

}  // namespace zl

// In-process sessions against the simulator, for benchmarks, allocation
// counts, fuzzing and fault matrices: program state reset, the virtual
// clock, console output discarded or captured, the adapter opened.
#pragma once
#include <string>

#include "app/session.h"
#include "sim/sim.h"

namespace zl::test {

// Gives the session fresh state, installs the simulator (model or scenario
// path), selects the virtual clock and opens the adapter by discovery.
// Output goes to `capture` (or is dropped when nullptr). Returns false when
// the scenario is bad or no adapter could be opened. use says how the
// simulated pack is used (default: a run that is no service action).
bool inproc_start(Session& s, const char* sim, std::string* capture = nullptr, const SimUse& use = SimUse{});

// Text that the next reads of standard input give (the value input of the
// sweeps); empty means end of input.
void inproc_input(const char* text);

// Ends the session: closes bridge handles, restores console output.
void inproc_stop();

}  // namespace zl::test

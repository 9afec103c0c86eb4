// The simulator selected by ZELLORA_SIM: a virtual CP2112 with a simulated
// pack, owned by whoever installs it (the program, a test) for as long as
// it is the HID transport.
#pragma once
#include <cstddef>

#include "hid/hid_transport.h"
#include "sim/scenario.h"
#include "sim/virtual_cp2112.h"

namespace zl {

constexpr size_t kSimStatePathSize = 4096;

struct Simulator {
  Scenario active;   // the scenario in use
  Scenario staging;  // the one being parsed: a bad file leaves `active` as it was
  VirtualBridges bridges;
  HidTransport transport;
  char state_file[kSimStatePathSize];  // ZELLORA_SIM_STATE, or empty
  bool state_unsaved;                  // a save failed: said once
};

// How the program uses the simulated pack.
struct SimUse {
  // The run is a service action: the pack's security side takes the
  // writes (keys, seal, resets, data flash). In any other run writes only
  // select sub-commands: a register sweep that writes every word moves
  // nothing, and every answer is the scenario's (and the saved state's).
  bool service = false;
  // ZELLORA_SIM_STATE: the file that keeps what service writes moved
  // between runs (sim/sim_state.h), or nullptr. Read on the clock in use:
  // select it first.
  const char* state_file = nullptr;
  // Tests: false leaves the pack without its security side, to compare
  // every answer with and without it.
  bool security = true;
};

// model_or_file is a built-in model name (bq20z, bq30z55, bq40z50, bq40z50-cycle, bq9000) or the
// path of a scenario file. On success the simulator's virtual CP2112
// becomes the HID transport and the injected faults are set; on failure
// err holds "file:line: problem" (or the state file's problem) and nothing
// is installed.
bool sim_install(Simulator& sim, const char* model_or_file, char* err, size_t err_size, const SimUse& use = SimUse{});

// The same parsing and setup of sim.bridges and sim.transport, with nothing
// installed (no HID transport, no faults): for a program that serves the
// virtual CP2112 to others, such as zellora-uhid. Its pack takes every
// write, as a device does: it cannot tell which program writes, nor why.
bool sim_prepare(Simulator& sim, const char* model_or_file, char* err, size_t err_size);

}  // namespace zl

// Parses a built-in model or a scenario file and sets up the virtual CP2112
// for it, installing nothing: a program with no HID transport of its own
// (zellora-uhid) links this file without the hid layer's hidapi backend.
#include <cstdio>
#include <cstring>

#include "sim/sim.h"

namespace zl {

bool sim_prepare(Simulator& sim, const char* model_or_file, char* err, size_t err_size) {
  Scenario& staging = sim.staging;
  if (err != nullptr && err_size > 0) err[0] = '\0';
  if (model_or_file == nullptr || model_or_file[0] == '\0') {
    if (err != nullptr) snprintf(err, err_size, "no model or scenario file given (built-in: %s)", model_names());
    return false;
  }
  const char* model = model_text(model_or_file);
  bool ok = false;
  if (model != nullptr) {
    scenario_reset(staging);
    ok = parse_scenario_text(model_or_file, model, staging, err, err_size);
  } else {
    ok = parse_scenario_file(model_or_file, staging, err, err_size);
  }
  if (!ok) {
    // A name that is neither a file nor a model: say which models exist.
    if (model == nullptr && err != nullptr && strstr(err, ": cannot open:") != nullptr) {
      size_t used = strlen(err);
      if (used < err_size) snprintf(err + used, err_size - used, " (built-in models: %s)", model_names());
    }
    return false;
  }
  sim.active = staging;
  virtual_cp2112_setup(sim.bridges, &sim.active);
  sim.transport = virtual_cp2112_transport(sim.bridges);
  return true;
}

}  // namespace zl

// Installs the virtual CP2112 with a built-in pack or a scenario file.
#include "sim/sim.h"

#include <cstdio>
#include <cstring>

#include "sim/faults.h"
#include "sim/sim_state.h"

namespace zl {
namespace {

// After each write that moved the kept state. A file that can no longer be
// written is said once; the pack goes on as the writes left it.
void save_state(const GaugeState& g, void* context) {
  Simulator& sim = *static_cast<Simulator*>(context);
  char err[kSimStatePathSize + 128];
  if (sim_state_save(sim.state_file, g.security, sim.active, err, sizeof err) || sim.state_unsaved) return;
  sim.state_unsaved = true;
  std::fprintf(stderr, "zellora: %s\n", err);
}

}  // namespace

bool sim_install(Simulator& sim, const char* model_or_file, char* err, size_t err_size, const SimUse& use) {
  if (!sim_prepare(sim, model_or_file, err, err_size)) return false;
  GaugeState& gauge = sim.bridges.gauge;
  if (!use.security) security_remove(gauge.security);
  security_take_writes(gauge.security, use.service);
  sim.state_file[0] = '\0';
  sim.state_unsaved = false;
  if (use.state_file != nullptr) {
    if (std::strlen(use.state_file) >= sizeof sim.state_file) {
      if (err != nullptr) std::snprintf(err, err_size, "ZELLORA_SIM_STATE: the file name is too long");
      return false;
    }
    std::strcpy(sim.state_file, use.state_file);
    if (!sim_state_load(sim.state_file, gauge.security, sim.active, err, err_size)) return false;
    gauge.kept_moved = save_state;
    gauge.kept_moved_context = &sim;
  }
  faults_clear();
  for (int i = 0; i < sim.active.fault_count; ++i) {
    const FaultRule& r = sim.active.faults[i];
    faults_add(r.call, r.status, r.after, r.times);
  }
  hidsmbus_set_fault_hook(faults_check);
  hid_set_transport(&sim.transport);
  return true;
}

}  // namespace zl

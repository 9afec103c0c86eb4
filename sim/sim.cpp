// Installs the virtual CP2112 with a built-in pack or a scenario file.
#include "sim/sim.h"

#include "sim/faults.h"

namespace zl {

bool sim_install(Simulator& sim, const char* model_or_file, char* err, size_t err_size, const SimUse& use) {
  if (!sim_prepare(sim, model_or_file, err, err_size)) return false;
  GaugeState& gauge = sim.bridges.gauge;
  if (!use.security) security_remove(gauge.security);
  security_take_writes(gauge.security, use.service);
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

// Zellora: console tool for the gas gauge of a battery pack behind a CP2112
// USB-to-SMBus bridge. Arguments are ignored; the program ends with exit
// code 0 (2 only when a simulator scenario cannot be read).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/menu.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/trace.h"
#include "sim/sim.h"

namespace {

bool env_set(const char* value) { return value != nullptr && *value != '\0'; }

// ZELLORA_SIM selects the virtual CP2112 and its pack; the clock is then
// virtual unless ZELLORA_SIM_REALTIME=1.
void install_simulator() {
  const char* sim = std::getenv("ZELLORA_SIM");
  if (!env_set(sim)) return;
  static zl::Simulator simulator;  // the simulated bridge and pack, for the whole run
  char err[512] = {};
  if (!zl::sim_install(simulator, sim, err, sizeof err)) {
    std::fprintf(stderr, "zellora: %s\n", err);
    std::exit(2);
  }
  const char* realtime = std::getenv("ZELLORA_SIM_REALTIME");
  zl::clock_use_virtual(!(realtime != nullptr && std::strcmp(realtime, "1") == 0));
}

}  // namespace

int main() {
  zl::console_init();
  install_simulator();
  const char* trace = std::getenv("ZELLORA_TRACE");
  if (env_set(trace)) zl::trace_open(trace);

  static zl::Session session;  // the program's state, for the whole run
  zl::compute_own_file_name(session.adapter);
  zl::place_window();
  zl::menu_loop(session);
}

/*
 * Starts and stops sessions inside the test process by resetting state that all of them share. A
 * failed start leaves the sink and virtual clock set, so inproc_stop is still due; that call
 * restores the console but not the clock.
 */
#include "tests/support/inproc.h"

#include "bridge/devices.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "sim/sim.h"

namespace zl::test {
namespace {

void append_to(const char* bytes, size_t n, void* ctx) {
  if (ctx) static_cast<std::string*>(ctx)->append(bytes, n);
}

}  // namespace

bool inproc_start(Session& s, const char* sim, std::string* capture, const SimUse& use) {
  hidsmbus_close_all();
  s = Session{};
  clock_use_virtual(true);
  clock_reset();
  console_set_sink(append_to, capture, capture != nullptr);
  console_set_input("");
  char err[256];
  // Static, so it outlives this call; each start installs into the same object.
  static Simulator simulator;  // the simulated hardware of the in-process sessions
  if (!sim_install(simulator, sim, err, sizeof err, use)) return false;
  if (!adapter_discovery(s.adapter, s.bus)) return false;
  apply_force_read(s.adapter, s.bus);
  return true;
}

void inproc_input(const char* text) { console_set_input(text); }

void inproc_stop() {
  hidsmbus_close_all();
  console_set_input(nullptr);
  console_reset_sink();
}

}  // namespace zl::test

#include "tests/support/inproc.h"

#include "adapter/adapter.h"
#include "app/menu.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/hidsmbus/device_pool.h"
#include "reports/report.h"
#include "sim/sim.h"
#include "smbus/smbus.h"

namespace zl::test {
namespace {

void append_to(const char* bytes, size_t n, void* ctx) {
  if (ctx) static_cast<std::string*>(ctx)->append(bytes, n);
}

}  // namespace

bool inproc_start(const char* sim, std::string* capture) {
  hidsmbus_close_all();
  reset_bridge_settings();
  reset_transaction_buffers();
  reset_report_state();
  reset_menu_state();
  clock_use_virtual(true);
  clock_reset();
  console_set_sink(append_to, capture, capture != nullptr);
  console_set_input("");
  char err[256];
  if (!sim_install(sim, err, sizeof err)) return false;
  adapter_discovery();
  if (!bridge.found) return false;
  apply_force_read();
  return true;
}

void inproc_input(const char* text) { console_set_input(text); }

void inproc_stop() {
  hidsmbus_close_all();
  console_set_input(nullptr);
  console_reset_sink();
}

}  // namespace zl::test

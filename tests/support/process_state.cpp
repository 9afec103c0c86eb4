/*
 * The destructor undoes each process-wide setting unconditionally, without checking what the test
 * changed. Open devices are closed before the transport saved by the constructor is put back in
 * place of the current one.
 */
#include "tests/support/process_state.h"

#include "bridge/devices.h"
#include "bridge/hid_trace.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/trace.h"
#include "sim/faults.h"

namespace zl::test {

ProcessStateGuard::~ProcessStateGuard() {
  console_reset_sink();
  console_set_input(nullptr);
  console_set_batch(false);
  console_set_quiet(false);
  console_record_close();
  trace_close();
  hid_trace_set(false);
  hidsmbus_close_all();
  hidsmbus_select(nullptr);
  faults_clear();
  hidsmbus_set_fault_hook(nullptr);
  hid_set_transport(transport_);
  clock_use_virtual(false);
}

}  // namespace zl::test

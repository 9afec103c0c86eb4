// The program's process-wide state, as the system or the bridge library
// would hold it: the console (sink, input, batch and quiet modes, record),
// the clock, the trace and the HID trace, the HID transport, and the bridge
// layer's open devices, bridge selection and injected faults. A test that
// changes any of it holds a guard: when the guard ends, however the test
// ended, everything is as a fresh process has it (the transport as it was
// when the guard began), so no setting leaks into the next test.
#pragma once

#include "hid/hid_transport.h"

namespace zl::test {

class ProcessStateGuard {
 public:
  ProcessStateGuard() : transport_(hid_transport()) {}
  ~ProcessStateGuard();
  ProcessStateGuard(const ProcessStateGuard&) = delete;
  ProcessStateGuard& operator=(const ProcessStateGuard&) = delete;

 private:
  const HidTransport* transport_;
};

}  // namespace zl::test

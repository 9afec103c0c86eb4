// The bridge calls by name, and the one place a call may be failed before
// it runs: a hook that a simulator installs (its scenario's fault rules,
// sim/faults.h). The real program installs none, and every call runs.
#pragma once
#include <cstdint>

namespace zl {

enum HidSmbusCall : int {
  kGetNumDevices,
  kOpen,
  kClose,
  kGetPartNumber,
  kGetOpenedAttributes,
  kSetSmbusConfig,
  kGetSmbusConfig,
  kSetGpioConfig,
  kAddressReadRequest,
  kForceReadResponse,
  kGetReadResponse,
  kWriteRequest,
  kTransferStatusRequest,
  kGetTransferStatusResponse,
  kHidSmbusCallCount,
};

// "HidSmbus_WriteRequest" and so on; lookup returns -1 for an unknown name.
const char* hidsmbus_call_name(HidSmbusCall call);
int hidsmbus_call_by_name(const char* name);

// The status a call is to fail with before it runs, or 0 to run it.
using FaultHook = int (*)(HidSmbusCall call);
// nullptr removes it.
void hidsmbus_set_fault_hook(FaultHook hook);
// Called at the top of each HidSmbus_ call: the hook's status, or 0.
int hidsmbus_injected(HidSmbusCall call);

}  // namespace zl

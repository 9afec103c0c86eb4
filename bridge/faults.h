// Injected bridge failures: a rule makes one HidSmbus_ call return a status
// after N good calls, M times (0 = every time). A failed call does nothing
// to the bridge. The simulator's scenario files set the rules.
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

constexpr int kMaxFaultRules = 32;

void faults_clear();
bool faults_add(HidSmbusCall call, int status, uint32_t after, uint32_t times);
// Called at the top of each HidSmbus_ call: the status to inject, or 0.
int faults_check(HidSmbusCall call);

}  // namespace zl

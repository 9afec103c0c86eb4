/*
 * Names calls and looks them up through one table, and asks a single process-wide hook whether a
 * call is to fail.
 */
#include "bridge/faults.h"

#include <cstring>

namespace zl {
namespace {

// Indexed by HidSmbusCall, so keep the enum's order: kOpen is 1, the second entry. A name left out
// would leave a null at the end for strcmp to read.
constexpr const char* kCallNames[kHidSmbusCallCount] = {
    "HidSmbus_GetNumDevices",
    "HidSmbus_Open",
    "HidSmbus_Close",
    "HidSmbus_GetPartNumber",
    "HidSmbus_GetOpenedAttributes",
    "HidSmbus_SetSmbusConfig",
    "HidSmbus_GetSmbusConfig",
    "HidSmbus_SetGpioConfig",
    "HidSmbus_AddressReadRequest",
    "HidSmbus_ForceReadResponse",
    "HidSmbus_GetReadResponse",
    "HidSmbus_WriteRequest",
    "HidSmbus_TransferStatusRequest",
    "HidSmbus_GetTransferStatusResponse",
};

// Not synchronized: change it only while no other thread makes bridge calls.
FaultHook g_hook = nullptr;

bool valid_call(int call) { return call >= 0 && call < kHidSmbusCallCount; }

}  // namespace

const char* hidsmbus_call_name(HidSmbusCall call) { return valid_call(call) ? kCallNames[call] : "?"; }

int hidsmbus_call_by_name(const char* name) {
  if (!name) return -1;
  // The match is exact, case included.
  for (int i = 0; i < kHidSmbusCallCount; ++i)
    if (std::strcmp(kCallNames[i], name) == 0) return i;
  return -1;
}

void hidsmbus_set_fault_hook(FaultHook hook) { g_hook = hook; }

int hidsmbus_injected(HidSmbusCall call) { return g_hook ? g_hook(call) : 0; }

}  // namespace zl

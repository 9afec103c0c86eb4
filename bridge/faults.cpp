// A fixed table of injected failures. Each rule counts the calls of its name
// from the moment it was added: the first `after` pass, the next `times`
// return the rule's status (times 0: every call from then on).
#include "bridge/faults.h"

#include <cstdint>
#include <cstring>

namespace zl {
namespace {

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

struct FaultRule {
  HidSmbusCall call;
  int status;
  uint32_t after;
  uint32_t times;  // 0 = no end
  uint32_t seen;   // calls of this name since the rule was added
  uint32_t fired;
};

struct FaultTable {
  FaultRule rules[kMaxFaultRules];
  int count;
};

FaultTable g_faults;

bool valid_call(int call) { return call >= 0 && call < kHidSmbusCallCount; }

}  // namespace

const char* hidsmbus_call_name(HidSmbusCall call) { return valid_call(call) ? kCallNames[call] : "?"; }

int hidsmbus_call_by_name(const char* name) {
  if (!name) return -1;
  for (int i = 0; i < kHidSmbusCallCount; ++i)
    if (std::strcmp(kCallNames[i], name) == 0) return i;
  return -1;
}

void faults_clear() { g_faults = FaultTable{}; }

bool faults_add(HidSmbusCall call, int status, uint32_t after, uint32_t times) {
  if (!valid_call(call) || status <= 0 || g_faults.count >= kMaxFaultRules) return false;
  g_faults.rules[g_faults.count++] = FaultRule{call, status, after, times, 0, 0};
  return true;
}

int faults_check(HidSmbusCall call) {
  int status = 0;
  for (int i = 0; i < g_faults.count; ++i) {
    FaultRule& rule = g_faults.rules[i];
    if (rule.call != call) continue;
    if (rule.seen != UINT32_MAX) ++rule.seen;  // every rule of this name counts the call
    if (status != 0 || rule.seen <= rule.after) continue;
    if (rule.times != 0 && rule.fired >= rule.times) continue;
    ++rule.fired;
    status = rule.status;
  }
  return status;
}

}  // namespace zl

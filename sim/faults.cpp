// A fixed table of injected failures. Each rule counts the calls of its name
// from the moment it was added: the first `after` pass, the next `times`
// return the rule's status (times 0: every call from then on).
#include "sim/faults.h"

namespace zl {
namespace {

struct ActiveRule {
  HidSmbusCall call;
  int status;
  uint32_t after;
  uint32_t times;  // 0 = no end
  uint32_t seen;   // calls of this name since the rule was added
  uint32_t fired;
};

struct FaultTable {
  ActiveRule rules[kMaxFaultRules];
  int count;
};

FaultTable g_faults;

}  // namespace

void faults_clear() { g_faults = FaultTable{}; }

bool faults_add(HidSmbusCall call, int status, uint32_t after, uint32_t times) {
  const bool known = call >= 0 && call < kHidSmbusCallCount;
  if (!known || status <= 0 || g_faults.count >= kMaxFaultRules) return false;
  g_faults.rules[g_faults.count++] = ActiveRule{call, status, after, times, 0, 0};
  return true;
}

int faults_check(HidSmbusCall call) {
  int status = 0;
  for (int i = 0; i < g_faults.count; ++i) {
    ActiveRule& rule = g_faults.rules[i];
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

// Injected bridge failures, the simulator's: a rule makes one HidSmbus_
// call return a status after N calls of that name, M times (0 = every
// time). A failed call does nothing to the bridge or the gauge. The
// scenario files' `fail` lines set the rules; installing the simulator
// hooks them into the bridge calls.
#pragma once
#include <cstdint>

#include "bridge/faults.h"

namespace zl {

constexpr int kMaxFaultRules = 32;

void faults_clear();
bool faults_add(HidSmbusCall call, int status, uint32_t after, uint32_t times);
// The status to inject into this call, or 0; counts the call (a FaultHook).
int faults_check(HidSmbusCall call);

}  // namespace zl

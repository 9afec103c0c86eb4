// The gauge's state as the service actions read it before and after they
// write: seal state, PFStatus and SafetyStatus with their set bits named,
// BatteryStatus with its error code, Voltage. Only the sub-commands the
// reports read with are written (0x0054, 0x0053, 0x0051).
#pragma once
#include <cstddef>
#include <cstdint>

#include "reports/families.h"
#include "reports/records.h"
#include "service/writes.h"

namespace zl {

enum SealState : int { kSealUnknown = -1, kSealed = 0, kUnsealed = 1, kFullAccess = 2 };

struct GaugeStatus {
  int seal = kSealUnknown;
  unsigned operation_status = 0;  // the answer the seal state was read from
  bool pf_known = false;
  uint8_t pf[4] = {};  // low byte first (bq20z: a word in the first two)
  bool safety_known = false;
  uint8_t safety[4] = {};
  bool battery_known = false;
  unsigned battery_status = 0;
  bool voltage_known = false;
  int voltage = 0;
  // Why a part was not read (its record's error).
  ReadFailure seal_failure, pf_failure, safety_failure, battery_failure, voltage_failure;

  bool permanent_failure() const { return pf_known && (pf[0] | pf[1] | pf[2] | pf[3]) != 0; }
};

// The parts of the state, as a mask of what a read gave.
enum StatePart : unsigned {
  kPartSeal = 1,
  kPartPf = 2,
  kPartSafety = 4,
  kPartBattery = 8,
  kPartVoltage = 16,
  kAllParts = 31,
};

constexpr unsigned kBatteryStatusInit = 0x0080;  // BatteryStatus[INIT]: initialised
constexpr unsigned kErrorCodeMask = 0x000F;      // BatteryStatus bits 3..0: the last access's error code
constexpr unsigned kAccessDenied = 4;

// Whether BatteryStatus read and tells AccessDenied.
inline bool access_denied(const GaugeStatus& st) {
  return st.battery_known && (st.battery_status & kErrorCodeMask) == kAccessDenied;
}

// The seal state alone, and everything. Bus failures are noted in sb.
int read_seal_state(ServiceBus& sb, unsigned* answer = nullptr, ReadFailure* why = nullptr);
void read_gauge_status(ServiceBus& sb, GaugeStatus& st);
// BatteryStatus and Voltage alone: standard commands, no sub-command written
// (a family without a published command set).
void read_standard_status(ServiceBus& sb, GaugeStatus& st);
// PFStatus and SafetyStatus alone; BatteryStatus alone.
void read_protection(ServiceBus& sb, GaugeStatus& st);
void read_battery_status(ServiceBus& sb, GaugeStatus& st);
// SafetyStatus' PF bit (bq20z), read and set.
bool safety_pf_set(const FamilyDescriptor& family, const GaugeStatus& st);

const char* seal_state_name(int seal);      // "sealed", "unsealed", "full access", "unknown"
const char* error_code_name(unsigned code);  // BatteryStatus bits 3..0: "OK", "AccessDenied", ...
// How the seal state is read on this family, and how sure that is.
const char* seal_state_how(const FamilyDescriptor& family);

// The lines of the state: "when" heads them ("before", "after"; nullptr: none).
void print_seal_state(const GaugeStatus& st, const char* when);
void print_protection(const FamilyDescriptor& family, const GaugeStatus& st, const char* when);
void print_battery_status(const GaugeStatus& st, const char* when);
void print_voltage(const GaugeStatus& st);

// The state as records, in `section` ("state"): the parts given (a part
// not read shows as "no answer").
void record_gauge_status(const FamilyDescriptor& family, const GaugeStatus& st, const RecordSink& sink,
                         const char* section = "state", unsigned parts = kAllParts);

}  // namespace zl

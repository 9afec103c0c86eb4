// The simulated gauge's security side: the seal state machine with the
// pack's keys, the 4-s rules and the lockout after a wrong key, the error
// code in BatteryStatus, permanent failure and its clearing, the lifetime
// data, the device reset, the bq30z55 SHA-1 challenge and the bq40z50
// data flash reached through ManufacturerBlockAccess.
//
// The family is told from where the scenario answers OperationStatus
// (sub-command 0x0054): a word through 0x00 (bq20z), a block through 0x23
// (bq30z55) or through 0x44 (bq40z50). A scenario without that answer has
// no security side: every write is only remembered as a selector.
#pragma once
#include <cstddef>
#include <cstdint>

#include "sim/scenario.h"

namespace zl {

enum class SimFamily : uint8_t { kNone, kBq20z, kBq30z55, kBq40z50 };

constexpr unsigned kKeyQuietMs = 4000;   // bq40z50: no ManufacturerAccess traffic before a key
constexpr unsigned kLockoutMs = 4000;    // after a wrong key
constexpr unsigned kInitMs = 1000;       // BatteryStatus INIT clear after a reset
constexpr uint8_t kErrorAccessDenied = 4;

struct SecurityState {
  SimFamily family;
  int seal;             // 0 sealed, 1 unsealed, 2 full access
  bool seal_moved;      // set by a write or the scenario: OperationStatus follows it
  bool pf_latched;      // PFStatus answers as the scenario says
  bool pf_data_reset;   // 0x0029 taken: the next device reset clears PF
  bool lifetime_reset;  // 0x0028 taken: the lifetime blocks read zero
  // A key's first word, waiting for its second.
  bool key_open;
  uint16_t key_first;
  bool key_timely;      // no ManufacturerAccess traffic in the 4 s before it
  bool mac_seen;
  uint64_t last_mac_ms;
  uint64_t lockout_until_ms;
  bool error_set;       // a service write set BatteryStatus' error code
  uint8_t error;
  uint64_t init_until_ms;
  // bq30z55: the challenge of sub-command 0x0031 or 0x0032.
  uint16_t challenge_for;
  uint8_t challenge[20];
  uint32_t challenges;
  // bq40z50: a data-flash address written to 0x44, read 32 bytes at a time.
  bool df_selected;
  uint32_t df_next;
  uint8_t df[kDataFlashSize];
};

// The published defaults: keys 0414:3672, FFFF:FFFF, PF 2673:1712, SHA-1
// key 0123456789ABCDEFFEDCBA9876543210; the seal state from the
// OperationStatus answer; a data flash of a fixed pattern, all writable.
void security_scenario_defaults(SecurityScenario& s);

void security_reset(SecurityState& sec, const Scenario& scenario);

// A write the gauge acknowledged (bytes[0] is the command code).
void security_write(SecurityState& sec, const Scenario& scenario, const uint8_t* bytes, size_t n);

// Any read: gauge traffic between the two words of a key.
void security_read_seen(SecurityState& sec);

// The answer to a read of `command` as the security state changes it;
// selector is the sub-command last written to the command's selector, or
// -1. a holds the scenario's answer and may be replaced; echo tells
// whether the 0x44 echo is still to be laid in front.
void security_answer(SecurityState& sec, uint8_t command, int selector, Answer& a, bool& echo);

}  // namespace zl

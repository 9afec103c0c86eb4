// The simulated gauge's security side: the seal state machine with the
// pack's keys, the 4-s rules and the lockout after a wrong key, the error
// code in BatteryStatus, permanent failure and its clearing, the lifetime
// data, the device reset, the bq30z55 SHA-1 challenge and the bq40z50 data
// flash reached through ManufacturerBlockAccess.
//
// The family is told from where the scenario answers OperationStatus
// (sub-command 0x0054): a word through 0x00 (bq20z), a block through 0x23
// (bq30z55) or through 0x44 (bq40z50). A scenario without that answer has
// no security side: every write is only remembered as a selector.
//
// Its word to the scenario: every answer is the scenario's until a write it
// takes (or a saved state, sim/sim_state.h) moved what the gauge holds, and
// then only what moved reads differently. It takes writes only when told
// to (a service action's run): a register sweep writes the same words as a
// service action does, and nothing on the wire tells them apart.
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

// What the gauge holds that writes move, and ZELLORA_SIM_STATE keeps
// between runs. Each member reads as the scenario says until it moved.
struct SecurityKept {
  int seal;                   // 0 sealed, 1 unsealed, 2 full access
  bool seal_moved;            // OperationStatus' seal bits follow `seal`
  bool pf_cleared;            // PFStatus (and bq20z SafetyStatus[PF]) read 0
  bool pf_data_reset;         // 0x0029 taken: the next device reset clears PF
  bool lifetime_reset;        // 0x0028 taken: the lifetime blocks read 0
  uint64_t lockout_until_ms;  // keys ignored until then (the clock in use)
  uint8_t df[kDataFlashSize];
};

struct SecurityState {
  SimFamily family;
  bool takes_writes;    // a service action's run (or a device any program writes to)
  SecurityKept kept;
  uint32_t kept_moves;  // counts the writes that changed `kept`
  // A key's first word, waiting for its second.
  bool key_open;
  uint16_t key_first;
  bool key_timely;      // no ManufacturerAccess traffic in the 4 s before it
  bool mac_seen;
  uint64_t last_mac_ms;
  bool error_set;       // a write set BatteryStatus' error code
  uint8_t error;
  uint64_t init_until_ms;
  // bq30z55: the challenge of sub-command 0x0031 or 0x0032.
  uint16_t challenge_for;
  uint8_t challenge[20];
  uint32_t challenges;
  // bq40z50: a data-flash address written to 0x44, read 32 bytes at a time.
  bool df_selected;
  uint32_t df_next;
};

// The published defaults: keys 0414:3672, FFFF:FFFF, PF 2673:1712, SHA-1
// key 0123456789ABCDEFFEDCBA9876543210; a data flash of a fixed pattern,
// all writable.
void security_scenario_defaults(SecurityScenario& s);

// After the scenario's last line: a `seal` line sets the seal bits of the
// OperationStatus answer, so that the answer says the state the pack
// starts in (with or without the security side).
void security_scenario_finish(Scenario& s);

// The family whose security side the scenario has (kNone: none).
SimFamily security_family(const Scenario& s);
const char* security_family_name(SimFamily f);

// Power-up: the state the scenario says. It takes writes (as a device
// does) until security_take_writes says otherwise.
void security_reset(SecurityState& sec, const Scenario& scenario);
void security_take_writes(SecurityState& sec, bool on);

// Tests: the pack without a security side, to compare answers with it.
void security_remove(SecurityState& sec);

// A write the gauge acknowledged (bytes[0] is the command code).
void security_write(SecurityState& sec, const Scenario& scenario, const uint8_t* bytes, size_t n);

// Any read: gauge traffic between the two words of a key.
void security_read_seen(SecurityState& sec);

// The answer to a read of `command` as the security state changes it;
// selector is the sub-command last written to the command's selector, or
// -1, and from_sub tells whether `a` is the scenario's answer for that
// sub-command (else its plain answer). a may be replaced; echo tells
// whether the 0x44 echo is still to be laid in front.
void security_answer(SecurityState& sec, uint8_t command, int selector, bool from_sub, Answer& a, bool& echo);

}  // namespace zl

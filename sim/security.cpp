// The simulated gauge's security side (see security.h).
#include "sim/security.h"

#include <cstring>

#include "platform/clock.h"
#include "platform/digest.h"

namespace zl {
namespace {

constexpr uint16_t kOperationStatus = 0x0054;
constexpr uint16_t kSafetyStatus = 0x0051;
constexpr uint16_t kPfStatus = 0x0053;
constexpr uint16_t kLifetimeFirst = 0x0060;
constexpr uint16_t kLifetimeLast = 0x0064;
constexpr uint16_t kResetSub = 0x0041;
constexpr uint16_t kLifetimeResetSub = 0x0028;
constexpr uint16_t kPfDataResetSub = 0x0029;
constexpr uint16_t kUnsealChallenge = 0x0031;
constexpr uint16_t kFullAccessChallenge = 0x0032;
constexpr uint8_t kBatteryStatus = 0x16;
constexpr uint8_t kVoltage = 0x09;
constexpr uint8_t kAuthentication = 0x2F;
constexpr uint16_t kInitBit = 0x0080;
constexpr uint8_t kBq20zSafetyPf = 0x20;  // SafetyStatus bit 5 (PF), as the bq20z report names the bits
constexpr int kDataFlashEnd = kDataFlashStart + kDataFlashSize;
constexpr int kRow = 32;

// Where each family answers its status sub-commands, and its seal code.
struct Route {
  uint8_t command;  // 0x00 (a word), 0x23 or 0x44 (blocks)
  uint16_t seal;
};
Route route_of(SimFamily f) {
  switch (f) {
    case SimFamily::kBq20z: return {0x00, 0x0020};
    case SimFamily::kBq30z55: return {0x23, 0x0030};
    case SimFamily::kBq40z50: return {0x44, 0x0030};
    case SimFamily::kNone: break;
  }
  return {0xFF, 0xFFFF};
}

const Answer* sub_answer(const Scenario& s, uint8_t command, uint16_t sub) {
  for (int i = 0; i < s.sub_count; ++i)
    if (s.subs[i].command == command && s.subs[i].sub == sub) return &s.subs[i].answer;
  return nullptr;
}

// The OperationStatus answer that tells the family: its index in s.subs,
// or -1.
int status_slot(const Scenario& s, SimFamily& family) {
  struct Place {
    uint8_t command;
    AnswerKind kind;
    SimFamily family;
  };
  static constexpr Place kPlaces[] = {{0x44, AnswerKind::kBlock, SimFamily::kBq40z50},
                                      {0x23, AnswerKind::kBlock, SimFamily::kBq30z55},
                                      {0x00, AnswerKind::kWord, SimFamily::kBq20z}};
  for (const Place& p : kPlaces) {
    for (int i = 0; i < s.sub_count; ++i) {
      const SubAnswer& a = s.subs[i];
      if (a.command == p.command && a.sub == kOperationStatus && a.answer.kind == p.kind) {
        family = p.family;
        return i;
      }
    }
  }
  family = SimFamily::kNone;
  return -1;
}

// The seal state an OperationStatus answer says: bits 9..8 (SEC1, SEC0)
// on the later families, bits 13 (SS) and 14 (FAS) on bq20z.
int seal_in_answer(SimFamily f, const Answer& a) {
  if (f == SimFamily::kBq20z) {
    const unsigned v = a.bytes[0] | a.bytes[1] << 8;
    if (v & 0x2000) return 0;  // SS
    return (v & 0x4000) ? 1 : 2;
  }
  if (a.length < 2) return 0;
  switch (a.bytes[1] & 0x03) {
    case 1: return 2;
    case 2: return 1;
    default: return 0;
  }
}

void set_seal_bits(SimFamily f, int seal, Answer& a) {
  if (f == SimFamily::kBq20z) {
    static constexpr uint8_t kHigh[] = {0x60, 0x40, 0x00};
    a.bytes[1] = static_cast<uint8_t>((a.bytes[1] & ~0x60) | kHigh[seal]);
    return;
  }
  if (a.length < 2) return;
  static constexpr uint8_t kSec[] = {3, 2, 1};
  a.bytes[1] = static_cast<uint8_t>((a.bytes[1] & ~0x03) | kSec[seal]);
}

bool any_set(const Answer& a) {
  for (int i = 0; i < (a.kind == AnswerKind::kWord ? 2 : a.length); ++i)
    if (a.bytes[i]) return true;
  return false;
}

bool scenario_pf(const Scenario& s, SimFamily f) {
  const Answer* a = sub_answer(s, route_of(f).command, kPfStatus);
  return a && a->kind != AnswerKind::kNack && any_set(*a);
}

// In permanent failure: the scenario says so and no write cleared it.
bool pf_latched(const SecurityState& sec, const Scenario& s) {
  return !sec.kept.pf_cleared && scenario_pf(s, sec.family);
}

unsigned voltage_mv(const Scenario& s) {
  const Answer& a = s.plain[kVoltage];
  return a.kind == AnswerKind::kWord ? a.bytes[0] | a.bytes[1] << 8 : 0;
}

// The kept state moves: the simulator saves it when asked to.
void moved(SecurityState& sec) { ++sec.kept_moves; }

// Until the state first moves, OperationStatus answers as the scenario
// wrote it.
void set_seal(SecurityState& sec, int seal) {
  if (sec.kept.seal_moved && sec.kept.seal == seal) return;
  sec.kept.seal = seal;
  sec.kept.seal_moved = true;
  moved(sec);
}

void set_flag(SecurityState& sec, bool& flag, bool on) {
  if (flag == on) return;
  flag = on;
  moved(sec);
}

void lock_out(SecurityState& sec, uint64_t now) {
  sec.kept.lockout_until_ms = now + kLockoutMs;
  moved(sec);
}

void refused(SecurityState& sec) {
  sec.error_set = true;
  sec.error = kErrorAccessDenied;
}

void done(SecurityState& sec) {
  sec.error_set = true;
  sec.error = 0;
}

bool key_is(const uint16_t (&key)[2], uint16_t first, uint16_t second) { return key[0] == first && key[1] == second; }

// The second word of a key has come.
void key_entered(SecurityState& sec, const SecurityScenario& keys, uint16_t second, uint64_t now) {
  sec.key_open = false;
  if (now < sec.kept.lockout_until_ms) return refused(sec);  // ignored during the lockout
  const uint16_t first = sec.key_first;
  if (sec.family == SimFamily::kBq20z && key_is(keys.pf_key, first, second)) {
    if (!keys.pf_cause) set_flag(sec, sec.kept.pf_cleared, true);
    return done(sec);
  }
  if (key_is(keys.unseal_key, first, second) && sec.kept.seal == 0) {
    if (!sec.key_timely) return refused(sec);  // the 4-s rule broken: no change, no lockout
    set_seal(sec, 1);
    return done(sec);
  }
  if (key_is(keys.full_access_key, first, second) && sec.kept.seal >= 1) {
    if (!sec.key_timely) return refused(sec);
    set_seal(sec, 2);
    return done(sec);
  }
  if (key_is(keys.unseal_key, first, second)) return done(sec);  // already unsealed
  lock_out(sec, now);
  refused(sec);
}

void device_reset(SecurityState& sec, const Scenario& s, uint64_t now) {
  sec.init_until_ms = now + kInitMs;
  sec.df_selected = false;
  sec.challenge_for = 0;
  if (sec.kept.pf_data_reset) {
    set_flag(sec, sec.kept.pf_data_reset, false);
    set_flag(sec, sec.kept.pf_cleared, true);
  }
  // The cause still there latches the failure again.
  if (s.security.pf_cause) set_flag(sec, sec.kept.pf_cleared, false);
  done(sec);
}

void new_challenge(SecurityState& sec, uint16_t sub) {
  sec.challenge_for = sub;
  ++sec.challenges;
  for (int i = 0; i < 20; ++i)
    sec.challenge[i] = static_cast<uint8_t>(0x3D * (i + 1) + 0x51 * sec.challenges + (sub & 0xFF));
}

// A sub-command or a key word written to ManufacturerAccess (or, on the
// bq40z50, to ManufacturerBlockAccess).
void mac_word(SecurityState& sec, const Scenario& s, uint16_t v) {
  const uint64_t now = clock_now_ms();
  const bool quiet = !sec.mac_seen || now - sec.last_mac_ms >= kKeyQuietMs;
  sec.mac_seen = true;
  sec.last_mac_ms = now;
  if (sec.key_open) return key_entered(sec, s.security, v, now);
  sec.df_selected = false;
  const bool unsealed = sec.kept.seal >= 1;
  const bool later = sec.family != SimFamily::kBq20z;
  if (v == route_of(sec.family).seal) {
    set_seal(sec, 0);
    return done(sec);
  }
  if (v == kResetSub) {
    if (sec.family == SimFamily::kBq20z && !unsealed) return refused(sec);
    return device_reset(sec, s, now);
  }
  if (later && (v == kLifetimeResetSub || v == kPfDataResetSub)) {
    if (!unsealed) return refused(sec);
    set_flag(sec, v == kLifetimeResetSub ? sec.kept.lifetime_reset : sec.kept.pf_data_reset, true);
    return done(sec);
  }
  if (sec.family == SimFamily::kBq30z55 && (v == kUnsealChallenge || v == kFullAccessChallenge)) {
    return new_challenge(sec, v);
  }
  // Below 0x0100, and those the scenario answers, are sub-commands; any
  // other word opens a key.
  if (v < 0x0100 || sub_answer(s, route_of(sec.family).command, v)) return;
  if (sec.family == SimFamily::kBq30z55) return;  // its keys go through the challenge
  sec.key_open = true;
  sec.key_first = v;
  sec.key_timely = sec.family != SimFamily::kBq40z50 || quiet;
}

void challenge_answered(SecurityState& sec, const Scenario& s, const uint8_t* wire, size_t n) {
  const uint16_t sub = sec.challenge_for;
  sec.challenge_for = 0;
  const uint64_t now = clock_now_ms();
  if (sub == 0 || n != 20 || now < sec.kept.lockout_until_ms) return refused(sec);
  // The challenge is hashed in reverse of its wire order; the digest goes back reversed.
  uint8_t m[20];
  uint8_t digest[20];
  for (int i = 0; i < 20; ++i) m[i] = sec.challenge[19 - i];
  bool match = keyed_sha1(s.security.sha1_key, m, digest);
  for (int i = 0; i < 20 && match; ++i) match = wire[i] == digest[19 - i];
  if (!match) {
    lock_out(sec, now);
    return refused(sec);
  }
  if (sub == kUnsealChallenge && sec.kept.seal == 0) set_seal(sec, 1);
  else if (sub == kFullAccessChallenge && sec.kept.seal >= 1) set_seal(sec, 2);
  done(sec);
}

void df_write(SecurityState& sec, const Scenario& s, uint32_t at, const uint8_t* data, size_t n) {
  if (sec.kept.seal == 0 || pf_latched(sec, s)) return refused(sec);
  if (voltage_mv(s) < s.security.df_update_mv) return;  // ignored without a word
  bool changed = false;
  for (size_t i = 0; i < n && at + i < kDataFlashEnd; ++i) {
    if (at + i >= s.security.df_read_only_from) continue;
    uint8_t& b = sec.kept.df[at + i - kDataFlashStart];
    changed = changed || b != data[i];
    b = data[i];
  }
  if (changed) moved(sec);
  done(sec);
}

}  // namespace

void security_scenario_defaults(SecurityScenario& s) {
  s.unseal_key[0] = 0x0414;
  s.unseal_key[1] = 0x3672;
  s.full_access_key[0] = s.full_access_key[1] = 0xFFFF;
  s.pf_key[0] = 0x2673;
  s.pf_key[1] = 0x1712;
  static constexpr uint8_t kSha1Key[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                                           0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
  std::memcpy(s.sha1_key, kSha1Key, sizeof kSha1Key);
  s.seal = -1;
  s.pf_cause = false;
  s.df_read_only_from = kDataFlashEnd;
  s.df_update_mv = 0;
  // A pattern that differs from row to row, so that a misplaced row shows.
  for (int i = 0; i < kDataFlashSize; ++i) s.df[i] = static_cast<uint8_t>((i * 7 + (i >> 5) * 13 + 0x21) & 0xFF);
}

void security_scenario_finish(Scenario& s) {
  if (s.security.seal < 0) return;
  SimFamily family = SimFamily::kNone;
  const int slot = status_slot(s, family);
  if (slot >= 0) set_seal_bits(family, s.security.seal, s.subs[slot].answer);  // else no security side
}

SimFamily security_family(const Scenario& s) {
  SimFamily family = SimFamily::kNone;
  status_slot(s, family);
  return family;
}

const char* security_family_name(SimFamily f) {
  switch (f) {
    case SimFamily::kBq20z: return "bq20z";
    case SimFamily::kBq30z55: return "bq30z55";
    case SimFamily::kBq40z50: return "bq40z50";
    case SimFamily::kNone: break;
  }
  return "none";
}

void security_reset(SecurityState& sec, const Scenario& s) {
  std::memset(&sec, 0, sizeof sec);
  sec.takes_writes = true;
  const int slot = status_slot(s, sec.family);
  if (slot < 0) return;
  sec.kept.seal = seal_in_answer(sec.family, s.subs[slot].answer);
  std::memcpy(sec.kept.df, s.security.df, sizeof sec.kept.df);
}

void security_take_writes(SecurityState& sec, bool on) { sec.takes_writes = on; }

void security_remove(SecurityState& sec) { sec.family = SimFamily::kNone; }

void security_write(SecurityState& sec, const Scenario& s, const uint8_t* bytes, size_t n) {
  if (sec.family == SimFamily::kNone || !sec.takes_writes || n == 0) return;
  const uint8_t command = bytes[0];
  if (command == 0x00 && n == 3) return mac_word(sec, s, static_cast<uint16_t>(bytes[1] | bytes[2] << 8));
  if (command == kAuthentication && sec.family == SimFamily::kBq30z55 && n >= 2) {
    return challenge_answered(sec, s, bytes + 2, n - 2 < bytes[1] ? n - 2 : bytes[1]);
  }
  if (command == 0x44 && sec.family == SimFamily::kBq40z50 && n >= 4 && bytes[1] >= 2) {
    const uint32_t at = bytes[2] | bytes[3] << 8;
    const size_t data = (n - 2 < bytes[1] ? n - 2 : bytes[1]) - 2;
    if (at < kDataFlashStart || at >= kDataFlashEnd) {
      if (data == 0) mac_word(sec, s, static_cast<uint16_t>(at));
      return;
    }
    sec.key_open = false;
    if (data > 0) return df_write(sec, s, at, bytes + 4, data);
    sec.df_selected = true;
    sec.df_next = at;
    return;
  }
  sec.key_open = false;  // other traffic between the words of a key
}

void security_read_seen(SecurityState& sec) { sec.key_open = false; }

void security_answer(SecurityState& sec, uint8_t command, int selector, bool from_sub, Answer& a, bool& echo) {
  if (sec.family == SimFamily::kNone) return;
  // What the last write did: its error code, and INIT for a second after a reset.
  if (command == kBatteryStatus && a.kind == AnswerKind::kWord) {
    if (sec.error_set) a.bytes[0] = static_cast<uint8_t>((a.bytes[0] & 0xF0) | sec.error);
    if (clock_now_ms() < sec.init_until_ms) a.bytes[0] = static_cast<uint8_t>(a.bytes[0] & ~kInitBit);
    return;
  }
  // Selected only by a write of a data-flash address.
  if (sec.family == SimFamily::kBq40z50 && command == 0x44 && sec.df_selected) {
    if (sec.kept.seal == 0) {
      a.kind = AnswerKind::kNack;
      return;
    }
    const uint32_t at = sec.df_next;
    a.kind = AnswerKind::kBlock;
    a.length = 2 + kRow;
    a.bytes[0] = static_cast<uint8_t>(at & 0xFF);
    a.bytes[1] = static_cast<uint8_t>(at >> 8);
    for (int i = 0; i < kRow; ++i)
      a.bytes[2 + i] = at + i < kDataFlashEnd ? sec.kept.df[at + i - kDataFlashStart] : 0xFF;
    echo = false;  // laid in above: the address moves on with each read
    sec.df_next = at + kRow < kDataFlashEnd ? at + kRow : kDataFlashStart;
    return;
  }
  // Set only by a write of 0x0031 or 0x0032.
  if (sec.family == SimFamily::kBq30z55 && command == kAuthentication && sec.challenge_for != 0 &&
      selector == sec.challenge_for) {
    a.kind = AnswerKind::kBlock;
    a.length = 20;
    std::memcpy(a.bytes, sec.challenge, 20);
    return;
  }
  // The scenario's own answers of the status and lifetime sub-commands,
  // changed only where a write (or the saved state) moved them.
  if (command != route_of(sec.family).command || !from_sub || a.kind == AnswerKind::kNack) return;
  const SecurityKept& k = sec.kept;
  const bool zero = (selector == kPfStatus && k.pf_cleared) ||
                    (selector >= kLifetimeFirst && selector <= kLifetimeLast && k.lifetime_reset);
  if (zero) std::memset(a.bytes, 0, a.kind == AnswerKind::kWord ? 2 : a.length);
  if (selector == kSafetyStatus && k.pf_cleared && sec.family == SimFamily::kBq20z && a.kind == AnswerKind::kWord)
    a.bytes[0] = static_cast<uint8_t>(a.bytes[0] & ~kBq20zSafetyPf);
  if (selector == kOperationStatus && k.seal_moved) set_seal_bits(sec.family, k.seal, a);
}

}  // namespace zl

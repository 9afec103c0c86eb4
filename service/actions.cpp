// Seal control, permanent failure, lifetime data and device reset.
#include <cstring>

#include "platform/console.h"
#include "platform/digest.h"
#include "reports/status_registers.h"
#include "service/action_kit.h"
#include "service/keys.h"

namespace zl {
namespace {

constexpr unsigned kQuietBeforeKeyMs = 4000;  // bq40z50: no ManufacturerAccess traffic before a key
constexpr unsigned kSettleMs = 250;           // the gauge's time to act on a key or a command
constexpr unsigned kRetryMs = 50;             // before a read-back that failed is tried again
constexpr unsigned kResetAnswerMs = 10;       // before the BatteryStatus that judges a device reset
constexpr uint8_t kAuthentication = 0x2F;
constexpr uint16_t kLifetimeBlock1 = 0x0060;

constexpr char kNotARepair[] =
    " Clearing the flags does not repair the pack: damaged cells stay damaged and a blown fuse stays open,\n"
    " and the flags latch again at once if their cause is still there.\n";
constexpr char kSha1Unconfirmed[] =
    " The byte order of the challenge and of the answer follows TI's key-programming note (the challenge\n"
    " reversed before hashing, the digest sent reversed); it has not been confirmed on a real bq30z55.\n";
constexpr char kPfDataResetDisputed[] =
    " It is documented as resetting the PF data; whether PFStatus clears is disputed: it is read back after\n"
    " the reset.\n";

const char* confidence_note(Confidence c) {
  switch (c) {
    case Confidence::kSources: return "";
    case Confidence::kOneSource: return " (one public source: checked by reading back)";
    case Confidence::kUnconfirmed: return " (not confirmed in public sources: checked by reading back)";
  }
  return "";
}

Confidence key_confidence(const ServiceTable& t, KeyKind kind) {
  switch (kind) {
    case KeyKind::kUnseal: return t.key_confidence.unseal;
    case KeyKind::kFullAccess: return t.key_confidence.full_access;
    case KeyKind::kPf: return t.key_confidence.pf;
  }
  return Confidence::kUnconfirmed;
}

// The key's line, and how sure the public sources are of what it does.
void print_key(const KeyChoice& k, KeyKind kind, const FamilyDescriptor& f) {
  char label[32];
  format_to(label, sizeof label, "Key (%s):", key_kind_name(kind));
  print(" %-24s", label);
  if (k.key.sha1) {
    char hex[33] = {};
    for (int i = 0; i < 16; ++i) format_to(hex + 2 * i, 3, "%02X", k.key.bytes[i]);
    print_secret("%s", hex);
  } else {
    print_secret("%04X:%04X", k.key.words[0], k.key.words[1]);
  }
  switch (k.source) {
    case KeySource::kGiven: print("  (given)\n"); break;
    case KeySource::kStandardInput: print("  (read from standard input)\n"); break;
    case KeySource::kKeysFile: print("  (from the keys file %s)\n", k.file); break;
    case KeySource::kPublished: print("  (the published default for %s: none was given)\n", f.name); break;
  }
  const Confidence c = key_confidence(*f.service, kind);
  if (c != Confidence::kSources) print(" The %s key of a %s%s.\n", key_kind_name(kind), f.name, confidence_note(c));
}

// The key, chosen and checked before anything is sent: a word of it that
// the family names as a sub-command is refused with what it is (the gauge
// would run it, not take it as a key word). False, told, when there is no
// key to send.
bool take_key(const ActionRun& run, KeyKind kind, KeyChoice& key) {
  char err[600];
  if (!choose_key(run.request.key, *run.id.family, kind, key, err, sizeof err)) {
    refuse(run, "%s", err);
    return false;
  }
  if (key.key.sha1) return true;  // never on the bus itself: only its answer to a challenge
  const FamilyDescriptor& f = *run.id.family;
  char why[600] = {};
  size_t used = 0;
  for (int i = 0; i < 2; ++i) {
    const unsigned word = key.key.words[i];
    const KeyWord meaning = key_word_meaning(*f.service, key.key.words[i]);
    if (!meaning.name) continue;
    used += format_to(why + used, sizeof why - used, "%sword %d of the key is 0x%04X, %s%s %s", used ? "; " : "",
                      i + 1, word, meaning.name, meaning.never_send ? ", a sub-command never sent to a" : " of a",
                      f.name);
  }
  if (used == 0) return true;
  if (key.source == KeySource::kKeysFile) format_to(why + used, sizeof why - used, " (the keys file %s)", key.file);
  refuse(run, "%s: a gauge runs such a word as that sub-command instead of taking it as a key word; nothing is sent", why);
  return false;
}

// A key word below 0x0100 that the family does not name may still be a
// sub-command: it goes out only on its own answer at a terminal, which
// --yes does not give. A dry run says that a real run asks.
bool low_words_answered(const ActionRun& run, const Key& key) {
  if (key.sha1) return true;
  const FamilyDescriptor& f = *run.id.family;
  for (int i = 0; i < 2; ++i) {
    if (!key_word_meaning(*f.service, key.words[i]).low) continue;
    if (!run.request.dry_run && !console_input_is_terminal()) {
      refuse(run, "word %d of the key is below 0x%04X, where a %s's sub-commands are, and none this tool knows: it may "
                  "still be one, so it is sent only when asked on a terminal (--yes does not answer this)",
             i + 1, kSubCommandsBelow, f.name);
      return false;
    }
    print(" Word %d of the key, ", i + 1);
    print_secret("0x%04X", static_cast<unsigned>(key.words[i]));
    print(", is below 0x%04X, where a %s's sub-commands are. It is none this tool knows,\n"
          " but the gauge may run it as a sub-command instead of taking it as a key word.\n",
          kSubCommandsBelow, f.name);
    if (run.request.dry_run) {
      print(" A real run asks about it on a terminal, whatever --yes says.\n");
      continue;
    }
    print(" Send it as word %d of the key? --yes does not answer this. Type y and Enter to send it: ", i + 1);
    if (!typed_yes(run)) return false;
  }
  return true;
}

// Two words to ManufacturerAccess, back to back.
bool send_word_key(ServiceBus& sb, const Key& key, const char* what) {
  char first[48];
  char second[48];
  format_to(first, sizeof first, "%s key, word 1", what);
  format_to(second, sizeof second, "%s key, word 2", what);
  return service_write_word(sb, kManufacturerAccess, key.words[0], WriteNote{first, true}) &&
         service_write_word(sb, kManufacturerAccess, key.words[1], WriteNote{second, true});
}

// The bq30z55 challenge: ask, read it, answer it.
bool send_challenge_answer(ServiceBus& sb, const Key& key, uint16_t ask, const char* what) {
  service_step(sb, "asking for the challenge");
  if (!service_command(sb, ask, what)) return false;
  if (sb.dry_run) {
    print(" would read the 20-byte challenge M from 0x%02X and write SHA-1(K || SHA-1(K || M)) back to it\n",
          kAuthentication);
    return true;
  }
  service_step(sb, "reading the challenge");
  uint8_t wire[kSha1Size];
  if (service_read_block(sb, kAuthentication, wire, kSha1Size) < 0) return false;
  uint8_t m[kSha1Size];
  uint8_t digest[kSha1Size];
  uint8_t answer[kSha1Size];
  for (size_t i = 0; i < kSha1Size; ++i) m[i] = wire[kSha1Size - 1 - i];
  if (!keyed_sha1(key.bytes, m, digest)) {
    print(" The system's SHA-1 could not run: nothing more is sent.\n");
    sb.failed = true;
    return false;
  }
  for (size_t i = 0; i < kSha1Size; ++i) answer[i] = digest[kSha1Size - 1 - i];
  service_step(sb, "answering the challenge");
  return service_write_block(sb, kAuthentication, answer, kSha1Size, WriteNote{"answer to the challenge"});
}

// The pack's line and its state before the action; false after a bus failure.
bool opened(const ActionRun& run, GaugeStatus& before) {
  print_pack(run);
  service_step(run.sb, "reading the state before");
  read_gauge_status(run.sb, before);
  if (run.sb.failed) return false;
  print_seal_state(before, "before");
  // Every action reads the seal state: where its bits are unconfirmed, it says so.
  if (run.id.family->service->seal_state_confidence != Confidence::kSources)
    print(" %-24s%s\n", "Seal state read from:", seal_state_how(*run.id.family));
  return true;
}

// After a seal state that read back otherwise than asked, where its bits are unconfirmed.
const char* seal_bits_doubt(const FamilyDescriptor& f) {
  return f.service->seal_state_confidence != Confidence::kSources
             ? " (its bits are unconfirmed on this family: see \"Seal state read from\" above)"
             : "";
}

// One read of a read-back, tried once more when it fails with the bridge
// still there: one transient time-out is no verdict. True when it
// answered; a second failure stays noted in sb. Runs with none noted.
template <typename Read>
bool read_back(ServiceBus& sb, Read read) {
  for (int attempt = 0;; ++attempt) {
    read();
    if (!sb.failed) return true;
    if (sb.g.bus.lost || attempt == 1) return false;
    sb.failed = false;
    sb.failure = Outcome{};
    sleep_ms(kRetryMs);
  }
}

// BatteryStatus, read right after the write it judges and before any other
// access: its error code tells of the last access (AccessDenied: the write
// was refused). When it does not answer, it is unknown, not a stop.
void read_error_code(ServiceBus& sb, GaugeStatus& st) {
  if (!read_back(sb, [&] { read_battery_status(sb, st); }) && !sb.g.bus.lost) {
    sb.failed = false;
    sb.failure = Outcome{};
  }
}

// BatteryStatus after a sub-command, shown. False when the action ends
// there, its result in `end`: the bridge lost (the gauge then as
// `may_be`), or the gauge refused it.
bool taken(const ActionRun& run, const char* what, const char* may_be, ServiceResult& end) {
  ServiceBus& sb = run.sb;
  service_step_goes_on(sb, "reading BatteryStatus after the sub-command");  // the same step: its read-back
  sleep_ms(kSettleMs);
  GaugeStatus st;
  read_error_code(sb, st);
  if (sb.g.bus.lost) {
    end = stopped(run, may_be);
    return false;
  }
  print_battery_status(st, "after");
  if (!access_denied(st)) return true;
  print(" Not done: the gauge refused %s (BatteryStatus AccessDenied).\n", what);
  end = ServiceResult::kNotConfirmed;
  return false;
}

// A key the gauge refused, and what that may mean.
void print_key_refused(const FamilyDescriptor& f) {
  const ServiceTable& t = *f.service;
  if (t.keys == KeyForm::kSha1Challenge) {
    print(" Not done: the gauge refused the answer to its challenge (BatteryStatus AccessDenied): a wrong key,\n"
          " or the byte order above, which is not confirmed on a %s;", f.name);
  } else {
    print(" Not done: the gauge refused the key (BatteryStatus AccessDenied). A wrong key is the usual cause%s;",
          t.quiet_before_key ? ", or traffic in the 4 s before it" : "");
  }
  print("\n the gauge now ignores key attempts for 4 s. No retry was made.\n");
}

constexpr char kAsItWas[] = "as it was: nothing was written";

// Before an irreversible reset: the data flash saved where it can be; where
// it cannot, the output above is all that is kept, and the action says so.
// Before an irreversible step: the data flash backed up, or, where no
// backup of it can be made, what the step resets (`values`) saved as read.
bool backed_up(const ActionRun& run, const char* step, const std::string& values) {
  if (run.sb.dry_run) return true;
  char path[600];
  if (run.id.family->service->backup != BackupForm::kLinear) {
    print(" No data-flash backup can be made of a %s.\n", run.id.family->name);
    return readout_before(run, step, values, path, sizeof path);
  }
  return backup_before(run, path, sizeof path);
}

// "name: b0 b1 ...\n", or "name: no answer\n".
std::string readout_line(const char* name, const uint8_t* bytes, int n) {
  std::string line = std::string(name) + ":";
  char hex[4];
  if (n < 0) line += " no answer";
  for (int i = 0; i < n; ++i) {
    format_to(hex, sizeof hex, " %02X", bytes[i]);
    line += hex;
  }
  return line + "\n";
}

// PFStatus and SafetyStatus as read: a word each on a family that answers
// in words (bq20zXX), four bytes on the others; low byte first.
std::string protection_readout(const ActionRun& run, const GaugeStatus& st) {
  const int width = run.id.family->route == kRouteWord ? 2 : 4;
  return readout_line("pf_status", st.pf, st.pf_known ? width : -1) +
         readout_line("safety_status", st.safety, st.safety_known ? width : -1);
}

// A write that did not go out: refused by the guard, or a bus failure.
ServiceResult write_failed(const ActionRun& run, const char* gauge_may_be) {
  return run.sb.refused ? refused_write(run) : stopped(run, gauge_may_be);
}

// After a write: BatteryStatus first, then the seal state, each tried
// twice; shown as the verdict takes them.
GaugeStatus read_after(const ActionRun& run) {
  ServiceBus& sb = run.sb;
  GaugeStatus st;
  service_step(sb, "reading the state after");
  sleep_ms(kSettleMs);
  read_error_code(sb, st);
  if (!sb.g.bus.lost) read_back(sb, [&] { st.seal = read_seal_state(sb, &st.operation_status); });
  print_battery_status(st, "after");
  print_seal_state(st, "after");
  return st;
}

// The device reset and the wait for the gauge to start again. False when
// the action ends here, its result in `end`: the write failed or was
// refused (the gauge then as `may_be`), a dry run, or the bridge lost.
bool restart(const ActionRun& run, const GaugeStatus& before, const char* may_be, ServiceResult& end,
             bool& started, bool completes_step = false) {
  ServiceBus& sb = run.sb;
  if (completes_step) service_step_goes_on(sb, "sending the device reset");
  else service_step(sb, "sending the device reset");
  if (!service_command(sb, run.id.family->service->reset.code, "device reset")) {
    end = write_failed(run, may_be);
    return false;
  }
  if (sb.dry_run) {
    end = dry_run_end(run);
    return false;
  }
  // BatteryStatus right after the reset, before the wait: a refused reset
  // reads AccessDenied. A gauge already restarting may not answer: no
  // verdict from that.
  sleep_ms(kResetAnswerMs);
  const int status = read_word(sb.g.bus, kBatteryStatus);
  if (status >= 0 && (static_cast<unsigned>(status) & kErrorCodeMask) == kAccessDenied) {
    print(" Not done: the gauge refused the device reset (BatteryStatus %04X Hex, AccessDenied).\n",
          static_cast<unsigned>(status));
    end = ServiceResult::kNotConfirmed;
    return false;
  }
  service_step(sb, "waiting for the end of initialisation");
  started = wait_for_initialisation(sb, before);
  if (sb.g.bus.lost) {
    end = stopped(run, "restarting after its reset");
    return false;
  }
  return true;
}

bool needs_unsealed(const ActionRun& run, const GaugeStatus& st, const char* what) {
  if (st.seal >= kUnsealed) return true;
  refuse(run, "%s needs the pack unsealed, and it is %s (zellora --unseal first)", what, seal_state_name(st.seal));
  return false;
}

}  // namespace

ServiceResult key_action(const ActionRun& run, bool full_access) {
  ServiceBus& sb = run.sb;
  const FamilyDescriptor& f = *run.id.family;
  const ServiceTable& t = *f.service;
  const int target = full_access ? kFullAccess : kUnsealed;
  const KeyKind kind = full_access ? KeyKind::kFullAccess : KeyKind::kUnseal;
  const char* what = full_access ? "full access" : "unseal";
  KeyChoice key;
  if (!take_key(run, kind, key)) return ServiceResult::kRefused;
  GaugeStatus before;
  if (!opened(run, before)) return stopped(run, kAsItWas);
  if (before.seal == kSealUnknown) return refuse(run, "the seal state cannot be read, so its change could not be confirmed");
  if (before.seal >= target) {
    print(" The pack is already %s: nothing was written.\n", seal_state_name(before.seal));
    return ServiceResult::kDone;
  }
  if (full_access && before.seal == kSealed)
    return refuse(run, "the pack is sealed: unseal it first (--unseal), then ask for full access");
  print_key(key, kind, f);
  if (t.keys == KeyForm::kSha1Challenge) print("%s", kSha1Unconfirmed);
  if (!confirmed(run, full_access ? "Give full access to" : "Unseal")) return ServiceResult::kRefused;
  if (!low_words_answered(run, key.key)) return ServiceResult::kRefused;
  if (t.keys == KeyForm::kWordPair) {
    if (t.quiet_before_key) {
      service_step(sb, "waiting 4 s with no ManufacturerAccess traffic");
      print(" %s 4 s with no ManufacturerAccess traffic, as the gauge's security timer needs.\n",
            sb.dry_run ? "Would wait" : "Waiting");
      if (!sb.dry_run) sleep_ms(kQuietBeforeKeyMs);
    }
    service_step(sb, "sending the key");
    if (!send_word_key(sb, key.key, what)) {
      return write_failed(run, "as it was, or with only the key's first word taken (it then ignores keys for 4 s)");
    }
  } else {
    const uint16_t ask = full_access ? t.full_access_challenge : t.unseal_challenge;
    if (!send_challenge_answer(sb, key.key, ask, full_access ? "full-access challenge" : "unseal challenge")) {
      return write_failed(run, "as it was, waiting for the answer to its challenge");
    }
  }
  if (sb.dry_run) return dry_run_end(run);
  const GaugeStatus after = read_after(run);
  if (sb.failed) return stopped(run, "changed or not: the key was sent, its effect could not be read back");
  if (after.seal == target) {
    print(" Done: the pack is %s, as asked (read back).\n", seal_state_name(after.seal));
    return ServiceResult::kDone;
  }
  if (access_denied(after)) {
    print_key_refused(f);
  } else {
    print(" Not done: the seal state reads back %s, not %s%s.\n", seal_state_name(after.seal), seal_state_name(target),
          seal_bits_doubt(f));
  }
  return ServiceResult::kNotConfirmed;
}

ServiceResult seal_action(const ActionRun& run) {
  ServiceBus& sb = run.sb;
  const FamilyDescriptor& f = *run.id.family;
  const ServiceTable& t = *f.service;
  GaugeStatus before;
  if (!opened(run, before)) return stopped(run, kAsItWas);
  if (before.seal == kSealed) {
    print(" The pack is already sealed: nothing was written.\n");
    return ServiceResult::kDone;
  }
  if (before.seal == kSealUnknown) return refuse(run, "the seal state cannot be read, so its change could not be confirmed");
  print(" Seal command: 0x%04X%s\n", static_cast<unsigned>(t.seal.code), confidence_note(t.seal.confidence));
  if (!confirmed(run, "Seal")) return ServiceResult::kRefused;
  service_step(sb, "sending the seal command");
  if (!service_command(sb, t.seal.code, "seal")) {
    return write_failed(run, "as it was, or sealed");
  }
  if (sb.dry_run) return dry_run_end(run);
  const GaugeStatus after = read_after(run);
  if (sb.failed) return stopped(run, "sealed or not: the command was sent, its effect could not be read back");
  if (after.seal == kSealed) {
    print(" Done: the pack is sealed, as asked (read back).\n");
    return ServiceResult::kDone;
  }
  if (access_denied(after)) print(" Not done: the gauge refused the seal command (BatteryStatus AccessDenied).\n");
  else print(" Not done: the seal state reads back %s%s.\n", seal_state_name(after.seal), seal_bits_doubt(f));
  return ServiceResult::kNotConfirmed;
}

ServiceResult clear_pf_action(const ActionRun& run) {
  ServiceBus& sb = run.sb;
  const FamilyDescriptor& f = *run.id.family;
  const ServiceTable& t = *f.service;
  if (!t.pf_key) {
    return refuse(run, "a %s has no permanent-failure key; its PF data are reset with --pf-data-reset%s",
                  f.name, t.pf_data_reset.code < 0 ? " (not on this family either)" : "");
  }
  // What the PF key clears: PFStatus, and SafetyStatus[PF] where there is one.
  const char* flags = t.safety_pf_flag ? "PFStatus and SafetyStatus[PF]" : "PFStatus";
  KeyChoice key;
  if (!take_key(run, KeyKind::kPf, key)) return ServiceResult::kRefused;
  GaugeStatus before;
  if (!opened(run, before)) return stopped(run, kAsItWas);
  print_protection(f, before, "before");
  print("%s", kNotARepair);
  if (!before.pf_known) return refuse(run, "PFStatus cannot be read, so its clearing could not be confirmed");
  if (t.safety_pf_flag && !before.safety_known)
    return refuse(run, "SafetyStatus cannot be read, so the clearing of its PF bit could not be confirmed");
  if (!before.permanent_failure() && !safety_pf_set(f, before)) {
    print(" %s show%s no permanent failure: nothing was written.\n", flags, t.safety_pf_flag ? "" : "s");
    return ServiceResult::kDone;
  }
  print_key(key, KeyKind::kPf, f);
  if (!confirmed(run, "Clear the permanent failure of")) return ServiceResult::kRefused;
  if (!low_words_answered(run, key.key)) return ServiceResult::kRefused;
  if (!backed_up(run, "PF clear", protection_readout(run, before))) return backup_failed(run);
  service_step(sb, "sending the PF key");
  if (!send_word_key(sb, key.key, "PF")) {
    return write_failed(run, "still in permanent failure, or with only the key's first word taken");
  }
  if (sb.dry_run) return dry_run_end(run);
  service_step(sb, "reading BatteryStatus, PFStatus and SafetyStatus after");
  sleep_ms(kSettleMs);
  GaugeStatus after;
  read_error_code(sb, after);
  if (!sb.g.bus.lost) read_back(sb, [&] { read_protection(sb, after); });
  if (sb.failed) return stopped(run, "cleared or not: the key was sent, PFStatus could not be read back");
  print_battery_status(after, "after");
  print_protection(f, after, "after");
  if (!after.pf_known || (t.safety_pf_flag && !after.safety_known)) {
    print(" Not confirmed: %s gave no usable answer after the key.\n", flags);
    return ServiceResult::kNotConfirmed;
  }
  if (!after.permanent_failure() && !safety_pf_set(f, after)) {
    print(" Done: %s read%s back clear.\n", flags, t.safety_pf_flag ? "" : "s");
    return ServiceResult::kDone;
  }
  if (!after.permanent_failure()) {
    print(" Not done: PFStatus reads back clear, but SafetyStatus[PF] is still set; the PF key clears both.\n");
  } else if (access_denied(after)) {
    print_key_refused(f);
  } else {
    print(" Not done: PFStatus still shows a permanent failure, and BatteryStatus %s: either the key was taken\n"
          " and the failure latched again because its cause is still there, or the key is wrong.\n",
          after.battery_known ? "shows no refusal" : "did not answer");
  }
  return ServiceResult::kNotConfirmed;
}

ServiceResult pf_data_reset_action(const ActionRun& run) {
  ServiceBus& sb = run.sb;
  const FamilyDescriptor& f = *run.id.family;
  const ServiceTable& t = *f.service;
  if (t.pf_data_reset.code < 0)
    return refuse(run, "a %s has no PF data reset; its permanent failure is cleared with its PF key (--clear-pf)",
                  f.name);
  GaugeStatus before;
  if (!opened(run, before)) return stopped(run, kAsItWas);
  print_protection(f, before, "before");
  print("%s", kNotARepair);
  if (!needs_unsealed(run, before, "the PF data reset")) return ServiceResult::kRefused;
  print(" PF data reset: sub-command 0x%04X%s, then a device reset (0x%04X)\n",
        static_cast<unsigned>(t.pf_data_reset.code), confidence_note(t.pf_data_reset.confidence),
        static_cast<unsigned>(t.reset.code));
  print("%s", kPfDataResetDisputed);
  if (!confirmed(run, "Reset the permanent-failure data of")) return ServiceResult::kRefused;
  if (!backed_up(run, "PF data reset", protection_readout(run, before))) return backup_failed(run);
  service_step(sb, "sending the PF data reset");
  if (!service_command(sb, t.pf_data_reset.code, "PF data reset")) {
    return write_failed(run, "as it was, or with its PF data reset");
  }
  ServiceResult end = ServiceResult::kDone;
  if (!sb.dry_run && !taken(run, "the PF data reset", "with its PF data reset or not, not restarted", end)) {
    print(" No device reset was sent.\n");
    return end;
  }
  bool started = false;
  if (!restart(run, before, "with its PF data reset but not restarted", end, started, true)) return end;
  if (!started) print(" BatteryStatus did not show the end of initialisation within 5 s.\n");
  service_step(sb, "reading PFStatus and SafetyStatus after");
  GaugeStatus after;
  read_back(sb, [&] { read_protection(sb, after); });
  if (sb.failed) return stopped(run, "reset, its PFStatus not read back");
  print_protection(f, after, "after");
  if (started && after.pf_known && !after.permanent_failure()) {
    print(" Done: PFStatus reads back clear after the reset.\n");
    return ServiceResult::kDone;
  }
  if (after.permanent_failure()) {
    print(" Not done: PFStatus still shows a permanent failure after the reset: either its cause is still there\n"
          " and latched it again, or 0x%04X does not clear PFStatus on this gauge (disputed: see above).\n",
          static_cast<unsigned>(t.pf_data_reset.code));
  } else if (!after.pf_known) {
    print(" Not confirmed: PFStatus gave no usable answer after the reset.\n");
  } else {
    print(" Not confirmed: PFStatus reads back clear, but the gauge did not show that it restarted.\n");
  }
  return ServiceResult::kNotConfirmed;
}

ServiceResult lifetime_reset_action(const ActionRun& run) {
  ServiceBus& sb = run.sb;
  const FamilyDescriptor& f = *run.id.family;
  const ServiceTable& t = *f.service;
  if (t.lifetime_reset.code < 0 || (f.route != kRouteBlockAccess && f.route != kRouteManufacturerData))
    return refuse(run, "no lifetime data reset is documented for a %s", f.name);
  const Access access = f.route == kRouteBlockAccess ? Access::BlockAccess : Access::ManufacturerData;
  GaugeStatus before;
  if (!opened(run, before)) return stopped(run, kAsItWas);
  if (!needs_unsealed(run, before, "the lifetime data reset")) return ServiceResult::kRefused;
  // Lifetime data block 1, as read before and after.
  auto lifetime = [&](uint8_t (&out)[32]) {
    record_reads(sb.g);
    const int n = read_register(sb.g, access, kLifetimeBlock1);
    const int data = access == Access::BlockAccess ? n - 2 : n;
    std::memset(out, 0, sizeof out);
    if (n < 0 || data <= 0 || sb.g.bus.troubled) return -1;
    std::memcpy(out, sb.g.state.block, static_cast<size_t>(data < 32 ? data : 32));
    return data < 32 ? data : 32;
  };
  auto show = [](const char* when, const uint8_t* b, int n) {
    char label[48];
    format_to(label, sizeof label, "Lifetime data (%s):", when);
    print(" %-24s", label);
    if (n < 0) print("no answer");
    for (int i = 0; i < n; ++i) print(i ? " %02X" : "%02X", b[i]);
    print("\n");
  };
  uint8_t old_block[32];
  service_step(sb, "reading the lifetime data before");
  const int old_n = lifetime(old_block);
  show("before", old_block, old_n);
  if (old_n < 0) return refuse(run, "the lifetime data cannot be read, so their reset could not be confirmed");
  print(" Lifetime data reset: sub-command 0x%04X%s; shown: LifetimeDataBlock1 (0x0060)\n",
        static_cast<unsigned>(t.lifetime_reset.code),
        confidence_note(t.lifetime_reset.confidence));
  print(" CycleCount is not reset: it is a data-flash value, and no command resets it.\n");
  if (!confirmed(run, "Reset the lifetime data of")) return ServiceResult::kRefused;
  if (!backed_up(run, "lifetime data reset", readout_line("lifetime_data_block_1", old_block, old_n)))
    return backup_failed(run);
  service_step(sb, "sending the lifetime data reset");
  if (!service_command(sb, t.lifetime_reset.code, "lifetime data reset")) {
    return write_failed(run, "as it was, or with its lifetime data reset");
  }
  if (sb.dry_run) return dry_run_end(run);
  ServiceResult end = ServiceResult::kDone;
  if (!taken(run, "the lifetime data reset", "reset or not: the command was sent, its effect could not be read back",
             end))
    return end;
  service_step(sb, "reading the lifetime data after");
  uint8_t new_block[32];
  int new_n = lifetime(new_block);
  if (new_n < 0 && !sb.g.bus.lost) {  // tried once more, as every read-back
    sleep_ms(kRetryMs);
    new_n = lifetime(new_block);
  }
  show("after", new_block, new_n);
  if (new_n < 0) return stopped(run, "reset or not: the command was sent, the lifetime data could not be read back");
  bool zero = true;
  for (int i = 0; i < new_n; ++i) zero = zero && new_block[i] == 0;
  if (zero) {
    print(" Done: the lifetime data read back cleared.\n");
    return ServiceResult::kDone;
  }
  print(" Not confirmed: the lifetime data do not read back cleared.\n");
  return ServiceResult::kNotConfirmed;
}

ServiceResult reset_action(const ActionRun& run) {
  ServiceBus& sb = run.sb;
  const ServiceTable& t = *run.id.family->service;
  GaugeStatus before;
  if (!opened(run, before)) return stopped(run, kAsItWas);
  print_battery_status(before, "before");
  if (t.reset_needs_unsealed && !needs_unsealed(run, before, "the device reset")) return ServiceResult::kRefused;
  print(" Device reset: sub-command 0x%04X%s. A sealed pack comes back sealed.\n", static_cast<unsigned>(t.reset.code),
        confidence_note(t.reset.confidence));
  print(" CycleCount is not reset: it is a data-flash value.\n");
  if (!confirmed(run, "Reset")) return ServiceResult::kRefused;
  ServiceResult end = ServiceResult::kDone;
  bool started = false;
  if (!restart(run, before, "as it was, or restarting", end, started)) return end;
  const GaugeStatus after = read_after(run);
  if (sb.failed) return stopped(run, "restarted, its state not read back");
  if (!started) {
    print(" Not confirmed: BatteryStatus did not show the end of initialisation within 5 s.\n");
    return ServiceResult::kNotConfirmed;
  }
  print(" Done: the gauge restarted (BatteryStatus INIT back as before the reset).\n");
  if (before.seal != kSealUnknown && after.seal != before.seal)
    print(" Note: the seal state was %s before the reset.\n", seal_state_name(before.seal));
  return ServiceResult::kDone;
}

}  // namespace zl

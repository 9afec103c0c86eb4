// The service actions' dispatch and what they share.
#include "service/service.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/safe_stop.h"
#include "platform/text.h"
#include "service/action_kit.h"
#include "service/action_record.h"

namespace zl {
namespace {

constexpr unsigned kInitPollMs = 100;
constexpr unsigned kInitLimitMs = 5000;
constexpr unsigned kInitSteadyMs = 1500;  // INIT as before this long without being seen otherwise: done

struct ActionEntry {
  ServiceAction action;
  const char* option;
};
constexpr ActionEntry kActions[] = {
    {ServiceAction::kState, "--state"},
    {ServiceAction::kUnseal, "--unseal"},
    {ServiceAction::kFullAccess, "--full-access"},
    {ServiceAction::kSeal, "--seal"},
    {ServiceAction::kClearPf, "--clear-pf"},
    {ServiceAction::kPfDataReset, "--pf-data-reset"},
    {ServiceAction::kLifetimeReset, "--lifetime-reset"},
    {ServiceAction::kReset, "--reset"},
    {ServiceAction::kBackup, "--backup"},
    {ServiceAction::kRestore, "--restore"},
};

}  // namespace

const char* service_option(ServiceAction action) {
  for (const ActionEntry& e : kActions)
    if (e.action == action) return e.option;
  return "--state";
}

namespace {

// A refusal's line on standard error, and in the record beside the page.
void refusal_line(ActionRecord* record, const char* option, const char* reason) {
  char line[1400];
  const size_t n = format_to(line, sizeof line, "zellora: %s: refused: %s\n", option, reason);
  console_flush();
  std::fputs(line, stderr);
  console_record_text(line, n, true);
  note_refusal(record, reason);
}

}  // namespace

ServiceResult refuse(const ActionRun& run, const char* fmt, ...) {
  char line[512];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  refusal_line(run.sb.record, run.option, line);
  return ServiceResult::kRefused;
}

void warn(const ActionRun& run, const char* fmt, ...) {
  char line[512];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  print(" Warning: %s\n", line);
  note_warning(run.sb.record, line);
}

void print_pack(const ActionRun& run) {
  const GaugeIdentity& id = run.id;
  const int serial = read_word(run.sb.g.bus, kSerialNumber);
  char serial_text[16] = "no answer";
  if (serial >= 0) format_to(serial_text, sizeof serial_text, "%04X", static_cast<unsigned>(serial));
  note_serial(run.sb.record, serial >= 0 ? serial_text : nullptr);
  print(" %-24s%s%s%s%s, DeviceName \"%s\", SerialNumber %s\n", "Pack:", id.family->told_name, id.part ? " (" : "",
        id.part ? id.part : "", id.part ? ")" : "", id.names[kDeviceName], serial_text);
  print(" %-24s%s\n", "Bridge:", run.context.bridge);
}

bool confirmed(const ActionRun& run, const char* action) {
  if (run.request.dry_run) {
    print(" Dry run: the writes below are shown, not made.\n");
    return true;
  }
  if (run.request.yes) return true;
  if (run.request.json) {
    // The page is off: nobody would see what the question is about.
    refuse(run, "with --json no question is asked: give --yes to run it, or --dry-run to see its writes");
    return false;
  }
  if (!console_input_is_terminal()) {
    refuse(run, "no terminal to ask on: give --yes to run it without the question, or --dry-run to see its writes");
    return false;
  }
  print(" %s the %s pack \"%s\"? Type y and Enter to go on: ", action, run.id.family->name,
        run.id.names[kDeviceName]);
  return typed_yes(run);
}

bool typed_yes(const ActionRun& run) {
  // The answer as typed goes into the record (the terminal echoes it on the
  // screen): printable, cut to a line.
  char typed[64] = {};
  size_t n = 0;
  int c = console_await_answer() ? read_char() : EOF;
  const bool yes = c == 'y' || c == 'Y';
  for (; c != '\n' && c != EOF; c = read_char())
    if (n + 1 < sizeof typed && c != '\r') typed[n++] = printable_char(static_cast<unsigned long>(c), '?');
  char answer[96];
  const size_t len = format_to(answer, sizeof answer, "%s\n", c == EOF && n == 0 ? "(end of input)" : typed);
  console_record_text(answer, len, false);
  const StopCause stop = stop_requested();
  if (stop != StopCause::kNone) {
    run.sb.interrupted = true;
    print("\n Stopped at the question: %s. Nothing was written.\n", stop_cause_text(stop));
    return false;
  }
  if (!yes) print(" Not done: nothing was written.\n");
  return yes;
}

namespace {

// Where the pack as it was is kept, in every account of a stop.
void tell_kept(const ActionRun& run) {
  if (run.files.kept[0])
    print(" The %s of the pack as it was: %s\n", run.files.kept_readout ? "readout" : "backup", run.files.kept);
}

}  // namespace

ServiceResult stopped(const ActionRun& run, const char* gauge_may_be, const char* gauge_is) {
  ServiceBus& sb = run.sb;
  char account[1400];
  size_t n = 0;
  if (sb.interrupted) {
    n = format_to(account, sizeof account, "Stopped at a safe point, before \"%s\": %s.\n", sb.step,
                  stop_cause_text(stop_requested()));
    format_to(account + n, sizeof account - n, "The gauge is: %s",
              gauge_is ? gauge_is
                       : "as the steps above left it: each was finished and read back, and nothing of this one "
                         "was sent");
    note_stop(sb.record, account);
    print(" %.*s %s\n", static_cast<int>(n), account, account + n);
    tell_kept(run);
    return ServiceResult::kInterrupted;
  }
  if (sb.failure.ok()) {
    n = format_to(account, sizeof account, "Stopped at \"%s\": the gauge's answer was not what this step expects.\n",
                  sb.step);
  } else {
    n = format_to(account, sizeof account, "Stopped at \"%s\": %s (%s, status 0x%02X).\n", sb.step,
                  sb.g.bus.lost ? "the bridge was lost" : "the gauge did not answer", call_site_name(sb.failure.site),
                  static_cast<unsigned>(sb.failure.status));
  }
  format_to(account + n, sizeof account - n, "The gauge may be: %s", gauge_may_be);
  note_stop(sb.record, account);
  print(" %.*s %s\n", static_cast<int>(n), account, account + n);
  tell_kept(run);
  if (sb.g.bus.lost) return ServiceResult::kLost;
  return sb.written == 0 || sb.dry_run ? ServiceResult::kNoAnswer : ServiceResult::kNotConfirmed;
}

ServiceResult backup_failed(const ActionRun& run) {
  const ServiceBus& sb = run.sb;
  if (sb.interrupted) return ServiceResult::kInterrupted;
  if (sb.g.bus.lost) return ServiceResult::kLost;
  if (sb.failed) return ServiceResult::kNoAnswer;
  return ServiceResult::kRefused;  // the file could not be saved: nothing was written
}

bool wait_for_initialisation(ServiceBus& sb, const GaugeStatus& before) {
  // INIT is taken as it read before the reset: the Smart Battery meaning
  // (set once initialised) and TI's note (cleared about 1 s after a reset)
  // disagree on which way it runs, and either way the gauge is done when
  // INIT is back where it was.
  const bool settled = before.battery_known ? (before.battery_status & kBatteryStatusInit) != 0 : true;
  const uint64_t start = clock_now_ms();
  bool seen_starting = false;
  uint64_t settled_since = 0;
  bool settled_before = false;
  for (;;) {
    sleep_ms(kInitPollMs);
    const uint64_t now = clock_now_ms();
    if (sb.g.bus.lost) return false;
    // A gauge still starting may not answer: not a failure while the limit holds.
    const int v = read_word(sb.g.bus, kBatteryStatus);
    if (v >= 0 && ((v & kBatteryStatusInit) != 0) != settled) {
      seen_starting = true;
      settled_before = false;
    } else if (v >= 0) {
      if (seen_starting) return true;
      if (!settled_before) settled_since = now;
      settled_before = true;
      if (now - settled_since >= kInitSteadyMs) return true;
    }
    if (now - start >= kInitLimitMs) return false;
  }
}

ServiceResult dry_run_end(const ActionRun& run) {
  print(" Dry run: nothing was written (%d write%s shown).\n", run.sb.written, run.sb.written == 1 ? "" : "s");
  return ServiceResult::kDone;
}

ServiceResult refused_write(const ActionRun&) {
  print(" Nothing was written.\n");
  return ServiceResult::kRefused;
}

ServiceResult state_action(const ActionRun& run) {
  ServiceBus& sb = run.sb;
  service_step(sb, "reading the state");
  GaugeStatus st;
  // A family without a published command set gets no sub-command: its
  // standard status alone.
  const bool commands = run.id.family->service != nullptr;
  if (commands) read_gauge_status(sb, st);
  else read_standard_status(sb, st);
  if (sb.g.bus.lost) return stopped(run, "as it was: nothing was written");
  const FamilyDescriptor& f = *run.id.family;
  print_pack(run);
  if (commands) {
    print_seal_state(st, nullptr);
    print(" %-24s%s\n", "Seal state read from:", seal_state_how(f));
    print_protection(f, st, nullptr);
  } else {
    print(" %-24s%s\n", "Seal state:", "not read: the pack maker's firmware has no published command set");
  }
  print_battery_status(st, nullptr);
  print_voltage(st);
  return ServiceResult::kDone;
}

namespace {

bool writes(ServiceAction action) { return action != ServiceAction::kState && action != ServiceAction::kBackup; }

// The actions that keep a file: the backup, the pack as it was before a
// restore, the backup or readout before an irreversible step.
bool keeps_file(ServiceAction action) {
  switch (action) {
    case ServiceAction::kBackup:
    case ServiceAction::kRestore:
    case ServiceAction::kClearPf:
    case ServiceAction::kPfDataReset:
    case ServiceAction::kLifetimeReset: return true;
    default: return false;
  }
}

// Where a backup taken before a step goes: ZELLORA_BACKUP_DIR, else the
// current folder ("DIR/" names the folder).
void backup_folder(char* dst, size_t size) {
  const char* dir = std::getenv("ZELLORA_BACKUP_DIR");
  format_to(dst, size, "%s%s", dir && *dir ? dir : "", dir && *dir ? "/" : "");
}

void refuse_early(const char* option, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void refuse_early(const char* option, const char* fmt, ...) {
  char line[1200];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  refusal_line(nullptr, option, line);
}

// Where the action's file goes: beside --backup's or --restore's FILE, else
// in the backup folder.
void action_file_near(const ServiceRequest& request, char* dst, size_t size) {
  if (request.action == ServiceAction::kBackup || request.action == ServiceAction::kRestore)
    format_to(dst, size, "%s", request.file ? request.file : "");
  else
    backup_folder(dst, size);
}

// The folder part of a path, as a message names it.
void folder_of(const char* path, char* dst, size_t size) {
  size_t n = 0;
  for (size_t i = 0; path[i]; ++i)
    if (path[i] == '/' || path[i] == '\\') n = i + 1;
  if (n == 0) format_to(dst, size, "the current folder");
  else format_to(dst, size, "%.*s", static_cast<int>(n), path);
}

}  // namespace

bool service_prepare(const ServiceRequest& request, ActionFiles& files) {
  const char* option = service_option(request.action);
  if (writes(request.action) && !request.dry_run && !request.yes && !console_input_is_terminal()) {
    refuse_early(option, "no terminal to ask on: give --yes to run it without the question, or --dry-run to see "
                         "its writes; nothing is sent");
    return false;
  }
  if (request.action == ServiceAction::kBackup && request.file && file_exists(request.file)) {
    refuse_early(option, "%s exists: a backup is never written over", request.file);
    return false;
  }
  if (!keeps_file(request.action) || request.dry_run) return true;
  char near[1024];
  action_file_near(request, near, sizeof near);
  char why[256];
  if (!new_file_begin(files.file, near, why, sizeof why)) {
    char folder[1024];
    folder_of(near, folder, sizeof folder);
    refuse_early(option, "%s takes no new file (%s), and the %s is saved there; nothing is sent", folder, why,
                 request.action == ServiceAction::kBackup    ? "backup"
                 : request.action == ServiceAction::kRestore ? "backup of the pack as it is"
                                                             : "backup or readout taken before the step");
    return false;
  }
  return true;
}

bool action_file_ready(const ActionRun& run, const char* near, char* why, size_t size) {
  if (run.files.file.temp[0]) return true;
  return new_file_begin(run.files.file, near, why, size);
}

ServiceResult run_service(Gauge& g, const GaugeIdentity& id, const ServiceRequest& request,
                          const ServiceContext& context, ActionFiles& files) {
  const char* option = service_option(request.action);
  if (!id.family || id.charge > 100) {
    refusal_line(context.record, option,
                 id.family ? "the gauge answers RelativeStateOfCharge above 100 %: it may be in boot ROM; nothing is sent"
                           : "the gauge family cannot be told (see zellora --identify); nothing is sent");
    return ServiceResult::kUnknownGauge;
  }
  ServiceBus sb{g, *id.family, false, false, "", false, Outcome{}, false, 0, false, 0};
  sb.dry_run = request.dry_run;
  sb.show_keys = request.show_keys;
  sb.record = context.record;
  ActionRun run{sb, id, request, context, option, files};
  if (!id.family->service && request.action != ServiceAction::kState) {
    return refuse(run, "the %s family runs the pack maker's own firmware and TI publishes no command set for it; "
                       "nothing is sent", id.family->name);
  }
  // The action's failures are its own to tell: no failure lines or boxes.
  const BusObserver page = g.bus.observer;
  g.bus.observer = BusObserver{};
  ServiceResult result = ServiceResult::kRefused;
  switch (request.action) {
    case ServiceAction::kNone:
    case ServiceAction::kState: result = state_action(run); break;
    case ServiceAction::kUnseal: result = key_action(run, false); break;
    case ServiceAction::kFullAccess: result = key_action(run, true); break;
    case ServiceAction::kSeal: result = seal_action(run); break;
    case ServiceAction::kClearPf: result = clear_pf_action(run); break;
    case ServiceAction::kPfDataReset: result = pf_data_reset_action(run); break;
    case ServiceAction::kLifetimeReset: result = lifetime_reset_action(run); break;
    case ServiceAction::kReset: result = reset_action(run); break;
    case ServiceAction::kBackup: result = backup_action(run); break;
    case ServiceAction::kRestore: result = restore_action(run); break;
  }
  g.bus.observer = page;
  console_flush();  // an output that fails with what is still buffered asks for the stop now, to be told here
  const StopCause stop = stop_requested();
  if (sb.interrupted) return ServiceResult::kInterrupted;
  if (stop != StopCause::kNone) {
    // Asked for after the last write, or in an action that only reads: it
    // finished as it shows.
    if (sb.written == 0 || sb.dry_run)
      print(" While it only read: %s. Nothing was written; the action ended as shown above.\n", stop_cause_text(stop));
    else
      print(" After the last write: %s. The action ended as shown above.\n", stop_cause_text(stop));
    tell_kept(run);
    return ServiceResult::kInterrupted;
  }
  return result;
}

}  // namespace zl

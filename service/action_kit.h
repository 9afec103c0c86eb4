// What the service actions share: the pack's header line, the question
// asked once, the stop on a bus failure, the wait for the end of a reset,
// the backup taken before an irreversible step.
#pragma once
#include <cstddef>
#include <string>

#include "service/gauge_state.h"
#include "service/service.h"
#include "service/writes.h"

namespace zl {

struct ActionRun {
  ServiceBus& sb;
  const GaugeIdentity& id;
  const ServiceRequest& request;
  const ServiceContext& context;
  const char* option;  // "--unseal"
  ActionFiles& files;
};

// A refusal: one line on standard error (and in the --log record), nothing
// written.
ServiceResult refuse(const ActionRun& run, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// A warning line on the page (" Warning: ..."), kept in the document too.
void warn(const ActionRun& run, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// The pack's line: family, part, DeviceName, SerialNumber, bridge.
void print_pack(const ActionRun& run);

// Asks once on a terminal, naming the pack and the action; true to go on.
// A dry run and --yes go on without asking; without a terminal it refuses
// (false, the reason told).
bool confirmed(const ActionRun& run, const char* action);
// The answer typed on the terminal to the question just printed: true for
// y; otherwise it says that nothing was written.
bool typed_yes(const ActionRun& run);

// The action stops after a bus failure: which step, what happened, what
// state the gauge may be in, and where the backup of the pack as it was is.
// Returns kLost or kNotConfirmed. After a stop asked for (sb.interrupted),
// the account of that stop instead: nothing of the step named was sent;
// `gauge_is` (or, with nullptr, the steps above) tells the gauge's state.
// Returns kInterrupted.
ServiceResult stopped(const ActionRun& run, const char* gauge_may_be, const char* gauge_is = nullptr);

// The result of an action whose backup or readout before its step could
// not be made (nothing was written): a stop asked for, the bridge lost, the
// gauge not answering, or the file not saved (a refusal).
ServiceResult backup_failed(const ActionRun& run);

// The action's file (ActionFiles), begun now if it was not before.
bool action_file_ready(const ActionRun& run, const char* near, char* why, size_t size);

// The end of a dry run (the writes counted), and of an action whose write
// the guard refused.
ServiceResult dry_run_end(const ActionRun& run);
ServiceResult refused_write(const ActionRun& run);

// After a device reset: polls BatteryStatus until INIT is back as it read
// before the reset (seen otherwise first, or as before for 1.5 s), at most
// 5 s. True when it ended.
bool wait_for_initialisation(ServiceBus& sb, const GaugeStatus& before);

// bq40z50: a data-flash backup before an irreversible step, next to the
// current folder's files, named with the pack's serial number and the
// time. False (told) when it could not be made.
bool backup_before(const ActionRun& run, char* path, size_t size);
// A family whose data flash cannot be backed up: what an irreversible step
// resets, as read before it ("name: value" lines), saved to a new file
// named as the backups are. False, with a line why, when it cannot be.
bool readout_before(const ActionRun& run, const char* step, const std::string& values, char* path, size_t size);

// The actions.
ServiceResult state_action(const ActionRun& run);
ServiceResult key_action(const ActionRun& run, bool full_access);
ServiceResult seal_action(const ActionRun& run);
ServiceResult clear_pf_action(const ActionRun& run);
ServiceResult pf_data_reset_action(const ActionRun& run);
ServiceResult lifetime_reset_action(const ActionRun& run);
ServiceResult reset_action(const ActionRun& run);
ServiceResult backup_action(const ActionRun& run);
ServiceResult restore_action(const ActionRun& run);

}  // namespace zl

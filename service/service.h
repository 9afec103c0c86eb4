// The service actions: the gauge's state at a glance, seal control,
// permanent failure, lifetime data, device reset, data-flash backup and
// restore. Each one checks before it writes (a known family, not in boot
// ROM, the state it needs), asks once on a terminal unless --yes, shows
// every write, confirms its effect by reading back, and keeps a backup
// before anything irreversible.
#pragma once
#include <cstdint>

#include "platform/files.h"
#include "reports/identify.h"

namespace zl {

enum class ServiceAction : uint8_t {
  kNone,
  kState,
  kUnseal,
  kFullAccess,
  kSeal,
  kClearPf,
  kPfDataReset,
  kLifetimeReset,
  kReset,
  kBackup,
  kRestore,
};

struct ServiceRequest {
  ServiceAction action = ServiceAction::kNone;
  const char* key = nullptr;   // the key given (W1:W2, 32 hex digits, or "-" for standard input)
  const char* file = nullptr;  // --backup / --restore
  bool dry_run = false;
  bool yes = false;
  bool other_pack = false;
  bool json = false;
  bool show_keys = false;
};

// How an action ended; the front-end turns it into the exit code.
enum class ServiceResult : uint8_t {
  kDone,          // the effect was confirmed (or, in a dry run, shown)
  kRefused,       // checked before and refused, nothing written: a reason was given
  kUnknownGauge,  // no known family, or a gauge in boot ROM
  kNotConfirmed,  // written, but the effect did not read back as asked, or the action stopped midway
  kLost,          // the bridge was lost during the action
  kNoAnswer,      // the gauge stopped answering before anything was written
  kInterrupted,   // a stop was asked for (a signal, an output lost): the action stopped at a safe point
};

struct ActionRecord;

// What the front-end knows of the run, for the output and the backup's header.
struct ServiceContext {
  const char* version = "";
  const char* build = "";
  const char* bridge = "";         // as the record names it
  const char* bridge_serial = "";
  const char* i2c_bus = nullptr;   // --bus: the adapter's node and name
  const char* i2c_name = nullptr;
  ActionRecord* record = nullptr;  // where the action's facts are collected (nullptr: nowhere)
};

// The files an action writes, begun before the bridge is opened (so that
// a folder that takes no file is found before anything is read or sent):
// the backup of --backup, the backup of the pack as it was before a
// restore, the backup or readout before an irreversible step. `kept` is
// the path of the one that holds the pack as it was, once written.
struct ActionFiles {
  NewFile file;
  char kept[1024] = {};
  bool kept_readout = false;  // kept is a readout of what a step resets, not a backup
  ~ActionFiles() { new_file_abandon(file); }
};

// Checks what can be checked before the bridge is opened (the terminal to
// ask on, the files the action will write) and begins those files. False
// when the action is refused: its line is on standard error.
bool service_prepare(const ServiceRequest& request, ActionFiles& files);

// Runs the action on an identified gauge; bus failures are the action's
// (the page's failure lines stay off).
ServiceResult run_service(Gauge& g, const GaugeIdentity& id, const ServiceRequest& request,
                          const ServiceContext& context, ActionFiles& files);

// The option that names the action ("--unseal"), for messages.
const char* service_option(ServiceAction action);

}  // namespace zl

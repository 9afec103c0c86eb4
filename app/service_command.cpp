// The service actions from the command line: what can be checked without
// the pack first, then the same probes as --identify, then the action on
// the gauge they found, its result as the exit code. From the first check
// to the end, a signal or an output that fails stops the action at a safe
// point instead of ending the program in the middle of a write.
#include "app/commands.h"
#include "app/options.h"
#include "app/version.h"
#include "platform/console.h"
#include "platform/safe_stop.h"
#include "platform/text.h"
#include "smbus/cp2112.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace zl {
namespace {

int service_run(Session& s, const ServiceRequest& request, ActionFiles& files) {
  const char* who = service_option(request.action);
  if (!service_prepare(request, files)) return kExitUsage;
  GaugeIdentity id;
  if (!identify_probe(s, id, who)) return kExitUnreachable;
  // The record is proven before the first write: its header now.
  if (!console_record_prove()) {
    const int err = errno;
    adapter_close(s.bus);
    console_flush();
    std::fprintf(stderr, "zellora: %s: refused: the log file cannot be written (%s); nothing is sent\n", who,
                 std::strerror(err));
    return kExitUsage;
  }
  char bridge[256];
  describe_bridge(s, bridge, sizeof bridge);
  BridgeInfo info{};
  char serial[sizeof info.serial] = {};
  if (cp2112_opened_info(s.bus, &info)) printable_copy(info.serial, serial, sizeof serial);
  ServiceContext context;
  context.version = program_version();
  context.build = program_build();
  context.bridge = bridge;
  context.bridge_serial = serial;
  Gauge g = s.gauge();
  const ServiceResult result = run_service(g, id, request, context, files);
  console_flush();
  safe_stop_reached();
  adapter_close(s.bus);
  switch (result) {
    case ServiceResult::kDone: return kExitOk;
    case ServiceResult::kRefused: return kExitUsage;
    case ServiceResult::kUnknownGauge: return kExitUnknownGauge;
    case ServiceResult::kNotConfirmed: return kExitNotConfirmed;
    case ServiceResult::kNoAnswer: return kExitUnreachable;
    case ServiceResult::kInterrupted: return kExitInterrupted;
    case ServiceResult::kLost: break;
  }
  tell_lost(s, who);
  return kExitUnreachable;
}

}  // namespace

int service_command(Session& s, const ServiceRequest& request) {
  safe_stops_begin();
  ActionFiles files;
  int code = service_run(s, request, files);
  console_flush();
  // An output lost on the way stopped the action: said once, at the end.
  if (console_tell_lost() && code == kExitOk) code = kExitInterrupted;
  safe_stops_end();
  return code;
}

}  // namespace zl

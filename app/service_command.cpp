// The service actions from the command line: the same probes as
// --identify, then the action on the gauge they found, its result as the
// exit code.
#include "app/commands.h"
#include "app/options.h"
#include "app/version.h"
#include "platform/text.h"
#include "smbus/cp2112.h"

namespace zl {

int service_command(Session& s, const ServiceRequest& request) {
  const char* who = service_option(request.action);
  GaugeIdentity id;
  if (!identify_probe(s, id, who)) return kExitUnreachable;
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
  const ServiceResult result = run_service(g, id, request, context);
  adapter_close(s.bus);
  switch (result) {
    case ServiceResult::kDone: return kExitOk;
    case ServiceResult::kRefused: return kExitUsage;
    case ServiceResult::kUnknownGauge: return kExitUnknownGauge;
    case ServiceResult::kNotConfirmed: return kExitNotConfirmed;
    case ServiceResult::kLost: break;
  }
  tell_lost(s, who);
  return kExitUnreachable;
}

}  // namespace zl

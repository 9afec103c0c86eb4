// The service actions from the command line: the same probes as
// --identify, then the action on the gauge they found, its result as the
// exit code; with --json the page goes to the action's record alone (and
// to the --log record) and one document tells the action.
#include <string>

#include "app/commands.h"
#include "app/options.h"
#include "app/version.h"
#include "platform/console.h"
#include "platform/text.h"
#include "service/action_record.h"
#include "smbus/cp2112.h"

namespace zl {
namespace {

struct ResultExit {
  ServiceResult result;
  int code;
  const char* meaning;  // as the document states it
};
constexpr ResultExit kResultExits[] = {
    {ServiceResult::kDone, kExitOk, "done, or already so"},
    {ServiceResult::kRefused, kExitUsage, "refused before any write"},
    {ServiceResult::kUnknownGauge, kExitUnknownGauge, "the gauge family cannot be told, or the gauge is in boot ROM"},
    {ServiceResult::kNotConfirmed, kExitNotConfirmed, "written, but not confirmed, or stopped midway"},
    {ServiceResult::kLost, kExitUnreachable, "the bridge or the gauge was lost"},
};

const ResultExit& result_exit(ServiceResult result) {
  for (const ResultExit& e : kResultExits)
    if (e.result == result) return e;
  return kResultExits[1];
}

ActionRecord g_record;  // fixed storage for the one action of the run

}  // namespace

int service_command(Session& s, const ServiceRequest& request) {
  const char* who = service_option(request.action);
  GaugeIdentity id;
  if (!identify_probe(s, id, who)) return kExitUnreachable;
  char bridge[256];
  describe_bridge(s, bridge, sizeof bridge);
  BridgeInfo info{};
  char serial[sizeof info.serial] = {};
  if (cp2112_opened_info(s.bus, &info)) printable_copy(info.serial, serial, sizeof serial);
  action_record_clear(g_record);
  ServiceContext context;
  context.version = program_version();
  context.build = program_build();
  context.bridge = bridge;
  context.bridge_serial = serial;
  context.record = &g_record;
  // With --json the page stays off the output, as for --run --json; the
  // record keeps it, and the verdict is read from it.
  if (request.json) console_set_sink(action_record_page, &g_record, false);
  Gauge g = s.gauge();
  const ServiceResult result = run_service(g, id, request, context);
  adapter_close(s.bus);
  const ResultExit& exit = result_exit(result);
  if (request.json) {
    console_flush();
    console_reset_sink();
    const ActionVerdict verdict{verdict_result(g_record, result), exit.code, exit.meaning};
    std::string document = action_document(g_record, id, request, context, verdict);
    document += '\n';
    output_write(document.data(), document.size());
  }
  if (result == ServiceResult::kLost) tell_lost(s, who);
  return exit.code;
}

}  // namespace zl

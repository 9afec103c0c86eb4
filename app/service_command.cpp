// The service actions from the command line: what can be checked without
// the pack first, then the same probes as --identify, then the action on
// the gauge they found, its result as the exit code; with --json the page
// goes to the action's record alone (and to the --log record) and one
// document tells the action. From the first check to the end, a signal or
// an output that fails stops the action at a safe point instead of ending
// the program in the middle of a write.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/commands.h"
#include "app/options.h"
#include "app/version.h"
#include "platform/console.h"
#include "platform/safe_stop.h"
#include "platform/text.h"
#include "service/action_record.h"
#include "smbus/cp2112.h"

namespace zl {
namespace {

// How each way an action ends shows in the exit code, and what the JSON
// document says of it: the exit codes' table for the service actions.
struct ResultExit {
  ServiceResult result;
  int code;
  const char* meaning;  // as the document states it
};
constexpr ResultExit kResultExits[] = {
    {ServiceResult::kDone, kExitOk, "done, or already so"},
    {ServiceResult::kRefused, kExitUsage, "refused before any write"},
    {ServiceResult::kLost, kExitUnreachable, "the bridge was lost"},
    {ServiceResult::kNoAnswer, kExitUnreachable, "the gauge stopped answering before anything was written"},
    {ServiceResult::kUnknownGauge, kExitUnknownGauge, "the gauge family cannot be told, or the gauge is in boot ROM"},
    {ServiceResult::kNotConfirmed, kExitNotConfirmed, "written, but not confirmed, or stopped midway"},
    {ServiceResult::kInterrupted, kExitInterrupted, "interrupted: stopped at a safe point"},
};

const ResultExit& result_exit(ServiceResult result) {
  for (const ResultExit& e : kResultExits)
    if (e.result == result) return e;
  return kResultExits[1];
}

ActionRecord g_record;  // fixed storage for the one action of the run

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
  action_record_clear(g_record);
  ServiceContext context;
  context.version = program_version();
  context.build = program_build();
  context.bridge = bridge;
  context.bridge_serial = serial;
  char i2c_bus[32];
  if (uses_i2c(s.adapter)) {
    format_to(i2c_bus, sizeof i2c_bus, "/dev/i2c-%d", s.adapter.i2c_bus);
    context.i2c_bus = i2c_bus;
    context.i2c_name = s.adapter.i2c_name;
  }
  context.record = &g_record;
  // With --json the page stays off the output, as for --run --json; the
  // record keeps it, and the verdict is read from it.
  if (request.json) console_set_sink(action_record_page, &g_record, false);
  Gauge g = s.gauge();
  const ServiceResult result = run_service(g, id, request, context, files);
  console_flush();
  safe_stop_reached();
  adapter_close(s.bus);
  const ResultExit& exit = result_exit(result);
  if (request.json) {
    console_reset_sink();
    const ActionVerdict verdict{verdict_result(g_record, result), exit.code, exit.meaning};
    std::string document = action_document(g_record, id, request, context, verdict);
    document += '\n';
    output_write(document.data(), document.size());
  }
  if (result == ServiceResult::kLost) tell_lost(s, who);
  return exit.code;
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

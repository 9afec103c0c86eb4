// Zellora: console tool for the gas gauge of a battery pack behind a CP2112
// USB-to-SMBus bridge. Without options the interactive menu runs and the
// program ends with exit code 0; the options around it (help, version,
// listing and choosing bridges, identifying the gauge, menu items without
// the menu, a plain-text record) and their exit codes are in app/options.h.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/commands.h"
#include "app/menu.h"
#include "app/options.h"
#include "app/version.h"
#include "app/watch_command.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/trace.h"
#include "sim/sim.h"
#include "smbus/cp2112.h"

namespace {

bool env_set(const char* value) { return value != nullptr && *value != '\0'; }

// ZELLORA_SIM selects the virtual CP2112 and its pack; the clock is then
// virtual unless ZELLORA_SIM_REALTIME=1. Only a service action's writes
// move the pack's security side; ZELLORA_SIM_STATE keeps what they moved
// between runs. Returns the model or file named.
const char* install_simulator(bool service) {
  const char* sim = std::getenv("ZELLORA_SIM");
  if (!env_set(sim)) return nullptr;
  const char* realtime = std::getenv("ZELLORA_SIM_REALTIME");
  zl::clock_use_virtual(!(realtime != nullptr && std::strcmp(realtime, "1") == 0));  // the saved lockout's clock
  static zl::Simulator simulator;  // the simulated bridge and pack, for the whole run
  zl::SimUse use;
  use.service = service;
  const char* state = std::getenv("ZELLORA_SIM_STATE");
  use.state_file = env_set(state) ? state : nullptr;
  char err[zl::kSimStatePathSize + 512] = {};
  if (!zl::sim_install(simulator, sim, err, sizeof err, use)) {
    std::fprintf(stderr, "zellora: %s\n", err);
    std::exit(zl::kExitUsage);
  }
  return sim;
}

// A trace or record file that cannot be opened ends the program before
// any screen, naming the file and the reason.
[[noreturn]] void cannot_open(const char* what, const char* path, int err) {
  std::fprintf(stderr, "zellora: cannot open the %s file %s: %s\n", what, path, std::strerror(err));
  std::exit(zl::kExitUsage);
}

// An option's work done: the output and the record written out.
int finished(int code) {
  zl::console_finish();
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  static zl::Options options;  // --run's keys are read from it for the whole run
  char err[256];
  if (!zl::parse_options(argc, argv, options, err, sizeof err)) {
    std::fprintf(stderr, "zellora: %s\n%s", err, zl::kUsageHint);
    return zl::kExitUsage;
  }
  // The console flushes its output and ends the program when it cannot
  // be written.
  if (options.command == zl::Command::Help) {
    // Checked as it is written: the text is longer than one stdio buffer,
    // whose failed write a later flush would no longer see.
    const char* usage = zl::usage_text();
    zl::output_write(usage, std::strlen(usage));
    return zl::kExitOk;
  }
  if (options.command == zl::Command::Chart) return zl::chart_command(options);  // no bridge needed
  if (options.command == zl::Command::Version) {
    std::printf("zellora %s\nbuild: %s\n", zl::program_version(), zl::program_build());
    zl::console_flush();
    return zl::kExitOk;
  }

  zl::console_init();
  static zl::Session session;  // the program's state, for the whole run
  session.front.simulated = install_simulator(options.command == zl::Command::Service);
  if (session.front.simulated && options.i2c_bus >= 0) {
    std::fprintf(stderr, "zellora: --bus names a real i2c adapter; ZELLORA_SIM's simulated bridge is a CP2112\n");
    return zl::kExitUsage;
  }
  session.front.selection = options.bridge;
  session.adapter.i2c_bus = options.i2c_bus;
  session.bus.address = static_cast<uint8_t>(options.address << 1);
  session.front.show_keys = options.show_keys;
  zl::console_show_secrets(options.show_keys);
  const char* trace = std::getenv("ZELLORA_TRACE");
  if (env_set(trace) && !zl::trace_open(trace)) cannot_open("trace", trace, errno);
  if (options.log && !zl::console_record_open(options.log, zl::record_header, &session))
    cannot_open("log", options.log, errno);
  zl::cp2112_select(options.bridge);

  zl::compute_own_file_name(session.adapter);
  zl::place_window();
  switch (options.command) {
    case zl::Command::List:
      // The system's i2c adapters are listed unless the simulator stands in.
      return finished(options.json ? zl::list_json(options.bridge, session.front.simulated == nullptr)
                                   : zl::list_bridges(options.bridge, session.front.simulated == nullptr));
    case zl::Command::Service:
      return finished(zl::service_command(session, options.service));
    case zl::Command::Identify:
      return finished(options.json ? zl::identify_json(session, options.show_keys) : zl::identify_command(session));
    case zl::Command::Watch:
      return finished(zl::watch_command(session, options));
    case zl::Command::Run:
      if (options.json) zl::json_items(session, options.show_keys);
      zl::console_set_batch(true);
      zl::console_set_input(options.run_input);
      zl::run_items(session);
    default:
      zl::menu_loop(session);
  }
}

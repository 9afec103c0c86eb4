// The command line, parsed by the C library's getopt_long (--name VALUE,
// --name=VALUE, any unambiguous beginning of a name, -h, "--" to end the
// options; on Windows also /?), the usage text and the exit codes.
#pragma once
#include <cstddef>
#include <cstdint>

#include "monitor/watch.h"
#include "service/service.h"

namespace zl {

// Exit codes of the program.
enum ExitCode : int {
  kExitOk = 0,
  kExitUsage = 2,          // a bad command line, scenario, trace or log file; a record or output lost
  kExitUnreachable = 3,    // no bridge or no gauge answered, or one was lost during --run
  kExitUnknownGauge = 4,   // --identify or a service action: the gauge answers, its family is not known (or it is in boot ROM)
  kExitNotConfirmed = 5,   // a service action wrote, but its effect did not read back as asked, or it stopped midway
  kExitInterrupted = 6,    // a service action stopped at a safe point: a signal, a closed window or a lost output
};

enum class Command : uint8_t { Menu, Help, Version, List, Identify, Run, Watch, Chart, Service };

// --run KEYS as key input: one line per item, at most this many bytes.
constexpr size_t kRunInputSize = 1024;

struct Options {
  Command command = Command::Menu;
  const char* bridge = nullptr;  // --bridge PATH|SERIAL
  int i2c_bus = -1;              // --bus /dev/i2c-N or i2c-N: N (Linux only)
  int address = 0x0B;            // --address: the gauge's 7-bit SMBus address
  const char* log = nullptr;     // --log FILE
  bool json = false;             // --json: records as JSON instead of pages (--run, --identify)
  bool show_keys = false;        // --show-keys: the gauge's security keys in the record and the JSON
  char run_input[kRunInputSize] = {};
  // --watch [SECONDS], --for DURATION, --csv FILE, --chart FILE, --from FILE
  unsigned watch_ms = kWatchDefaultMs;
  uint64_t for_ms = 0;  // 0: until q or Ctrl-C
  const char* csv = nullptr;
  const char* chart = nullptr;
  const char* from = nullptr;
  ServiceRequest service;        // Command::Service: the action and its settings
};

// Parses argv[1..argc). On a usage error returns false with a one-line
// message in err (no program name, no newline). --help wins over every
// other error; given with an action it is itself the error.
bool parse_options(int argc, const char* const* argv, Options& out, char* err, size_t err_size);

// The --help text (the simulated packs it names read from the family
// descriptors), and the line that follows a usage error.
const char* usage_text();
extern const char kUsageHint[];

}  // namespace zl

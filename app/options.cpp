#include "app/options.h"

#include <getopt.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "app/menu.h"
#include "platform/console.h"
#include "reports/families.h"
#include "service/keys.h"
#include "smbus/i2c_dev.h"
#include "platform/numbers.h"

namespace zl {

// What differs between the systems: how a bridge is named, how a variable
// is set for one run, where the documentation is. The environment's
// paragraph is ZL_ENVIRONMENT_SIM, the example pack, " (or ", the other
// families' packs, then ZL_ENVIRONMENT.
#ifdef _WIN32
#define ZL_HELP_OPTION "  -h, --help, /?        show this help and exit\n"
#define ZL_BRIDGE_NAMES                                                         \
  "      --bridge=DEVICE   use only this bridge: its device path as --list\n"   \
  "                        shows it (\\\\?\\hid#vid_10c4&pid_ea90#...) or its\n" \
  "                        USB serial number\n"
#define ZL_ENVIRONMENT_SIM "Environment: set ZELLORA_SIM="
#define ZL_ENVIRONMENT                                                          \
  ",\nbq40z50-cycle for --watch, or a scenario file, see scenarios.md)\n"      \
  "and then run zellora: the built-in simulator takes the place of a bridge;\n" \
  "set ZELLORA_TRACE=FILE appends a trace of every bridge call.\n"
#define ZL_BUS_OPTION ""
#define ZL_LISTED_TOO ""
#define ZL_SAFE_STOPS                                                           \
  "point: Ctrl-C, Ctrl-Break, the console window closed, or the output or the\n" \
  "log could no longer be written (the step under way was finished and read\n" \
  "back; the account says where it stopped). Outside a service action Ctrl-C\n" \
  "ends the program as usual.\n"
#define ZL_SERVICE_DOCS "\"Service actions\" in README.txt"
#define ZL_ACCESS_AND_DOCS                                                      \
  "A bridge that --list shows as not opened is usually held by another\n"       \
  "program.\n"                                                                   \
  "Full documentation: README.txt beside zellora.exe\n"
#else
#define ZL_HELP_OPTION "  -h, --help            show this help and exit\n"
#define ZL_BRIDGE_NAMES                                                         \
  "      --bridge=DEVICE   use only this bridge: its hidraw path (/dev/hidraw3)\n" \
  "                        or its USB serial number\n"
#define ZL_ENVIRONMENT_SIM "Environment: ZELLORA_SIM="
#define ZL_ENVIRONMENT                                                          \
  ", bq40z50-cycle\n"                                                           \
  "for --watch, or a scenario file) puts the built-in simulator in place of a\n" \
  "bridge; ZELLORA_TRACE=FILE appends a trace of every bridge call.\n"
#define ZL_LISTED_TOO " and i2c adapters"
#define ZL_SERVICE_DOCS "the manual's \"Service actions\""
#define ZL_BUS_OPTION                                                           \
  "      --bus=i2c-N       use Linux's i2c adapter N (/dev/i2c-N or i2c-N), such\n" \
  "                        as a Raspberry Pi's bus, instead of a CP2112 bridge;\n" \
  "                        --list shows them; never chosen without this option\n"
#define ZL_SAFE_STOPS                                                           \
  "point: Ctrl-C, SIGTERM, SIGHUP, or the output or the log could no longer\n"  \
  "be written (the step under way was finished and read back; the account\n"    \
  "says where it stopped). Outside a service action a signal ends the program\n" \
  "as usual.\n"
#define ZL_ACCESS_AND_DOCS                                                      \
  "A bridge that --list shows as not opened usually needs the udev rule, an\n"  \
  "i2c adapter the i2c group.\n"                                                \
  "Full documentation: man zellora\n"
#endif

// The --help text around the list of simulated packs, which comes from the
// family descriptors.
constexpr char kUsageHead[] =
    "Usage: zellora [OPTION]...\n"
    "Reads the gas gauge of a battery pack through a CP2112 USB-to-SMBus bridge:\n"
    "reports, register sweeps and bridge settings from a one-key menu.\n"
    "Without options the interactive menu runs.\n"
    "\n" ZL_HELP_OPTION
    "      --version         show the version and build, and exit\n"
    "      --list            list the CP2112 bridges" ZL_LISTED_TOO " found, whether\n"
    "                        each can be opened and why not, and exit\n" ZL_BRIDGE_NAMES ZL_BUS_OPTION
    "      --address=ADDR    the gauge's 7-bit SMBus address, 0x08 to 0x77 (default\n"
    "                        0x0B, 0x16 with the read/write bit), for a pack\n"
    "                        configured to another one\n"
    "      --identify        tell the gauge family and the menu item whose report\n"
    "                        fits it, and exit\n"
    "      --run=KEYS        run menu items without the menu, then exit; items are\n"
    "                        separated by commas, a sweep takes its start value\n"
    "                        after its key: --run 3, --run Z20, --run 6,3\n"
    "      --log=FILE        append a plain-text copy of every page to FILE, after\n"
    "                        a line with the date, the bridge and the version;\n"
    "                        security keys show there as (hidden)\n"
    "      --json            with --run, --identify or a service action: one JSON\n"
    "                        document per item or action on standard output\n"
    "                        instead of the pages (a service action that writes\n"
    "                        then needs --yes or --dry-run: nothing is asked);\n"
    "                        with --watch, its summary at its end; with --list,\n"
    "                        the bridges\n"
    "      --show-keys       keep the gauge's security keys in the --log record\n"
    "                        and put them into the JSON\n"
    "      --watch[=SECONDS] watch the pack: a page of its values drawn again\n"
    "                        every SECONDS (default 2, at least 0.25) until q or\n"
    "                        Ctrl-C, then a summary; a line per sample when the\n"
    "                        output is no terminal; reads only\n"
    "      --for=DURATION    with --watch: end after DURATION (90s, 20m, 3h)\n"
    "      --csv=FILE        with --watch: a row per sample appended to FILE (its\n"
    "                        header must be the same), and a chart beside it\n"
    "      --chart=FILE.svg  with --watch: the chart of voltage, current,\n"
    "                        temperature and RSOC; with --from=FILE.csv: the\n"
    "                        chart of a log written before\n"
    "\n"
    "Service actions (each checks first, asks once on a terminal, shows every\n"
    "write and reads its effect back; see " ZL_SERVICE_DOCS "):\n"
    "      --state           the family, seal state, PFStatus, SafetyStatus,\n"
    "                        BatteryStatus and Voltage\n"
    "      --unseal[=KEY]    unseal; KEY is two words first word first\n"
    "                        (0414:3672), 32 hex digits on a bq30z55, or - to\n"
    "                        read it from standard input; without KEY the keys\n"
    "                        file's or the published default\n"
    "      --full-access[=KEY]  full access to an unsealed pack\n"
    "      --seal            seal the pack\n"
    "      --clear-pf[=KEY]  bq20z: clear the permanent failure with the PF key\n"
    "      --pf-data-reset   bq30z55, bq40z50: reset the PF data, then the device\n"
    "      --lifetime-reset  bq40z50 (bq30z55 unconfirmed): reset the lifetime data\n"
    "      --reset           device reset, then wait for the end of initialisation\n"
    "      --backup=FILE     bq40z50: save the data flash as text to a new FILE\n"
    "      --restore=FILE    bq40z50: write the rows of FILE that differ, each read\n"
    "                        back; a backup of the pack is saved next to FILE first\n"
    "      --other-pack      with --restore: a backup of another pack is taken too\n"
    "      --dry-run         show the writes an action would make; make none\n"
    "      --yes             do not ask; without a terminal, or with --json, an\n"
    "                        action that writes needs it\n"
    "--list, --identify, --run, --watch, --from and the service actions are\n"
    "actions: one at a time, and not with --help or --version.\n"
    "\n" ZL_ENVIRONMENT_SIM;
constexpr char kUsageTail[] = ZL_ENVIRONMENT
    "ZELLORA_KEYS=FILE names the service actions' keys file; ZELLORA_BACKUP_DIR=DIR\n"
    "is where the backups and readouts taken before an irreversible step go.\n"
    "\n"
    "Exit status: 0 done (a service action: done, already so, or shown in a dry\n"
    "run); 2 a bad command line, scenario, trace or log file, a --csv log with\n"
    "another header, or the record, the output, the log or the chart could not\n"
    "be written, or a service action refused before any write; 3 no bridge or no\n"
    "gauge answered (--run, --identify, --watch, --list, a service action), the\n"
    "bridge was lost during --run or a service action or at the end of --watch,\n"
    "or the gauge stopped answering a service action before it wrote; 4 the\n"
    "gauge family cannot be told, or a service action found the gauge in boot\n"
    "ROM; 5 a service action wrote, but its effect did not read back as asked,\n"
    "or the gauge failed after a write; 6 a service action stopped at a safe\n"
    ZL_SAFE_STOPS "\n" ZL_ACCESS_AND_DOCS;

const char* usage_text() {
  // The example pack (bq40z50), then the other families' packs in order.
  static char text[sizeof kUsageHead + sizeof kUsageTail + 256];
  if (text[0] == '\0') {
    const char* example = kFamilies[kBq40z50].name;
    char others[192];
    join_family_names(others, sizeof others, ", ", kBq40z50);
    format_to(text, sizeof text, "%s%s (or %s%s", kUsageHead, example, others, kUsageTail);
  }
  return text;
}

const char kUsageHint[] = "Try 'zellora --help' for more information.\n";

namespace {

// getopt_long's values of the long options without a short form.
enum OptionValue : int {
  kVersion = 0x100, kList, kBridge, kIdentify, kRun, kLog, kJson, kShowKeys, kBus, kAddress, kWatch, kFor,
  kCsv, kChart, kFrom,
  // The service actions and their settings.
  kState, kUnseal, kFullAccess, kSeal, kClearPf, kPfDataReset, kLifetimeReset, kReset, kBackup, kRestore,
  kOtherPack, kDryRun, kYes,
};

constexpr option kLongOptions[] = {
    {"help", no_argument, nullptr, 'h'},          {"version", no_argument, nullptr, kVersion},
    {"list", no_argument, nullptr, kList},        {"bridge", required_argument, nullptr, kBridge},
    {"identify", no_argument, nullptr, kIdentify}, {"run", required_argument, nullptr, kRun},
    {"log", required_argument, nullptr, kLog},    {"json", no_argument, nullptr, kJson},
    {"show-keys", no_argument, nullptr, kShowKeys}, {"bus", required_argument, nullptr, kBus},
    {"address", required_argument, nullptr, kAddress},
    {"watch", optional_argument, nullptr, kWatch}, {"for", required_argument, nullptr, kFor},
    {"csv", required_argument, nullptr, kCsv},     {"chart", required_argument, nullptr, kChart},
    {"from", required_argument, nullptr, kFrom},
    {"state", no_argument, nullptr, kState},       {"unseal", optional_argument, nullptr, kUnseal},
    {"full-access", optional_argument, nullptr, kFullAccess}, {"seal", no_argument, nullptr, kSeal},
    {"clear-pf", optional_argument, nullptr, kClearPf}, {"pf-data-reset", no_argument, nullptr, kPfDataReset},
    {"lifetime-reset", no_argument, nullptr, kLifetimeReset}, {"reset", no_argument, nullptr, kReset},
    {"backup", required_argument, nullptr, kBackup}, {"restore", required_argument, nullptr, kRestore},
    {"other-pack", no_argument, nullptr, kOtherPack}, {"dry-run", no_argument, nullptr, kDryRun},
    {"yes", no_argument, nullptr, kYes},
    {nullptr, 0, nullptr, 0},
};

// '+': options end at the first argument that is none (it is an error);
// ':': a missing value is told apart from an unknown option. The messages
// are ours (opterr is 0), the same on every C library.
constexpr char kShortOptions[] = "+:h";

// The longest --bridge that can name a device (paths and serial numbers
// are shorter).
constexpr size_t kMaxBridgeName = 255;

// Arguments shown in messages are cut to this many characters.
constexpr int kShown = 60;

// An option given, with where on the command line it stands.
struct Given {
  const char* name = nullptr;  // long name, without the dashes
  int at = 0;                  // argument index; 0: not given
};

struct Parse {
  explicit Parse(Options& options) : out(options) {}
  Options& out;
  bool has_error = false;
  char error[256] = {};  // the first error met
  Given help;
  Given version;
  Given action;  // --list, --identify, --run, --watch, --from or a service action
  Given bridge;  // --bridge and --bus do not combine
  Given bus;
  Command action_command = Command::Menu;
  Given for_given, csv_given, chart_given;
  int key_open_at = 0;  // a key-taking action given without its key: the next argument may be it
  Given dry_run;
  Given yes;
  Given other_pack;
};

__attribute__((format(printf, 2, 3))) void fail(Parse& p, const char* fmt, ...) {
  if (p.has_error) return;
  p.has_error = true;
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(p.error, sizeof p.error, fmt, ap);
  va_end(ap);
}

const option* option_of(int value) {
  for (const option& o : kLongOptions) {
    if (o.name && o.val == value) return &o;
  }
  return nullptr;
}

const char* option_name(int value) {
  const option* o = option_of(value);
  return o ? o->name : "?";
}

// --run KEYS as the lines the menus would read: one item a line. A main
// menu item is its key alone, or a sweep's key with its start value; the
// item after a sweep's bare key is its start value; after F come keys of
// the SMBus clock menu up to its 0. Item 0 ends the run: nothing follows it.
void run_keys(Parse& p, const char* keys) {
  enum class Level : uint8_t { Main, StartValue, Clock, Ended };
  char* out = p.out.run_input;
  const size_t size = sizeof p.out.run_input;
  size_t used = 0;
  Level level = Level::Main;
  out[0] = '\0';
  if (*keys == '\0') return fail(p, "--run needs menu keys, as in --run 3");
  for (const char* item = keys;;) {
    const char* end = std::strchr(item, ',');
    if (!end) end = item + std::strlen(item);
    const size_t len = static_cast<size_t>(end - item);
    const int shown = static_cast<int>(len < kShown ? len : kShown);
    if (len == 0) return fail(p, "--run: an empty item in '%.*s'", kShown, keys);
    for (size_t i = 0; i < len; ++i) {
      const unsigned char c = static_cast<unsigned char>(item[i]);
      if (c < 0x20 || c == 0x7F) return fail(p, "--run: a control character in an item");
    }
    ItemReads reads = ItemReads::Nothing;
    switch (level) {
      case Level::Main:
        if (!menu_item(static_cast<unsigned char>(item[0]), &reads))
          return fail(p, "--run: '%.*s' is no menu item (1 to 6, Z, Y, X, B, F, 0)", shown, item);
        if (len > 1 && reads != ItemReads::StartValue)
          return fail(p, "--run: '%.*s': nothing may follow the key %c in its item", shown, item, item[0]);
        if (reads == ItemReads::StartValue && len == 1) level = Level::StartValue;
        if (reads == ItemReads::ClockMenuKeys) level = Level::Clock;
        if (item[0] == '0') level = Level::Ended;
        break;
      case Level::StartValue:
        level = Level::Main;
        break;
      case Level::Clock:
        if (len != 1 || std::strchr("120", item[0]) == nullptr)
          return fail(p, "--run: '%.*s' is no item of the SMBus clock menu (1, 2, 0)", shown, item);
        if (item[0] == '0') level = Level::Main;
        break;
      case Level::Ended:
        return fail(p, "--run: '%.*s' follows item 0, which ends the run", shown, item);
    }
    if (used + len + 2 > size) return fail(p, "--run: more than %u keys", static_cast<unsigned>(size - 2));
    std::memcpy(out + used, item, len);
    used += len;
    out[used++] = '\n';
    out[used] = '\0';
    if (*end == '\0') return;
    item = end + 1;
  }
}

// --bus: only an i2c-dev node by its number, never another path.
void bus_option(Parse& p, const char* arg, int at) {
#ifdef _WIN32
  (void)arg;
  (void)at;
  fail(p, "--bus: Windows has no i2c-dev adapters; use a CP2112 bridge");
#else
  const int number = i2c_bus_number(arg);
  if (number < 0) return fail(p, "--bus: '%.*s' is no i2c adapter; give /dev/i2c-N or i2c-N", kShown, arg);
  p.out.i2c_bus = number;
  p.bus = Given{"bus", at};
#endif
}

// --address: the 7-bit address as 0x0B or 11, in the range SMBus devices use.
void address_option(Parse& p, const char* arg) {
  const bool hex = arg[0] == '0' && (arg[1] == 'x' || arg[1] == 'X');
  const char* digits = hex ? arg + 2 : arg;
  const size_t len = std::strlen(digits);
  unsigned value = 0;
  bool good = len > 0 && len <= 3;
  for (size_t i = 0; good && i < len; ++i) {
    const char c = digits[i];
    if (c >= '0' && c <= '9') value = value * (hex ? 16 : 10) + static_cast<unsigned>(c - '0');
    else if (hex && c >= 'a' && c <= 'f') value = value * 16 + static_cast<unsigned>(c - 'a' + 10);
    else if (hex && c >= 'A' && c <= 'F') value = value * 16 + static_cast<unsigned>(c - 'A' + 10);
    else good = false;
  }
  if (!good || value < 0x08 || value > 0x77)
    return fail(p, "--address: '%.*s' is no 7-bit SMBus address from 0x08 to 0x77 (the gauge's is 0x0B)", kShown, arg);
  p.out.address = static_cast<int>(value);
}

// --watch's interval in seconds (none given: the default).
void watch_interval(Parse& p, const char* arg) {
  if (!arg) return;
  double seconds = 0;
  if (!parse_decimal(arg, std::strlen(arg), "", 0, 86400, seconds) || seconds * 1000 < kWatchMinimumMs)
    return fail(p, "--watch: '%.*s' is no interval in seconds of at least 0.25 (the gauge measures every 250 ms)",
                kShown, arg);
  p.out.watch_ms = static_cast<unsigned>(seconds * 1000 + 0.5);
}

// Two options that do not combine, named in the order given.
void conflict(Parse& p, const Given& a, const Given& b) {
  const Given& first = a.at <= b.at ? a : b;
  const Given& second = a.at <= b.at ? b : a;
  p.has_error = false;  // this error is the one told
  fail(p, "--%s and --%s cannot be used together", first.name, second.name);
}

void set_action(Parse& p, Command command, int value, int at) {
  const char* name = option_name(value);
  if (p.action.at != 0 && std::strcmp(p.action.name, name) != 0) {
    if (!p.has_error) conflict(p, p.action, Given{name, at});
    return;
  }
  p.action = Given{name, at};
  p.action_command = command;
}

// The service actions, by option value.
struct ServiceOption {
  int value;
  ServiceAction action;
};
constexpr ServiceOption kServiceOptions[] = {
    {kState, ServiceAction::kState},           {kUnseal, ServiceAction::kUnseal},
    {kFullAccess, ServiceAction::kFullAccess}, {kSeal, ServiceAction::kSeal},
    {kClearPf, ServiceAction::kClearPf},       {kPfDataReset, ServiceAction::kPfDataReset},
    {kLifetimeReset, ServiceAction::kLifetimeReset}, {kReset, ServiceAction::kReset},
    {kBackup, ServiceAction::kBackup},         {kRestore, ServiceAction::kRestore},
};

bool service_action(Parse& p, int value, const char* arg, int at) {
  for (const ServiceOption& o : kServiceOptions) {
    if (o.value != value) continue;
    set_action(p, Command::Service, value, at);
    ServiceRequest& r = p.out.service;
    r.action = o.action;
    const bool takes_key = value == kUnseal || value == kFullAccess || value == kClearPf;
    if (takes_key) r.key = arg;
    if (takes_key && !arg) p.key_open_at = at;
    if (value == kBackup || value == kRestore) {
      if (*arg == '\0') fail(p, "--%s needs a file name", option_name(value));
      r.file = arg;
    }
    return true;
  }
  return false;
}

void apply(Parse& p, int value, const char* arg, int at) {
  if (service_action(p, value, arg, at)) return;
  switch (value) {
    case 'h': if (p.help.at == 0) p.help = Given{"help", at}; return;
    case kVersion: if (p.version.at == 0) p.version = Given{"version", at}; return;
    case kList: return set_action(p, Command::List, value, at);
    case kIdentify: return set_action(p, Command::Identify, value, at);
    case kRun:
      set_action(p, Command::Run, value, at);
      return run_keys(p, arg);
    case kBridge:
      if (*arg == '\0') return fail(p, "--bridge needs a hidraw path or a serial number");
      if (std::strlen(arg) > kMaxBridgeName) return fail(p, "--bridge: longer than any hidraw path or serial number");
      p.out.bridge = arg;
      p.bridge = Given{"bridge", at};
      return;
    case kBus: return bus_option(p, arg, at);
    case kAddress: return address_option(p, arg);
    case kLog:
      if (*arg == '\0') return fail(p, "--log needs a file name");
      p.out.log = arg;
      return;
    case kWatch:
      set_action(p, Command::Watch, value, at);
      return watch_interval(p, arg);
    case kFor:
      p.for_given = Given{"for", at};
      if (!parse_duration_ms(arg, std::strlen(arg), p.out.for_ms))
        return fail(p, "--for: '%.*s' is no duration (as 90s, 20m or 3h)", kShown, arg);
      return;
    case kCsv:
      p.csv_given = Given{"csv", at};
      if (*arg == '\0') return fail(p, "--csv needs a file name");
      p.out.csv = arg;
      return;
    case kChart:
      p.chart_given = Given{"chart", at};
      if (*arg == '\0') return fail(p, "--chart needs a file name");
      p.out.chart = arg;
      return;
    case kFrom:
      set_action(p, Command::Chart, value, at);
      if (*arg == '\0') return fail(p, "--from needs the file name of a --csv log");
      p.out.from = arg;
      return;
    case kJson: p.out.json = true; return;
    case kShowKeys: p.out.show_keys = true; return;
    case kOtherPack: if (p.other_pack.at == 0) p.other_pack = Given{"other-pack", at}; return;
    case kDryRun: if (p.dry_run.at == 0) p.dry_run = Given{"dry-run", at}; return;
    case kYes: if (p.yes.at == 0) p.yes = Given{"yes", at}; return;
  }
}

// The message for what getopt_long refused in argument `arg`: an unknown
// or ambiguous long name, a value where none is taken, a missing value, or
// an unknown short option.
void refused(Parse& p, const char* arg) {
  if (arg[0] == '-' && arg[1] == '-') {
    const char* name = arg + 2;
    const char* eq = std::strchr(name, '=');
    const size_t len = eq ? static_cast<size_t>(eq - name) : std::strlen(name);
    // A known option with a value it does not take, or without one it
    // needs (some C libraries answer ':' for both).
    if (const option* known = optopt != 0 ? option_of(optopt) : nullptr) {
      if (known->has_arg == no_argument) return fail(p, "option '--%s' doesn't allow an argument", known->name);
      return fail(p, "option '--%s' requires an argument", known->name);
    }
    char names[128] = {};
    size_t used = 0;
    int matches = 0;
    for (const option& o : kLongOptions) {
      if (!o.name || std::strncmp(o.name, name, len) != 0) continue;
      ++matches;
      const int w = std::snprintf(names + used, sizeof names - used, " '--%s'", o.name);
      if (w > 0 && static_cast<size_t>(w) < sizeof names - used) used += static_cast<size_t>(w);
    }
    const int shown = static_cast<int>(len < kShown ? len : kShown);
    if (matches > 1) return fail(p, "option '--%.*s' is ambiguous; possibilities:%s", shown, name, names);
    return fail(p, "unrecognized option '--%.*s'", shown, name);
  }
  const unsigned char c = static_cast<unsigned char>(optopt);
  if (c < 0x20 || c >= 0x7F) return fail(p, "invalid option -- '\\x%02x'", c);
  fail(p, "invalid option -- '%c'", c);
}

// A word that is no option: an error, except /? on Windows and the key
// right after --unseal, --full-access or --clear-pf.
void operand(Parse& p, const char* arg, int at) {
  if (p.key_open_at != 0 && at == p.key_open_at + 1) {
    p.out.service.key = arg;
    p.key_open_at = 0;
    return;
  }
#ifdef _WIN32
  if (std::strcmp(arg, "/?") == 0) {
    if (p.help.at == 0) p.help = Given{"help", at};
    return;
  }
#else
  (void)at;
#endif
  fail(p, "unexpected argument '%.*s'", kShown, arg);
}

// A word after --watch that is meant as its interval: it begins with a
// digit or a point (a bad one is then told as such, not as an operand).
bool looks_like_seconds(const char* word) { return (*word >= '0' && *word <= '9') || *word == '.'; }

// --for and --csv go with --watch; --chart with --watch or --from, and
// --from needs --chart.
void watch_companions(Parse& p) {
  const Command c = p.action_command;
  if (p.for_given.at && c != Command::Watch) return fail(p, "--for goes with --watch");
  if (p.csv_given.at && c != Command::Watch) return fail(p, "--csv goes with --watch");
  if (p.chart_given.at && c != Command::Watch && c != Command::Chart)
    return fail(p, "--chart goes with --watch, or with --from FILE.csv");
  if (c == Command::Chart && !p.chart_given.at) return fail(p, "--from needs --chart FILE.svg to draw into");
}

// The settings of the service actions: only with one, and only where they mean something.
void service_settings(Parse& p) {
  ServiceRequest& r = p.out.service;
  const bool service = p.action_command == Command::Service;
  for (const Given* g : {&p.dry_run, &p.yes, &p.other_pack}) {
    if (g->at != 0 && !service) return fail(p, "--%s goes with a service action", g->name);
  }
  if (p.other_pack.at != 0 && r.action != ServiceAction::kRestore) return fail(p, "--other-pack goes with --restore");
  const bool writes = service && r.action != ServiceAction::kState && r.action != ServiceAction::kBackup;
  if (p.dry_run.at != 0 && !writes) return fail(p, "--dry-run goes with an action that writes to the gauge");
  // With --json the page is off: a question would ask about what nobody sees.
  if (p.out.json && writes && p.yes.at == 0 && p.dry_run.at == 0)
    return fail(p, "--json with --%s needs --yes (or --dry-run): no question is asked without the page",
                p.action.name);
  // The key's form is checked before the bridge is opened; which form the
  // family takes, once it is known.
  Key key;
  if (r.key && std::strcmp(r.key, "-") != 0 && !parse_key(r.key, false, key) && !parse_key(r.key, true, key)) {
    return fail(p, "%s: a key is two words of four hex digits, first word first (0414:3672), 32 hex digits "
                   "(bq30z55), or - to read it from standard input", service_option(r.action));
  }
  r.dry_run = p.dry_run.at != 0;
  r.yes = p.yes.at != 0;
  r.other_pack = p.other_pack.at != 0;
  r.json = p.out.json;
  r.show_keys = p.out.show_keys;
}

}  // namespace

bool parse_options(int argc, const char* const* argv, Options& out, char* err, size_t err_size) {
  out = Options{};
  if (err && err_size > 0) err[0] = '\0';
  Parse p(out);
  // getopt_long does not change argv with '+' (no reordering).
  char* const* args = const_cast<char* const*>(argv);
  opterr = 0;
  optind = 0;  // a new scan, as each test's parse is
  bool options_ended = false;
  int next = 1;  // the argument getopt_long looks at next
  while (next < argc) {
    if (options_ended) {
      operand(p, argv[next], next);
      ++next;
      continue;
    }
    const int at = next;
    const int result = getopt_long(argc, args, kShortOptions, kLongOptions, nullptr);
    next = optind;
    if (result == -1) {
      if (next > at) {
        options_ended = true;  // "--": what follows is no option
      } else if (next < argc) {
        operand(p, argv[next], next);
        optind = ++next;
      }
      continue;
    }
    if (result == kWatch && optarg == nullptr && next < argc && argv[next][0] != '-' &&
        looks_like_seconds(argv[next])) {
      // --watch 10: getopt takes an optional value only as --watch=10.
      optarg = const_cast<char*>(argv[next]);
      optind = ++next;
    }
    if (result == '?' || result == ':') {
      refused(p, argv[at]);
    } else {
      apply(p, result, optarg, at);
    }
  }

  // --help wins over every other error, and is one itself beside an action.
  if (p.help.at != 0) {
    if (p.action.at != 0) {
      conflict(p, p.help, p.action);
    } else {
      out.command = Command::Help;
      return true;
    }
  } else if (!p.has_error && p.bridge.at != 0 && p.bus.at != 0) {
    conflict(p, p.bridge, p.bus);
  } else if (!p.has_error && p.version.at != 0 && p.action.at != 0) {
    conflict(p, p.version, p.action);
  } else if (p.version.at == 0 && out.json && p.action_command != Command::Run &&
             p.action_command != Command::Identify && p.action_command != Command::Service &&
             p.action_command != Command::Watch && p.action_command != Command::List) {
    fail(p, "--json goes with --run, --identify, --watch, --list or a service action");
  } else if (p.version.at == 0) {
    watch_companions(p);
    service_settings(p);
  }
  if (p.has_error) {
    if (err && err_size > 0) std::snprintf(err, err_size, "%s", p.error);
    out.command = Command::Menu;
    return false;
  }
  if (p.version.at != 0) {
    out.command = Command::Version;
  } else if (p.action.at != 0) {
    out.command = p.action_command;
  }
  return true;
}

}  // namespace zl

#include "app/options.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "app/menu.h"

namespace zl {

const char kUsage[] =
    "Usage: zellora [OPTION]...\n"
    "Reads the gas gauge of a battery pack through a CP2112 USB-to-SMBus bridge:\n"
    "reports, register sweeps and bridge settings from a one-key menu.\n"
    "Without options the interactive menu runs.\n"
    "\n"
    "  -h, --help            show this help and exit\n"
    "      --version         show the version and build, and exit\n"
    "      --list            list the CP2112 bridges found, whether each can be\n"
    "                        opened and why not, and exit\n"
    "      --bridge=DEVICE   use only this bridge: its hidraw path (/dev/hidraw3)\n"
    "                        or its USB serial number\n"
    "      --identify        tell the gauge family and the menu item whose report\n"
    "                        fits it, and exit\n"
    "      --run=KEYS        run menu items without the menu, then exit; items are\n"
    "                        separated by commas, a sweep takes its start value\n"
    "                        after its key: --run 3, --run Z20, --run 6,3\n"
    "      --log=FILE        append a plain-text copy of every page to FILE, after\n"
    "                        a line with the date, the bridge and the version\n"
    "      --json            with --run or --identify: one JSON document per item\n"
    "                        on standard output instead of the pages\n"
    "      --show-keys       put the gauge's security keys into the JSON\n"
    "\n"
    "Environment: ZELLORA_SIM=bq40z50 (or bq20z, bq30z55, bq9000, or a scenario\n"
    "file) puts the built-in simulator in place of a bridge; ZELLORA_TRACE=FILE\n"
    "appends a trace of every bridge call.\n"
    "\n"
    "Exit status: 0 done; 2 a bad command line, scenario, trace or log file;\n"
    "3 no bridge or no gauge answered (--run, --identify, --list); 4 --identify\n"
    "could not tell the gauge family.\n"
    "\n"
    "A bridge that --list shows as not opened usually needs the udev rule.\n"
    "Full documentation: man zellora\n";

const char kUsageHint[] = "Try 'zellora --help' for more information.\n";

namespace {

enum class Opt : uint8_t { Help, Version, List, Bridge, Identify, Run, Log, Json, ShowKeys };

struct LongOption {
  const char* name;
  char short_name;  // 0: long form only
  bool takes_value;
  Opt opt;
};

constexpr LongOption kOptions[] = {
    {"help", 'h', false, Opt::Help},       {"version", 0, false, Opt::Version},
    {"list", 0, false, Opt::List},         {"bridge", 0, true, Opt::Bridge},
    {"identify", 0, false, Opt::Identify}, {"run", 0, true, Opt::Run},
    {"log", 0, true, Opt::Log},            {"json", 0, false, Opt::Json},
    {"show-keys", 0, false, Opt::ShowKeys},
};

// The longest --bridge that can name a device (paths and serial numbers
// are shorter).
constexpr size_t kMaxBridgeName = 255;

// Arguments shown in messages are cut to this many characters.
constexpr int kShown = 60;

__attribute__((format(printf, 3, 4))) bool fail(char* err, size_t size, const char* fmt, ...) {
  if (err && size > 0) {
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(err, size, fmt, ap);
    va_end(ap);
  }
  return false;
}

struct Parse {
  Options& out;
  char* err;
  size_t err_size;
  bool help = false;
  bool version = false;
  const char* command_name = nullptr;  // the option that chose the command
};

// The option of a long name: exact, or the one option it is the beginning of.
const LongOption* find_long(Parse& p, const char* name, size_t len) {
  const LongOption* found = nullptr;
  int matches = 0;
  for (const LongOption& o : kOptions) {
    if (std::strncmp(o.name, name, len) != 0) continue;
    if (std::strlen(o.name) == len) return &o;
    found = &o;
    ++matches;
  }
  if (matches == 1) return found;
  if (matches == 0) {
    fail(p.err, p.err_size, "unrecognized option '--%.*s'", static_cast<int>(len < kShown ? len : kShown), name);
    return nullptr;
  }
  char names[128] = {};
  size_t used = 0;
  for (const LongOption& o : kOptions) {
    if (std::strncmp(o.name, name, len) != 0) continue;
    const int w = std::snprintf(names + used, sizeof names - used, " '--%s'", o.name);
    if (w > 0 && static_cast<size_t>(w) < sizeof names - used) used += static_cast<size_t>(w);
  }
  fail(p.err, p.err_size, "option '--%.*s' is ambiguous; possibilities:%s", static_cast<int>(len), name, names);
  return nullptr;
}

// --run KEYS as the lines the menus would read: one item a line. A main
// menu item is its key alone, or a sweep's key with its start value; the
// item after a sweep's bare key is its start value; after F come keys of
// the SMBus clock menu up to its 0.
bool run_keys(Parse& p, const char* keys) {
  enum class Level : uint8_t { Main, StartValue, Clock };
  char* out = p.out.run_input;
  const size_t size = sizeof p.out.run_input;
  size_t used = 0;
  Level level = Level::Main;
  if (*keys == '\0') return fail(p.err, p.err_size, "--run needs menu keys, as in --run 3");
  for (const char* item = keys;;) {
    const char* end = std::strchr(item, ',');
    if (!end) end = item + std::strlen(item);
    const size_t len = static_cast<size_t>(end - item);
    const int shown = static_cast<int>(len < kShown ? len : kShown);
    if (len == 0) return fail(p.err, p.err_size, "--run: an empty item in '%.*s'", kShown, keys);
    for (size_t i = 0; i < len; ++i) {
      const unsigned char c = static_cast<unsigned char>(item[i]);
      if (c < 0x20 || c == 0x7F) return fail(p.err, p.err_size, "--run: a control character in an item");
    }
    ItemReads reads = ItemReads::Nothing;
    switch (level) {
      case Level::Main:
        if (!menu_item(static_cast<unsigned char>(item[0]), &reads))
          return fail(p.err, p.err_size, "--run: '%.*s' is no menu item (1 to 6, Z, Y, X, B, F, 0)", shown, item);
        if (len > 1 && reads != ItemReads::StartValue)
          return fail(p.err, p.err_size, "--run: '%.*s': nothing may follow the key %c in its item", shown, item,
                      item[0]);
        if (reads == ItemReads::StartValue && len == 1) level = Level::StartValue;
        if (reads == ItemReads::ClockMenuKeys) level = Level::Clock;
        break;
      case Level::StartValue:
        level = Level::Main;
        break;
      case Level::Clock:
        if (len != 1 || std::strchr("120", item[0]) == nullptr)
          return fail(p.err, p.err_size, "--run: '%.*s' is no item of the SMBus clock menu (1, 2, 0)", shown, item);
        if (item[0] == '0') level = Level::Main;
        break;
    }
    if (used + len + 2 > size) return fail(p.err, p.err_size, "--run: more than %u keys", static_cast<unsigned>(size - 2));
    std::memcpy(out + used, item, len);
    used += len;
    out[used++] = '\n';
    out[used] = '\0';
    if (*end == '\0') return true;
    item = end + 1;
  }
}

bool set_command(Parse& p, Command command, const char* name) {
  if (p.command_name && std::strcmp(p.command_name, name) != 0)
    return fail(p.err, p.err_size, "--%s and --%s cannot be used together", p.command_name, name);
  p.command_name = name;
  p.out.command = command;
  return true;
}

bool apply(Parse& p, const LongOption& o, const char* value) {
  switch (o.opt) {
    case Opt::Help: p.help = true; return true;
    case Opt::Version: p.version = true; return true;
    case Opt::List: return set_command(p, Command::List, o.name);
    case Opt::Identify: return set_command(p, Command::Identify, o.name);
    case Opt::Run:
      return set_command(p, Command::Run, o.name) && run_keys(p, value);
    case Opt::Bridge:
      if (*value == '\0') return fail(p.err, p.err_size, "--bridge needs a hidraw path or a serial number");
      if (std::strlen(value) > kMaxBridgeName)
        return fail(p.err, p.err_size, "--bridge: longer than any hidraw path or serial number");
      p.out.bridge = value;
      return true;
    case Opt::Log:
      if (*value == '\0') return fail(p.err, p.err_size, "--log needs a file name");
      p.out.log = value;
      return true;
    case Opt::Json: p.out.json = true; return true;
    case Opt::ShowKeys: p.out.show_keys = true; return true;
  }
  return true;
}

bool long_option(Parse& p, const char* arg, int argc, const char* const* argv, int* i) {
  const char* name = arg + 2;
  const char* eq = std::strchr(name, '=');
  const size_t len = eq ? static_cast<size_t>(eq - name) : std::strlen(name);
  const LongOption* o = find_long(p, name, len);
  if (!o) return false;
  const char* value = nullptr;
  if (eq) {
    if (!o->takes_value) return fail(p.err, p.err_size, "option '--%s' doesn't allow an argument", o->name);
    value = eq + 1;
  } else if (o->takes_value) {
    if (*i + 1 >= argc) return fail(p.err, p.err_size, "option '--%s' requires an argument", o->name);
    value = argv[++*i];
  }
  return apply(p, *o, value);
}

bool short_options(Parse& p, const char* arg) {
  for (const char* c = arg + 1; *c != '\0'; ++c) {
    const LongOption* found = nullptr;
    for (const LongOption& o : kOptions) {
      if (o.short_name != 0 && o.short_name == *c) found = &o;
    }
    if (!found) {
      const unsigned char shown = static_cast<unsigned char>(*c);
      if (shown < 0x20 || shown >= 0x7F) return fail(p.err, p.err_size, "invalid option -- '\\x%02x'", shown);
      return fail(p.err, p.err_size, "invalid option -- '%c'", *c);
    }
    if (!apply(p, *found, nullptr)) return false;
  }
  return true;
}

}  // namespace

bool parse_options(int argc, const char* const* argv, Options& out, char* err, size_t err_size) {
  out = Options{};
  if (err && err_size > 0) err[0] = '\0';
  Parse p{out, err, err_size};
  bool options_ended = false;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (!options_ended && std::strcmp(arg, "--") == 0) {
      options_ended = true;
      continue;
    }
    bool ok = false;
    if (!options_ended && arg[0] == '-' && arg[1] == '-') {
      ok = long_option(p, arg, argc, argv, &i);
    } else if (!options_ended && arg[0] == '-' && arg[1] != '\0') {
      ok = short_options(p, arg);
    } else {
      ok = fail(err, err_size, "unexpected argument '%.*s'", kShown, arg);
    }
    if (!ok) return false;
  }
  if (p.help) {
    out.command = Command::Help;
  } else if (p.version) {
    out.command = Command::Version;
  } else if (out.json && out.command != Command::Run && out.command != Command::Identify) {
    return fail(err, err_size, "--json goes with --run or --identify");
  }
  return true;
}

}  // namespace zl

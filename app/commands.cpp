#include "app/commands.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "app/menu.h"
#include "app/options.h"
#include "app/version.h"
#include "formats/json_report.h"
#include "platform/text.h"
#include "reports/identify.h"
#include "smbus/cp2112.h"
#include "smbus/i2c_dev.h"

namespace zl {
namespace {

constexpr int kMaxListed = 16;  // as many as the bridge calls can open

// How Zellora is tried on the simulator, and why a bridge is found but
// cannot be opened, in the words of the system.
#ifdef _WIN32
constexpr char kTrySimulator[] = "set ZELLORA_SIM=bq40z50, then zellora";
constexpr char kRefusedHint[] =
    "A bridge that cannot be opened is usually open in another program;\nclose that program and try again.\n";
#else
constexpr char kTrySimulator[] = "ZELLORA_SIM=bq40z50 zellora";
#endif

// Text a device reported (path, serial number, an error) as printable
// ASCII: a control character from a device could steer the terminal.
struct Printable {
  char text[256];
};

Printable printable(const char* from) {
  Printable p{};
  printable_copy(from, p.text, sizeof p.text);
  return p;
}

// Opens device `index` once: whether it opens, and what it is (in words,
// and whether a CP2112).
bool probe_bridge(uint32_t index, char* dst, size_t size, bool& cp2112) {
  cp2112 = false;
  uint8_t part = 0;
  uint8_t version = 0;
  bool no_part = false;
  char why[256];
  const int status = cp2112_probe(index, &part, &version, &no_part, why, sizeof why);
  tell_open_failures();
  if (status != bus_status::Success) {
    // Why the open failed, as the system tells it, or by its status.
    if (why[0]) {
      format_to(dst, size, "cannot be opened: %s", printable(why).text);
    } else {
      format_to(dst, size, "cannot be opened (status 0x%02X)", static_cast<unsigned>(status));
    }
    return false;
  }
  if (no_part) {
    format_to(dst, size, "opens, but tells no part number");
  } else if (part == kCp2112PartNumber) {
    cp2112 = true;
    format_to(dst, size, "CP2112 (part 0x%02X, version %u), can be opened", part, version);
  } else {
    format_to(dst, size, "part 0x%02X, version %u: no CP2112, discovery passes it over", part, version);
  }
  return true;
}

}  // namespace

namespace {

// The CP2112 bridges; their number, or -1 when the system cannot list them.
// With a document (--json) they go into it, with no lines and no hints.
int list_cp2112(const char* selection, JsonReport* doc) {
  BridgeInfo devices[kMaxListed];
  const int n = cp2112_list(devices, kMaxListed);
  if (doc) {
    json_report_flag(*doc, "hid_listed", n >= 0);
    json_report_list(*doc, "bridges");
  }
  if (n < 0) {
    if (!doc) print("The HID devices cannot be listed.\n");
    return n;
  }
  if (doc) {
    for (int i = 0; i < n && i < kMaxListed; ++i) {
      const BridgeInfo& d = devices[i];
      char state[256];
      bool cp2112 = false;
      const bool opens = probe_bridge(static_cast<uint32_t>(i), state, sizeof state, cp2112);
      const Printable path = printable(d.path), serial = printable(d.serial);
      const JsonField bridge[] = {json_text("path", path.text), json_text("serial", d.serial[0] ? serial.text : nullptr),
                                  json_number("release", d.release), json_flag("opens", opens),
                                  json_flag("cp2112", cp2112), json_text("state", state)};
      json_report_append(*doc, "bridges", bridge, sizeof bridge / sizeof bridge[0]);
    }
    return n;
  }
  if (n == 0) {
    if (selection) {
      print("No CP2112 bridge is %s (zellora --list without --bridge shows them all).\n", printable(selection).text);
    } else {
      print("No CP2112 bridge found (USB ID %04X:%04X).\n", kCp2112Vid, kCp2112Pid);
      print("Plug one in; to try Zellora without one: %s\n", kTrySimulator);
    }
    return 0;
  }
  bool refused = false;
  for (int i = 0; i < n && i < kMaxListed; ++i) {
    const BridgeInfo& d = devices[i];
    char state[256];
    bool cp2112 = false;
    if (!probe_bridge(static_cast<uint32_t>(i), state, sizeof state, cp2112)) refused = true;
    print("%s  serial %s  release 0x%04X  %s\n", printable(d.path).text, d.serial[0] ? printable(d.serial).text : "(none)",
          d.release, state);
  }
  if (refused) {
#ifdef _WIN32
    print("%s", kRefusedHint);
#else
    print("A bridge that cannot be opened usually lacks access rights:\n%s;\nplug it in again after installing the rule.\n", bridge_access_hint());
#endif
  }
  return n;
}

// Linux's i2c adapters (--bus): number, name, whether a USB bridge, whether
// its node opens; their number.
int list_i2c(JsonReport* doc) {
#ifdef _WIN32
  (void)doc;
  return 0;
#else
  I2cAdapterInfo adapters[kMaxListed];
  const int n = i2c_list(adapters, kMaxListed);
  if (doc) {
    json_report_list(*doc, "i2c_adapters");
    for (int i = 0; i < n; ++i) {
      const I2cAdapterInfo& a = adapters[i];
      char node[32];
      format_to(node, sizeof node, "/dev/i2c-%d", a.number);
      const JsonField adapter[] = {json_text("node", node), json_text("name", a.name[0] ? a.name : nullptr),
                                   json_flag("usb", a.usb), json_flag("opens", a.open_error == 0),
                                   json_text("error", a.open_error ? std::strerror(a.open_error) : nullptr)};
      json_report_append(*doc, "i2c_adapters", adapter, sizeof adapter / sizeof adapter[0]);
    }
    return n > 0 ? n : 0;
  }
  if (n < 0) {
    print("No i2c adapters: the kernel's i2c-dev module makes them (sudo modprobe i2c-dev).\n");
    return 0;
  }
  if (n == 0) {
    print("No i2c adapter found (/dev/i2c-N).\n");
    return 0;
  }
  bool refused = false;
  for (int i = 0; i < n; ++i) {
    const I2cAdapterInfo& a = adapters[i];
    char state[128];
    if (a.open_error == 0) {
      format_to(state, sizeof state, "can be opened");
    } else {
      format_to(state, sizeof state, "cannot be opened: %s", std::strerror(a.open_error));
      refused = refused || a.open_error == EACCES || a.open_error == EPERM;
    }
    print("/dev/i2c-%d  %s  %s%s\n", a.number, a.name[0] ? a.name : "(no name)", a.usb ? "USB bridge  " : "", state);
  }
  print("Zellora uses an i2c adapter only when named: zellora --bus i2c-N.\n");
  if (refused) print("An i2c adapter that cannot be opened usually lacks access rights:\n%s.\n", i2c_access_hint());
  return n;
#endif
}

}  // namespace

int list_bridges(const char* selection, bool i2c_adapters) {
  const int bridges = list_cp2112(selection, nullptr);
  const int adapters = i2c_adapters ? list_i2c(nullptr) : 0;
  return bridges > 0 || adapters > 0 ? kExitOk : kExitUnreachable;
}

int list_json(const char* selection, bool i2c_adapters) {
  auto doc = json_report_begin(JsonRun{program_version(), program_build(), false}, "list");
  json_report_set(*doc, "selection", selection);
  const int bridges = list_cp2112(selection, doc.get());
  const int adapters = i2c_adapters ? list_i2c(doc.get()) : 0;
  write_json_line(json_report_text(*doc));
  return bridges > 0 || adapters > 0 ? kExitOk : kExitUnreachable;
}

namespace {

// The JSON document of the item being run, when --json is given.
struct JsonItems {
  JsonRun run;
  JsonReportPtr report;
};
JsonItems g_json;

}  // namespace

// The bridge's serial number, or the i2c adapter in use.
void json_bridge_serial(const Session& s, JsonReport& report) {
  BridgeInfo info{};
  if (cp2112_opened_info(s.bus, &info)) json_report_set(report, "bridge_serial", printable(info.serial).text);
  if (uses_i2c(s.adapter)) {
    char bus[32];
    format_to(bus, sizeof bus, "/dev/i2c-%d", s.adapter.i2c_bus);
    json_report_set(report, "i2c_bus", bus);
    json_report_set(report, "i2c_name", s.adapter.i2c_name);
  }
}

void write_json_line(std::string text) {
  text += '\n';
  output_write(text.data(), text.size());
}

namespace {

void json_item_begins(Session& s, int key) {
  const char item[2] = {static_cast<char>(key), '\0'};
  g_json.report = json_report_begin(g_json.run, item);
  json_report_set(*g_json.report, "family", item_family(key));
  s.report.records = json_report_sink(*g_json.report);
}

void json_item_ends(Session& s, int) {
  s.report.records = nullptr;
  json_bridge_serial(s, *g_json.report);
  json_report_set(*g_json.report, "force_read", static_cast<long long>(s.bus.force_read));
  write_json_line(json_report_text(*g_json.report));
  g_json.report.reset();
}

// The pages with --json: drawn for the --log record alone, none on the
// output, where the documents go.
void pages_to_record_only(const char*, size_t, void*) {}

}  // namespace

void pages_off_output() { console_set_sink(pages_to_record_only, nullptr, false); }

void json_items(Session& s, bool show_keys) {
  g_json.run = JsonRun{program_version(), program_build(), show_keys};
  // The pages stay off the output: the documents are the output. The
  // record (--log) still takes them.
  console_set_sink(pages_to_record_only, nullptr, false);
  s.front.item_begins = json_item_begins;
  s.front.item_ends = json_item_ends;
}

// Their own failure lines and boxes stay off the screen.
ProbeFound identify_look(Session& s, GaugeIdentity& id) {
  Gauge g = s.gauge();
  const bool quiet = console_quiet();
  console_set_quiet(true);
  const bool bridge = adapter_open_once(s.adapter, s.bus);
  const bool gauge = bridge && gauge_present(g, id, kQuietPresenceAttempts);
  if (gauge) identify_gauge(g, id);
  console_set_quiet(quiet);
  return !bridge ? ProbeFound::kNoBridge : !gauge ? ProbeFound::kNoGauge : ProbeFound::kPack;
}

bool identify_probe(Session& s, GaugeIdentity& id, const char* who) {
  const ProbeFound found = identify_look(s, id);
  if (found == ProbeFound::kNoBridge) tell_no_bridge(s, who);
  if (found == ProbeFound::kNoGauge) {
    tell_no_gauge(s, who);
    adapter_close(s.bus);
  }
  return found == ProbeFound::kPack;
}

int identify_json(Session& s, bool show_keys) {
  GaugeIdentity id;
  if (!identify_probe(s, id, "--identify")) return kExitUnreachable;
  auto report = json_report_begin(JsonRun{program_version(), program_build(), show_keys}, "identify");
  json_report_set(*report, "family", id.family ? item_family(id.family->menu_key) : nullptr);
  json_bridge_serial(s, *report);
  record_identity(id, *json_report_sink(*report));
  // The --log record takes the findings as --identify prints them.
  char text[256];
  describe_bridge(s, text, sizeof text);
  console_set_sink(pages_to_record_only, nullptr, false);
  print_identity(id, text);
  console_reset_sink();
  write_json_line(json_report_text(*report));
  adapter_close(s.bus);
  return id.family ? kExitOk : kExitUnknownGauge;
}

int identify_command(Session& s) {
  GaugeIdentity id;
  if (!identify_probe(s, id, "--identify")) return kExitUnreachable;
  char text[256];
  describe_bridge(s, text, sizeof text);
  print_identity(id, text);
  adapter_close(s.bus);
  return id.family ? kExitOk : kExitUnknownGauge;
}

namespace {

// "zellora: " and the option the line is about.
void tell(const char* who, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void tell(const char* who, const char* fmt, ...) {
  char line[512];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  std::fprintf(stderr, "zellora: %s%s%s\n", who ? who : "", who ? ": " : "", line);
}

}  // namespace

void tell_no_bridge(const Session& s, const char* who) {
  if (uses_i2c(s.adapter)) {
    // The reason, with where to look: access rights, or the adapters there are.
    const int e = s.adapter.i2c_open_error;
    const char* hint = e == EACCES || e == EPERM ? i2c_access_hint() : "zellora --list shows the i2c adapters";
    tell(who, "cannot open the i2c adapter /dev/i2c-%d: %s (%s)", s.adapter.i2c_bus,
         e ? std::strerror(e) : "it has gone", hint);
    return;
  }
  char which[300];
  if (s.front.selection) {
    format_to(which, sizeof which, "--bridge %s", printable(s.front.selection).text);
  } else {
    format_to(which, sizeof which, "USB ID %04X:%04X", kCp2112Vid, kCp2112Pid);
  }
  tell(who, "no CP2112 bridge could be opened (%s); plug one in and see zellora --list, or try Zellora without one: %s",
       which, kTrySimulator);
}

void tell_no_gauge(const Session& s, const char* who) {
  char bridge[256];
  describe_bridge(s, bridge, sizeof bridge);
  tell(who, "no gauge answers at SMBus address 0x%02X on %s; check the wires to the pack's SMBus pins and that its gauge is awake",
       s.bus.address, bridge);
}

void tell_lost(const Session& s, const char* who) {
  const char* how = s.bus.lost ? "a device I/O failure" : "unplugged";
  tell(who, "the bridge was lost during the run (%s); what it printed since is incomplete", how);
  // The record ends saying so too: it is what is kept and handed on.
  char line[200];
  const size_t n = format_to(line, sizeof line,
                             "== This record is incomplete: the bridge was lost during the run (%s); "
                             "values after that point were not read ==\n",
                             how);
  console_record_text(line, n, true);
}

size_t describe_bridge(const Session& s, char* dst, size_t size) {
  if (uses_i2c(s.adapter)) {
    if (!i2c_is_open(s.bus)) return format_to(dst, size, "none open");
    return format_to(dst, size, "/dev/i2c-%d (%s)", s.adapter.i2c_bus,
                     s.adapter.i2c_name[0] ? s.adapter.i2c_name : "no name");
  }
  BridgeInfo info{};
  if (!cp2112_opened_info(s.bus, &info)) return format_to(dst, size, "none open");
  const Printable path = printable(info.path);
  const Printable serial = printable(info.serial[0] ? info.serial : "(none)");
  if (s.front.simulated)
    return format_to(dst, size, "%s, serial %s, simulated: %s", path.text, serial.text, printable(s.front.simulated).text);
  return format_to(dst, size, "%s, serial %s", path.text, serial.text);
}

size_t record_header(char* dst, size_t size, void* session) {
  const Session& s = *static_cast<const Session*>(session);
  char when[64] = "date unknown";
  const std::time_t now = std::time(nullptr);
  // localtime and gmtime share one buffer: each result is copied at once.
  std::tm local{};
  std::tm utc{};
  const std::tm* got = std::localtime(&now);
  if (got) local = *got;
  const bool have_local = got != nullptr;
  got = std::gmtime(&now);
  if (got) utc = *got;
  if (have_local && got) {
    // The offset from UTC as +HHMM, worked out here: strftime's %z gives a
    // zone name on some systems. The UTC fields read as local time lie the
    // offset before now.
    utc.tm_isdst = local.tm_isdst;
    const long offset = static_cast<long>(std::difftime(now, std::mktime(&utc))) / 60;
    const long minutes = offset < 0 ? -offset : offset;
    const size_t n = std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local);
    format_to(when + n, sizeof when - n, " %c%02ld%02ld", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
  }
  char bridge[256];
  describe_bridge(s, bridge, sizeof bridge);
  return format_to(dst, size, "== %s | bridge %s | zellora %s (%s) ==", when, bridge, program_version(),
                   program_build());
}

}  // namespace zl

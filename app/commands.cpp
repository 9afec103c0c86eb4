#include "app/commands.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "app/options.h"
#include "app/version.h"
#include "bridge/devices.h"
#include "hid/hid_transport.h"
#include "platform/text.h"
#include "reports/identify.h"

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

// Why the last open failed, as the transport tells it, or by its status.
void open_failure(HID_SMBUS_STATUS status, char* dst, size_t size) {
  const HidTransport* t = hid_transport();
  const char* why = t->open_error ? t->open_error(t->self, nullptr) : nullptr;
  if (why && *why) {
    format_to(dst, size, "cannot be opened: %s", printable(why).text);
  } else {
    format_to(dst, size, "cannot be opened (status 0x%02X)", static_cast<unsigned>(status));
  }
}

// Opens device `index` once: whether it opens, and what it is.
bool probe_bridge(uint32_t index, char* dst, size_t size) {
  HID_SMBUS_DEVICE device = nullptr;
  const HID_SMBUS_STATUS status = HidSmbus_Open(&device, index, 0, 0);
  if (status != HID_SMBUS_SUCCESS) {
    open_failure(status, dst, size);
    return false;
  }
  uint8_t part = 0;
  uint8_t version = 0;
  if (HidSmbus_GetPartNumber(device, &part, &version) != HID_SMBUS_SUCCESS) {
    format_to(dst, size, "opens, but tells no part number");
  } else if (part == CP2112_PART_NUMBER) {
    format_to(dst, size, "CP2112 (part 0x%02X, version %u), can be opened", part, version);
  } else {
    format_to(dst, size, "part 0x%02X, version %u: no CP2112, discovery passes it over", part, version);
  }
  HidSmbus_Close(device);
  return true;
}

}  // namespace

int list_bridges(const char* selection) {
  HidDeviceInfo devices[kMaxListed];
  const int n = hidsmbus_devices(devices, kMaxListed);
  if (n < 0) {
    print("The HID devices cannot be listed.\n");
    return kExitUnreachable;
  }
  if (n == 0) {
    if (selection) {
      print("No CP2112 bridge is %s (zellora --list without --bridge shows them all).\n", printable(selection).text);
    } else {
      print("No CP2112 bridge found (USB ID %04X:%04X).\n", CP2112_DEFAULT_VID, CP2112_DEFAULT_PID);
      print("Plug one in; to try Zellora without one: %s\n", kTrySimulator);
    }
    return kExitUnreachable;
  }
  bool refused = false;
  for (int i = 0; i < n && i < kMaxListed; ++i) {
    const HidDeviceInfo& d = devices[i];
    char state[256];
    if (!probe_bridge(static_cast<uint32_t>(i), state, sizeof state)) refused = true;
    print("%s  serial %s  release 0x%04X  %s\n", printable(d.path).text, d.serial[0] ? printable(d.serial).text : "(none)",
          d.release, state);
  }
  if (refused) {
#ifdef _WIN32
    print("%s", kRefusedHint);
#else
    print("A bridge that cannot be opened usually lacks access rights:\n%s;\nplug it in again after installing the rule.\n", kAccessHint);
#endif
  }
  return kExitOk;
}

int identify_command(Session& s) {
  GaugeIdentity id;
  Gauge g = s.gauge();
  // The probes' own failure lines and boxes stay off the screen: the
  // findings are printed afterwards.
  console_set_quiet(true);
  const bool bridge = adapter_open_once(s.adapter, s.bus);
  const bool gauge = bridge && gauge_present(g, id, kQuietPresenceAttempts);
  if (gauge) identify_gauge(g, id);
  console_set_quiet(false);

  if (!bridge) {
    tell_no_bridge(s, "--identify");
    return kExitUnreachable;
  }
  char text[256];
  describe_bridge(s, text, sizeof text);
  int code = kExitOk;
  if (!gauge) {
    tell_no_gauge(s, "--identify");
    code = kExitUnreachable;
  } else {
    print_identity(id, text);
    code = id.family ? kExitOk : kExitUnknownGauge;
  }
  HidSmbus_Close(s.bus.handle);
  return code;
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
  char which[300];
  if (s.front.selection) {
    format_to(which, sizeof which, "--bridge %s", printable(s.front.selection).text);
  } else {
    format_to(which, sizeof which, "USB ID %04X:%04X", CP2112_DEFAULT_VID, CP2112_DEFAULT_PID);
  }
  tell(who, "no CP2112 bridge could be opened (%s); plug one in and see zellora --list, or try Zellora without one: %s",
       which, kTrySimulator);
}

void tell_no_gauge(const Session& s, const char* who) {
  char bridge[256];
  describe_bridge(s, bridge, sizeof bridge);
  tell(who, "no gauge answers at SMBus address 0x%02X on %s; check the wires to the pack's SMBus pins and that its gauge is awake",
       kBatteryAddress, bridge);
}

void tell_lost(const Session& s, const char* who) {
  tell(who, "the bridge was lost during the run (%s); what it printed since is incomplete",
       s.bus.lost ? "a device I/O failure" : "unplugged");
}

size_t describe_bridge(const Session& s, char* dst, size_t size) {
  HidDeviceInfo info{};
  if (!hidsmbus_device_info(s.bus.handle, &info)) return format_to(dst, size, "none open");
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

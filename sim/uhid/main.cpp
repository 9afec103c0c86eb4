// zellora-uhid: the virtual CP2112 with a simulated pack as a real HID
// device on Linux (/dev/uhid), one device per bridge of the scenario. Zellora
// (without ZELLORA_SIM), hidapi programs, and the kernel's own hid-cp2112
// driver with i2c-tools reach it like a bridge on USB.
//
//   zellora-uhid [options] MODEL|SCENARIO-FILE
//
// Runs until SIGINT or SIGTERM (the devices are destroyed), until the
// scenario's unplug-after count runs out, or until --unplug-after-reports.
// With --control, SIGHUP switches the devices to another pack without
// unplugging them: a host that copes badly with devices coming and going
// (wine's plug and play) meets one set of devices for many runs.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bridge/hid_trace.h"
#include "sim/gauge.h"
#include "sim/sim.h"
#include "sim/uhid/uhid_cp2112.h"

namespace {

using zl::uhid::Device;

constexpr const char kUsage[] =
    "usage: zellora-uhid [options] MODEL|SCENARIO-FILE\n"
    "Serves the virtual CP2112 with a simulated pack as a uhid device (10C4:EA90,\n"
    "bus USB), one device per bridge of the scenario, until SIGINT or SIGTERM.\n"
    "MODEL: %s; or a scenario file as for ZELLORA_SIM.\n"
    "  --unplug-after-reports N  destroy the devices once they have handled N\n"
    "                            reports from the host (gets, sets, outputs)\n"
    "  --log FILE                append one line per HID report: the device index,\n"
    "                            then the line of the HID trace (\"  HID out 11: ...\")\n"
    "  --stats FILE              write the report counts of each device on SIGUSR1\n"
    "                            and at the end (\"dev0 get=N set=N out=N in=N\")\n"
    "  --ready FILE              create FILE once every device has been created\n"
    "  --serial TEXT             the USB serial number TEXT instead of the\n"
    "                            simulator's (TEXT-1, TEXT-2, ... with several)\n"
    "  --drop-report KIND:ID:N   take the Nth report of this kind (out or get) and\n"
    "                            ID (hex) from the host and never answer it: an\n"
    "                            output request brings no input report, a get no\n"
    "                            reply (the kernel gives up on it after 5 s)\n"
    "  --control FILE            on SIGHUP, read FILE: options and a pack as on this\n"
    "                            command line (only --log, --drop-report,\n"
    "                            --unplug-after-reports), and serve that pack from\n"
    "                            a fresh power-up on the same devices, their\n"
    "                            identity kept; devices beyond the new pack's\n"
    "                            bridges are destroyed (none is added); --ready's\n"
    "                            FILE is made again once done\n"
    "  --answers                 print what the pack answers after power-up and\n"
    "                            exit: \"word CC VVVV\" (or \"word CC none\") for a\n"
    "                            two-byte read of each command code, \"block CC\n"
    "                            NN BB ...\" (count, then the bytes) for each block\n"
    "Needs write access to /dev/uhid (root, or the uhid module's node opened up).\n";

// A report to take and leave unanswered (--drop-report): a device that
// hangs on one request.
struct Drop {
  int type = -1;  // UHID_OUTPUT or UHID_GET_REPORT; -1: none
  int id = 0;
  long nth = 0;
  long seen = 0;  // reports of this kind and ID so far
};

struct Options {
  const char* model_or_file = nullptr;
  const char* log = nullptr;
  const char* stats = nullptr;
  const char* ready = nullptr;
  long unplug_after_reports = -1;
  bool answers = false;
  const char* serial = nullptr;
  const char* control = nullptr;
  Drop drop;
};

// "out:15:3" or "get:05:1".
bool parse_drop(const char* v, Drop& d) {
  char kind[4] = {};
  unsigned id = 0;
  long nth = 0;
  int used = 0;
  if (std::sscanf(v, "%3[a-z]:%x:%ld%n", kind, &id, &nth, &used) != 3 || v[used] != '\0') return false;
  if (std::strcmp(kind, "out") == 0) {
    d.type = UHID_OUTPUT;
  } else if (std::strcmp(kind, "get") == 0) {
    d.type = UHID_GET_REPORT;
  } else {
    return false;
  }
  d.id = static_cast<int>(id);
  d.nth = nth;
  return id <= 0xFF && nth > 0;
}

// Whether this event from the host is the report to drop.
bool drops(Drop& d, const uhid_event& ev) {
  if (d.type < 0 || static_cast<int>(ev.type) != d.type) return false;
  int id = ev.u.get_report.rnum;
  if (ev.type == UHID_OUTPUT) id = ev.u.output.size > 0 ? ev.u.output.data[0] : -1;
  return id == d.id && ++d.seen == d.nth;
}

int g_log_fd = -1;

bool write_all(int fd, const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    const ssize_t w = write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

void log_report(const Device& d, zl::HidKind kind, const uint8_t* bytes, size_t n, int result) {
  if (g_log_fd < 0) return;
  char line[320];
  int used = std::snprintf(line, sizeof line, "dev%d", d.index);
  if (used < 0) return;
  size_t len = static_cast<size_t>(used);
  len += zl::hid_report_line(line + len, sizeof line - len - 1, kind, bytes, n, result);
  line[len++] = '\n';
  write_all(g_log_fd, line, len);
}

void write_stats(const char* path, const Device* devices, int count) {
  if (path == nullptr) return;
  char text[1024];
  size_t used = 0;
  for (int i = 0; i < count && used < sizeof text; ++i) {
    const zl::uhid::ReportCounts& c = devices[i].counts;
    const int w = std::snprintf(text + used, sizeof text - used, "dev%d get=%u set=%u out=%u in=%u\n", i, c.get,
                                c.set, c.out, c.in);
    if (w > 0) used += static_cast<size_t>(w);
  }
  if (used > sizeof text) used = sizeof text;
  // Written aside and renamed, so a reader never sees half of it.
  char tmp[4096];
  std::snprintf(tmp, sizeof tmp, "%s.tmp", path);
  const int fd = open(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const bool ok = write_all(fd, text, used);
  close(fd);
  if (ok) rename(tmp, path);
}

bool parse_options(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (std::strcmp(a, "-h") == 0 || std::strcmp(a, "--help") == 0) {
      std::printf(kUsage, zl::model_names());
      std::exit(0);
    } else if (std::strcmp(a, "--log") == 0) {
      if (!(o.log = value())) return false;
    } else if (std::strcmp(a, "--stats") == 0) {
      if (!(o.stats = value())) return false;
    } else if (std::strcmp(a, "--ready") == 0) {
      if (!(o.ready = value())) return false;
    } else if (std::strcmp(a, "--drop-report") == 0) {
      const char* v = value();
      if (!v || !parse_drop(v, o.drop)) return false;
    } else if (std::strcmp(a, "--serial") == 0) {
      if (!(o.serial = value())) return false;
    } else if (std::strcmp(a, "--control") == 0) {
      if (!(o.control = value())) return false;
    } else if (std::strcmp(a, "--answers") == 0) {
      o.answers = true;
    } else if (std::strcmp(a, "--unplug-after-reports") == 0) {
      const char* v = value();
      char* end = nullptr;
      if (!v) return false;
      o.unplug_after_reports = std::strtol(v, &end, 10);
      if (*v == '\0' || *end != '\0' || o.unplug_after_reports < 0) return false;
    } else if (a[0] == '-' || o.model_or_file != nullptr) {
      return false;
    } else {
      o.model_or_file = a;
    }
  }
  return o.model_or_file != nullptr;
}

// The bridges and pack, and the served devices, for the whole run.
zl::Simulator g_sim;
Device g_devices[zl::kMaxBridges];
int g_fds[zl::kMaxBridges];
uhid_event g_in;
uhid_event g_out[1 + zl::vcp::kQueueDepth];

// The pack's answers as a host reading right after power-up gets them:
// what i2c-tools and the smart-battery driver should see.
void print_answers() {
  zl::GaugeState g;
  zl::gauge_reset(g, &g_sim.active);
  for (int code = 0; code < 256; ++code) {
    uint8_t word[2];
    if (zl::gauge_read(g, static_cast<uint8_t>(code), word, sizeof word))
      std::printf("word %02X %04X\n", code, word[0] | word[1] << 8);
    else
      std::printf("word %02X none\n", code);
  }
  for (int code = 0; code < 256; ++code) {
    if (g_sim.active.plain[code].kind != zl::AnswerKind::kBlock) continue;
    uint8_t block[1 + zl::kMaxBlockBytes];
    if (!zl::gauge_read(g, static_cast<uint8_t>(code), block, sizeof block)) continue;
    std::printf("block %02X", code);
    for (int i = 0; i <= block[0]; ++i) std::printf(" %02X", block[i]);
    std::printf("\n");
  }
}

void destroy(int i) {
  if (g_fds[i] < 0) return;
  uhid_event ev{};
  ev.type = UHID_DESTROY;
  write_all(g_fds[i], &ev, sizeof ev);
  close(g_fds[i]);
  g_fds[i] = -1;
}

void destroy_all(int count) {
  for (int i = 0; i < count; ++i) destroy(i);
}

bool open_log(const char* path) {
  if (g_log_fd >= 0) close(g_log_fd);
  g_log_fd = -1;
  if (path == nullptr) return true;
  g_log_fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (g_log_fd < 0) {
    std::fprintf(stderr, "zellora-uhid: %s: %s\n", path, std::strerror(errno));
    return false;
  }
  return true;
}

void make_ready(const char* path) {
  if (path == nullptr) return;
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd >= 0) close(fd);
}

// Faults at the bridge calls happen above the HID reports this device
// serves: said at once rather than dropped without a word.
void tell_faults(const char* model_or_file) {
  const int faults = g_sim.active.fault_count;
  if (faults > 0) {
    std::fprintf(stderr,
                 "zellora-uhid: %s: %d fail line%s not applied: faults at the bridge calls are injected only by "
                 "the simulator in zellora (ZELLORA_SIM)\n",
                 model_or_file, faults, faults == 1 ? " is" : "s are");
  }
}

// The control file's text, which the options read from it point into.
char g_control_text[4096];

// --control on SIGHUP: the next pack and its options, served from power-up
// on the first devices (their count may only shrink). False, with the
// reason on standard error, when the file cannot be used: the caller ends.
bool switch_pack(const char* control, Options& o, int& count) {
  const int fd = open(control, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::fprintf(stderr, "zellora-uhid: %s: %s\n", control, std::strerror(errno));
    return false;
  }
  const ssize_t n = read(fd, g_control_text, sizeof g_control_text - 1);
  close(fd);
  if (n < 0 || n == static_cast<ssize_t>(sizeof g_control_text - 1)) {
    std::fprintf(stderr, "zellora-uhid: %s: cannot read it whole\n", control);
    return false;
  }
  g_control_text[n] = '\0';
  char* words[64] = {const_cast<char*>("control")};
  int argc = 1;
  for (char* w = std::strtok(g_control_text, " \t\r\n"); w != nullptr; w = std::strtok(nullptr, " \t\r\n")) {
    if (argc == 64) {
      std::fprintf(stderr, "zellora-uhid: %s: more than 63 words\n", control);
      return false;
    }
    words[argc++] = w;
  }
  Options next;
  if (!parse_options(argc, words, next) || next.serial || next.answers || next.control ||
      next.ready || next.stats) {
    std::fprintf(stderr,
                 "zellora-uhid: %s: not options and a pack, or an option that cannot change (only --log, "
                 "--drop-report and --unplug-after-reports can)\n",
                 control);
    return false;
  }
  char err[512] = {};
  if (!zl::sim_prepare(g_sim, next.model_or_file, err, sizeof err)) {
    std::fprintf(stderr, "zellora-uhid: %s\n", err);
    return false;
  }
  tell_faults(next.model_or_file);
  const zl::HidTransport& t = g_sim.transport;
  zl::HidDeviceInfo infos[zl::kMaxBridges];
  const int bridges = t.enumerate(t.self, 0, 0, infos, zl::kMaxBridges);
  if (bridges <= 0 || bridges > count) {
    std::fprintf(stderr, "zellora-uhid: %s: %d bridges, and %d devices to serve them\n", next.model_or_file,
                 bridges, count);
    return false;
  }
  if (!open_log(next.log)) return false;
  for (int i = 0; i < bridges; ++i) g_devices[i] = Device{&g_sim.bridges, &t, t.open(t.self, infos[i].path), i, {}, false};
  for (int i = bridges; i < count; ++i) destroy(i);
  count = bridges;
  o.drop = next.drop;
  o.unplug_after_reports = next.unplug_after_reports;
  o.model_or_file = next.model_or_file;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse_options(argc, argv, o)) {
    std::fprintf(stderr, kUsage, zl::model_names());
    return 2;
  }
  char err[512] = {};
  if (!zl::sim_prepare(g_sim, o.model_or_file, err, sizeof err)) {
    std::fprintf(stderr, "zellora-uhid: %s\n", err);
    return 2;
  }
  tell_faults(o.model_or_file);
  if (o.answers) {
    print_answers();
    return 0;
  }
  // A bridge on USB takes no CPU from the program that talks to it: the
  // device side runs as a batch task, so its wake-ups do not pre-empt that
  // program after each report (best effort; the devices work either way).
  const sched_param batch{};
  sched_setscheduler(0, SCHED_BATCH, &batch);
  const zl::HidTransport& t = g_sim.transport;
  zl::HidDeviceInfo infos[zl::kMaxBridges];
  int count = t.enumerate(t.self, 0, 0, infos, zl::kMaxBridges);
  if (count <= 0) {
    std::fprintf(stderr, "zellora-uhid: %s: the scenario has no bridge\n", o.model_or_file);
    return 2;
  }
  if (!open_log(o.log)) return 2;
  zl::uhid::set_report_hook(log_report);

  // SIGINT and SIGTERM end the run, SIGUSR1 writes the counts, SIGHUP
  // switches the pack (--control); all arrive through the poll loop.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGUSR1);
  if (o.control != nullptr) sigaddset(&signals, SIGHUP);
  sigprocmask(SIG_BLOCK, &signals, nullptr);
  const int sfd = signalfd(-1, &signals, SFD_CLOEXEC);
  if (sfd < 0) {  // blocked and unread, SIGINT and SIGTERM could not end the run
    std::fprintf(stderr, "zellora-uhid: signalfd: %s\n", std::strerror(errno));
    return 1;
  }

  for (int i = 0; i < count; ++i) g_fds[i] = -1;
  for (int i = 0; i < count; ++i) {
    g_devices[i] = Device{&g_sim.bridges, &t, t.open(t.self, infos[i].path), i, {}, false};
    g_fds[i] = open("/dev/uhid", O_RDWR | O_CLOEXEC);
    if (g_fds[i] < 0) {
      std::fprintf(stderr, "zellora-uhid: /dev/uhid: %s (load the uhid module; root or access to the node)\n",
                   std::strerror(errno));
      destroy_all(count);
      return 1;
    }
    if (o.serial != nullptr) {
      if (count == 1) {
        std::snprintf(infos[i].serial, sizeof infos[i].serial, "%s", o.serial);
      } else {
        std::snprintf(infos[i].serial, sizeof infos[i].serial, "%s-%d", o.serial, i + 1);
      }
    }
    uhid_event ev;
    zl::uhid::fill_create(ev, i, infos[i]);
    if (!write_all(g_fds[i], &ev, sizeof ev)) {
      std::fprintf(stderr, "zellora-uhid: creating the device: %s\n", std::strerror(errno));
      destroy_all(count);
      return 1;
    }
  }
  make_ready(o.ready);

  pollfd fds[zl::kMaxBridges + 1];
  bool running = true;
  while (running) {
    for (int i = 0; i < count; ++i) fds[i] = {g_fds[i], POLLIN, 0};
    fds[count] = {sfd, POLLIN, 0};
    if (poll(fds, static_cast<nfds_t>(count + 1), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[count].revents & POLLIN) {
      signalfd_siginfo si;
      if (read(sfd, &si, sizeof si) == static_cast<ssize_t>(sizeof si)) {
        if (si.ssi_signo == SIGUSR1) {
          write_stats(o.stats, g_devices, count);
        } else if (si.ssi_signo == SIGHUP) {
          if (!switch_pack(o.control, o, count)) {
            destroy_all(count);
            return 2;
          }
          make_ready(o.ready);
          continue;  // the poll set changed
        } else {
          running = false;
        }
      }
    }
    for (int i = 0; i < count && running; ++i) {
      if (fds[i].revents & (POLLERR | POLLHUP)) running = false;
      if (!(fds[i].revents & POLLIN)) continue;
      const ssize_t n = read(g_fds[i], &g_in, sizeof g_in);
      if (n <= 0) {
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        running = false;
        break;
      }
      if (drops(o.drop, g_in)) {
        if (g_log_fd >= 0) {
          char line[64];
          const int w = std::snprintf(line, sizeof line, "dev%d  dropped %s %02X\n", i,
                                      o.drop.type == UHID_OUTPUT ? "out" : "get", o.drop.id);
          if (w > 0) write_all(g_log_fd, line, static_cast<size_t>(w));
        }
        continue;
      }
      const int replies = zl::uhid::serve(g_devices[i], g_in, g_out, static_cast<int>(sizeof g_out / sizeof g_out[0]));
      for (int r = 0; r < replies; ++r) write_all(g_fds[i], &g_out[r], sizeof g_out[r]);
      if (g_devices[i].gone) running = false;
      if (o.unplug_after_reports >= 0) {
        long handled = 0;
        for (int k = 0; k < count; ++k) handled += g_devices[k].counts.host();
        if (handled >= o.unplug_after_reports) running = false;
      }
    }
  }
  destroy_all(count);
  write_stats(o.stats, g_devices, count);
  return 0;
}

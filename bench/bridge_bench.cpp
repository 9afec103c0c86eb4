// Word reads through Zellora's bridge layer with none of the screens'
// pauses, for a side-by-side with the kernel's hid-cp2112 driver (the
// kernel stage, scripts/kernel-check.sh, runs both on the same uhid
// device and the device counts the reports).
//
//   zellora_bridge_bench [--force-read 0|1] [--first CODE] [--reads N]
//       opens the first CP2112 (part number 0x0C) as discovery does, writes
//       Zellora's SMBus configuration (automatic read response = not Force
//       Read) and reads N words (default 256) at command codes FIRST,
//       FIRST+1, ... (mod 256) with the read transaction of the smbus layer.
//       Prints "reads=N failed=N total_us=N per_read_us=N.N vcsw=N ivcsw=N
//       empty_read_us=N.N": the context switches of the reads (voluntary:
//       waits for a report; involuntary: taken off the CPU), and the time
//       of one input-report read on the bridge's node that finds none,
//       the cost of one system call there.
//   zellora_bridge_bench --time COMMAND [ARGS...]
//       runs the command and prints "elapsed_us=N vcsw=N ivcsw=N" (its
//       context switches) after its output; exits with its exit status.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "adapter/adapter.h"
#include "bridge/devices.h"
#include "bridge/hid_smbus.h"
#include "hid/hid_transport.h"
#include "platform/console.h"
#include "smbus/bus.h"

namespace {

uint64_t now_us() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

// User and system time of a process.
long long cpu_us(const rusage& u) {
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000000LL + u.ru_utime.tv_usec + u.ru_stime.tv_usec;
}

int time_command(char** argv) {
  std::fflush(stdout);
  const uint64_t start = now_us();
  const pid_t pid = fork();
  if (pid < 0) return 127;
  if (pid == 0) {
    execvp(argv[0], argv);
    std::perror(argv[0]);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) return 127;
  }
  const uint64_t elapsed = now_us() - start;
  std::printf("elapsed_us=%llu vcsw=%ld ivcsw=%ld cpu_us=%lld\n", static_cast<unsigned long long>(elapsed),
              usage.ru_nvcsw, usage.ru_nivcsw, cpu_us(usage));
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// The CP2112 opened and configured as discovery does, then Force Read
// applied as the main menu does; the screens' lines kept off the output.
bool open_bridge(zl::Adapter& adapter, zl::Bus& bus, unsigned force_read) {
  zl::console_set_quiet(true);
  const bool opened = zl::adapter_open_once(adapter, bus);
  if (opened) {
    bus.force_read = force_read;
    zl::apply_force_read(adapter, bus);
  }
  zl::console_set_quiet(false);
  return opened;
}

// The time of one read on the node that finds no report waiting, on a
// handle of its own, opened once the bench's is closed.
double empty_read_us(const char* path) {
  const zl::HidTransport* t = zl::hid_transport();
  void* dev = t->open(t->self, path);
  if (dev == nullptr) return -1;
  constexpr int kReads = 256;
  uint8_t report[64];
  while (t->read(dev, report, sizeof report, 0) > 0) {
  }
  const uint64_t start = now_us();
  for (int i = 0; i < kReads; ++i) t->read(dev, report, sizeof report, 0);
  const uint64_t total = now_us() - start;
  t->close(dev);
  return static_cast<double>(total) / kReads;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--time") == 0) return time_command(argv + 2);
  unsigned force_read = 1;
  unsigned first = 0;
  unsigned reads = 256;
  for (int i = 1; i + 1 < argc; i += 2) {
    const unsigned v = static_cast<unsigned>(std::strtoul(argv[i + 1], nullptr, 0));
    if (std::strcmp(argv[i], "--force-read") == 0) force_read = v != 0;
    else if (std::strcmp(argv[i], "--first") == 0) first = v & 0xFF;
    else if (std::strcmp(argv[i], "--reads") == 0) reads = v;
    else {
      std::fprintf(stderr, "usage: zellora_bridge_bench [--force-read 0|1] [--first CODE] [--reads N]\n"
                           "       zellora_bridge_bench --time COMMAND [ARGS...]\n");
      return 2;
    }
  }
  static zl::Adapter adapter;
  static zl::Bus bus;
  if (!open_bridge(adapter, bus, force_read)) {
    std::fprintf(stderr, "zellora_bridge_bench: no CP2112 could be opened\n");
    return 1;
  }
  unsigned failed = 0;
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  const uint64_t start = now_us();
  for (unsigned i = 0; i < reads; ++i) {
    bus.command[0] = static_cast<uint8_t>(first + i);
    if (!zl::read_transaction(bus, 1, 2).ok()) ++failed;
  }
  const uint64_t total = now_us() - start;
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  zl::HidDeviceInfo info{};
  const bool known = zl::hidsmbus_device_info(bus.handle, &info);
  HidSmbus_Close(bus.handle);
  std::printf("reads=%u failed=%u total_us=%llu per_read_us=%.1f vcsw=%ld ivcsw=%ld cpu_us=%lld empty_read_us=%.1f\n",
              reads, failed, static_cast<unsigned long long>(total), reads ? static_cast<double>(total) / reads : 0.0,
              after.ru_nvcsw - before.ru_nvcsw, after.ru_nivcsw - before.ru_nivcsw, cpu_us(after) - cpu_us(before),
              known ? empty_read_us(info.path) : -1.0);
  return failed == 0 ? 0 : 1;
}

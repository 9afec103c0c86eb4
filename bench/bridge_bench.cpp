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
//   zellora_bridge_bench --floor yield|block [--first CODE] [--reads N]
//       the floors of a user-space program: a forced word read's reports
//       (out 0x11, 0x15, 0x12; in 0x16, 0x13) on the node with nothing but
//       the system calls they need, no checks and no trace; "yield" waits as
//       the transport does (7 calls a read), "block" in a blocking read
//       with no time-out (5 calls a read). Prints the same line.
//   zellora_bridge_bench --time COMMAND [ARGS...]
//       runs the command and prints "elapsed_us=N vcsw=N ivcsw=N" (its
//       context switches) after its output; exits with its exit status.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "adapter/adapter.h"
#include "bridge/cp2112_reports.h"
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
long long user_us(const rusage& u) { return u.ru_utime.tv_sec * 1000000LL + u.ru_utime.tv_usec; }
long long system_us(const rusage& u) { return u.ru_stime.tv_sec * 1000000LL + u.ru_stime.tv_usec; }
long long cpu_us(const rusage& u) { return user_us(u) + system_us(u); }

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
  std::printf("elapsed_us=%llu vcsw=%ld ivcsw=%ld cpu_us=%lld user_us=%lld\n", static_cast<unsigned long long>(elapsed),
              usage.ru_nvcsw, usage.ru_nivcsw, cpu_us(usage), user_us(usage));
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

// The floors: a forced word read's reports on the node with nothing but
// the system calls they need. Yield: a report is waited for as the
// transport waits (give way, read; a poll with a time-out only when it is
// not there yet). Block: the node opened blocking, a read that waits as
// long as it takes; no time-out, so no program can use it, but no
// user-space program can do less.
enum class Floor { None, Yield, Block };

// Waits for an input report with this ID; false on an error or time-out.
bool floor_await(int fd, Floor floor, uint8_t id) {
  uint8_t report[64];
  for (;;) {
    ssize_t n = 0;
    if (floor == Floor::Block) {
      n = read(fd, report, sizeof report);
    } else {
      sched_yield();
      n = read(fd, report, sizeof report);
      if (n < 0 && errno == EAGAIN) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 1000) <= 0) return false;
        n = read(fd, report, sizeof report);
      }
    }
    if (n <= 0) return false;
    if (report[0] == id) return true;
  }
}

unsigned floor_reads(const char* path, Floor floor, uint8_t address, unsigned first, unsigned reads) {
  const int fd = open(path, floor == Floor::Block ? O_RDWR | O_CLOEXEC : O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return reads;
  namespace r = zl::cp2112;
  unsigned failed = 0;
  for (unsigned i = 0; i < reads; ++i) {
    const uint8_t command = static_cast<uint8_t>(first + i);
    uint8_t request[r::kAddressReadHeaderSize + 1];
    const size_t request_len = r::build_address_read_request(request, sizeof request, address, 2, &command, 1);
    uint8_t status[r::kStatusRequestSize];
    const size_t status_len = r::build_status_request(status, sizeof status);
    uint8_t force[r::kForceSendSize];
    const size_t force_len = r::build_force_send(force, sizeof force, 2);
    const bool ok = write(fd, request, request_len) == static_cast<ssize_t>(request_len) &&
                    write(fd, status, status_len) == static_cast<ssize_t>(status_len) &&
                    floor_await(fd, floor, r::kStatusResponseId) &&
                    write(fd, force, force_len) == static_cast<ssize_t>(force_len) &&
                    floor_await(fd, floor, r::kReadResponseId);
    if (!ok) ++failed;
  }
  close(fd);
  return failed;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--time") == 0) return time_command(argv + 2);
  unsigned force_read = 1;
  Floor floor = Floor::None;
  unsigned first = 0;
  unsigned reads = 256;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--floor") == 0) {
      floor = std::strcmp(argv[i + 1], "block") == 0 ? Floor::Block : Floor::Yield;
      continue;
    }
    const unsigned v = static_cast<unsigned>(std::strtoul(argv[i + 1], nullptr, 0));
    if (std::strcmp(argv[i], "--force-read") == 0) force_read = v != 0;
    else if (std::strcmp(argv[i], "--first") == 0) first = v & 0xFF;
    else if (std::strcmp(argv[i], "--reads") == 0) reads = v;
    else {
      std::fprintf(stderr, "usage: zellora_bridge_bench [--force-read 0|1 | --floor yield|block] [--first CODE] [--reads N]\n"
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
  zl::HidDeviceInfo info{};
  const bool known = zl::hidsmbus_device_info(bus.handle, &info);
  // The floor runs on the node alone: the bridge's handle is closed first,
  // so that no second reader takes copies of the reports.
  if (floor != Floor::None) HidSmbus_Close(bus.handle);
  unsigned failed = 0;
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  const uint64_t start = now_us();
  if (floor != Floor::None) {
    failed = known ? floor_reads(info.path, floor, bus.address, first, reads) : reads;
  } else {
    for (unsigned i = 0; i < reads; ++i) {
      bus.command[0] = static_cast<uint8_t>(first + i);
      if (!zl::read_transaction(bus, 1, 2).ok()) ++failed;
    }
  }
  const uint64_t total = now_us() - start;
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  if (floor == Floor::None) HidSmbus_Close(bus.handle);
  std::printf("reads=%u failed=%u total_us=%llu per_read_us=%.1f vcsw=%ld ivcsw=%ld cpu_us=%lld user_us=%lld empty_read_us=%.1f\n",
              reads, failed, static_cast<unsigned long long>(total), reads ? static_cast<double>(total) / reads : 0.0,
              after.ru_nvcsw - before.ru_nvcsw, after.ru_nivcsw - before.ru_nivcsw, cpu_us(after) - cpu_us(before), user_us(after) - user_us(before),
              known ? empty_read_us(info.path) : -1.0);
  return failed == 0 ? 0 : 1;
}

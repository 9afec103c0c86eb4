// Figures of the program's own cost next to the pacing the screens require:
// wall time against virtual pacing per screen, real-time drift, HID reports
// per access, peak memory of a session and CPU used while waiting.
// Run with bench/run.sh.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/menu.h"
#include "platform/clock.h"
#include "bridge/devices.h"
#include "hid/hid_transport.h"
#include "tests/support/inproc.h"

// Both child launchers walk this list to build the environment of the program they measure.
extern char** environ;

namespace {

// Set once by main before any child starts; run and watch_cost use it both as the path to spawn
// and as the child's argv[0].
const char* g_binary = nullptr;

// A child that could not be started leaves the defaults, and exit_code also stays -1 when the
// child was ended by a signal.
struct Run {
  double wall_ms = 0;
  double cpu_ms = 0;
  long max_rss_kb = 0;
  double pacing_ms = 0;    // Sleep and Beep lines of the trace
  double final_stamp = 0;  // last trace stamp (clock in use)
  int exit_code = -1;
};

// Runs the program once as a child, with keys as its standard input, then joins what the kernel
// accounted for it with what its trace says. sim goes into ZELLORA_SIM unchanged, so it may be a
// gauge name or the path of a scenario file, as main's last call does.
Run run(const char* sim, const char* keys, bool realtime) {
  Run r;
  // mkstemp writes the final name over the X's, so these have to be writable arrays and not
  // pointers to literals.
  char trace_path[] = "/tmp/zellora-bench-trace-XXXXXX";
  char keys_path[] = "/tmp/zellora-bench-keys-XXXXXX";
  int tfd = mkstemp(trace_path);
  int kfd = mkstemp(keys_path);
  if (tfd < 0 || kfd < 0) return r;
  close(tfd);
  if (write(kfd, keys, std::strlen(keys)) < 0) return r;
  close(kfd);

  std::vector<std::string> env;
  // Settings of this program in the caller's shell are dropped, so that only those added below can
  // shape the figures.
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "ZELLORA_", 8) != 0) env.emplace_back(*e);
  env.push_back(std::string("ZELLORA_SIM=") + sim);
  env.push_back(std::string("ZELLORA_TRACE=") + trace_path);
  if (realtime) env.push_back("ZELLORA_SIM_REALTIME=1");
  // The pointers lead into the strings of env, so env has to be complete here: a later push_back
  // could move the strings and leave the pointers dangling.
  std::vector<char*> envp;
  for (auto& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Input comes from a file, so a child that reads past the last key meets end of file and does
  // not wait for a terminal.
  posix_spawn_file_actions_addopen(&fa, 0, keys_path, O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  char* argv[] = {const_cast<char*>(g_binary), nullptr};
  // The time covers process start and exit as well as the screens.
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, g_binary, &fa, nullptr, argv, envp.data()) != 0) return r;
  posix_spawn_file_actions_destroy(&fa);
  int status = 0;
  rusage ru{};
  // wait4 gives the usage of this one child; RUSAGE_CHILDREN would add up the CPU time of earlier
  // runs and keep the largest peak among them.
  wait4(pid, &status, 0, &ru);
  auto t1 = std::chrono::steady_clock::now();
  r.wall_ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
  // Seconds and microseconds are both brought to milliseconds: 1 s and 250000 us give 1250.
  r.cpu_ms = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e3 +
             static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e3;
  r.max_rss_kb = ru.ru_maxrss;
  if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);

  std::ifstream in(trace_path);
  std::string line;
  while (std::getline(in, line)) {
    unsigned long stamp = 0;
    char event[64] = {};
    unsigned a = 0, b = 0;
    // Stamp and event name are enough for a line to count; numbers that are absent leave a and b
    // at 0. The width 63 keeps room for the terminating zero in event.
    if (std::sscanf(line.c_str(), "[%lu] %63s %u %u", &stamp, event, &a, &b) < 2) continue;
    r.final_stamp = static_cast<double>(stamp);
    // A Sleep line has its duration as the first number, a Beep line as the second: "[120] Beep
    // 800 200" adds 200.
    if (std::strcmp(event, "Sleep") == 0) r.pacing_ms += a;
    if (std::strcmp(event, "Beep") == 0) r.pacing_ms += b;
  }
  unlink(trace_path);
  unlink(keys_path);
  return r;
}

struct Screen {
  const char* name;
  const char* sim;
  // 0 stands for no key: measure_in_process then calls menu_pass instead of dispatch.
  int key;             // main menu key
  const char* input;   // what the screen reads (a sweep's start code)
};

constexpr Screen kScreens[] = {
    {"menu pass", "bq40z50", 0, "q\n"},
    {"bq20zXX report (1)", "bq20z", '1', ""},
    {"bq30z55 report (2)", "bq30z55", '2', ""},
    {"bq40z50 report (3)", "bq40z50", '3', ""},
    {"bq9000 report (4)", "bq9000", '4', ""},
    {"word sweep from 00 (Z)", "bq9000", 'z', "00\n"},
    {"write-read-word sweep (Y)", "bq9000", 'y', "00\n"},
    {"block sweep from 00 (X)", "bq9000", 'x', "00\n"},
    {"block-23 sweep (B)", "bq9000", 'b', "00\n"},
};

// One screen in-process on the virtual clock: the program's own work
// (wall time, best of n) against the virtual time the screen takes
// (its pauses, beeps and the bridge's time-outs).
struct InProc {
  double own_ms = 0;
  double virtual_ms = 0;
};

// Keeps the shortest own time of n passes, since other load on the machine can only lengthen a
// pass, and the virtual time of the last one. A failed start ends the loop with what was gathered
// so far, zeros if it was the first pass.
InProc measure_in_process(const Screen& s, int n) {
  InProc best{};
  static zl::Session session;
  for (int i = 0; i < n; ++i) {
    if (!zl::test::inproc_start(session, s.sim)) return best;
    zl::test::inproc_input(s.input);
    // Both clocks are read after the simulator is up and the input is queued, so the set-up is in
    // neither figure.
    uint64_t v0 = zl::clock_now_ms();
    auto t0 = std::chrono::steady_clock::now();
    if (s.key == 0)
      zl::menu_pass(session);
    else
      zl::dispatch(session, s.key);
    auto t1 = std::chrono::steady_clock::now();
    double own = std::chrono::duration<double, std::milli>(t1 - t0).count();
    // The first pass has to be taken as it is: best starts at 0, and no measured time would be
    // below that.
    if (i == 0 || own < best.own_ms) best.own_ms = own;
    best.virtual_ms = static_cast<double>(zl::clock_now_ms() - v0);
    zl::test::inproc_stop();
  }
  return best;
}

// ---- HID reports per access (in-process, counting transport) ----------

zl::HidTransport counted;
// The transport that does the real work; count_reports sets it before the wrappers below can be
// called.
const zl::HidTransport* inner = nullptr;
long reports_out = 0, reports_in = 0, features = 0;

// Counted before the call, so a write that fails is in the figure too. c_read counts only reads
// that brought bytes, which leaves out time-outs and errors.
int c_write(void* d, const uint8_t* b, size_t n) { ++reports_out; return inner->write(d, b, n); }
int c_read(void* d, uint8_t* b, size_t n, int t) {
  int r = inner->read(d, b, n, t);
  if (r > 0) ++reports_in;
  return r;
}
// Feature reports share one counter for both directions.
int c_get(void* d, uint8_t* b, size_t n) { ++features; return inner->get_feature(d, b, n); }
int c_send(void* d, const uint8_t* b, size_t n) { ++features; return inner->send_feature(d, b, n); }

// Opens the simulated bridge a second time through the counting transport, applies the given Force
// Read setting, then prints the reports that each access costs.
void count_reports(uint32_t force_read) {
  static zl::Session session;
  if (!zl::test::inproc_start(session, "bq40z50")) {
    std::printf("  (simulator did not start)\n");
    return;
  }
  // The bridge layer keeps the transport it opened with: reopen through
  // the counting one.
  zl::hidsmbus_close_all();
  session = zl::Session{};
  // Fetched before the counting transport is installed; taken afterwards, inner would be that
  // transport and the wrappers would call themselves without end.
  inner = zl::hid_transport();
  // Starting from a copy keeps self and the members that are not counted as they were; only four
  // calls are replaced.
  counted = *inner;
  counted.write = c_write;
  counted.read = c_read;
  counted.get_feature = c_get;
  counted.send_feature = c_send;
  zl::hid_set_transport(&counted);
  zl::adapter_discovery(session.adapter, session.bus);
  session.bus.force_read = force_read;
  zl::apply_force_read(session.adapter, session.bus);
  uint8_t dest[256];
  struct Access {
    const char* name;
    // Lambdas without captures convert to this plain pointer, so word and block accesses share one
    // signature; the word accesses ignore the buffer.
    int (*fn)(zl::Bus&, uint8_t*);
  } const kAccesses[] = {
      {"read word 0x09", [](zl::Bus& b, uint8_t*) { return zl::read_word(b, 0x09); }},
      {"read block 0x21 (name)", [](zl::Bus& b, uint8_t* d) { return zl::read_block(b, 0x21, d); }},
      {"write word 0x00", [](zl::Bus& b, uint8_t*) { return zl::write_word(b, 0x00, 0x0054); }},
  };
  for (const Access& a : kAccesses) {
    // Discovery and the Force Read set-up already went through the counters, so they are cleared
    // before each access.
    reports_out = reports_in = features = 0;
    int v = a.fn(session.bus, dest);
    std::printf("  Force Read %u  %-24s result %-6d HID reports: %ld out, %ld in, %ld feature\n", force_read, a.name,
                v, reports_out, reports_in, features);
  }
  // The uncounted transport goes back in, so that the counting one is not left installed for a
  // later call to take as its inner.
  zl::hid_set_transport(inner);
  zl::test::inproc_stop();
}

}  // namespace

// A watch of the simulated learning cycle on the virtual clock, a sample a
// second, with a CSV log and its chart: peak RSS and the chart's size.
struct WatchCost {
  long max_rss_kb = 0;
  long chart_bytes = 0;
  double wall_s = 0;
};

// length is handed to --for as text. A folder that cannot be made gives zeros, and so does a
// missing chart for its size.
WatchCost watch_cost(const char* length) {
  WatchCost w;
  char folder[] = "/tmp/zellora-bench-watch-XXXXXX";
  if (!mkdtemp(folder)) return w;
  const std::string csv = std::string(folder) + "/cycle.csv", svg = std::string(folder) + "/cycle.svg";
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "ZELLORA_", 8) != 0) env.emplace_back(*e);
  // With the inherited settings stripped and only this one added, a real-time setting in the shell
  // cannot turn hours of watch into hours of waiting.
  env.emplace_back("ZELLORA_SIM=bq40z50-cycle");
  std::vector<char*> envp;
  for (auto& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  // args owns the text that argv points to, so it is filled completely before the pointers are
  // taken and lives until the child has been spawned.
  std::vector<std::string> args = {g_binary, "--watch", "1", "--for", length, "--csv", csv, "--chart", svg};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  const auto t0 = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, g_binary, &fa, nullptr, argv.data(), envp.data()) == 0) {
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    w.max_rss_kb = ru.ru_maxrss;
  }
  posix_spawn_file_actions_destroy(&fa);
  w.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // Opened at its end, the stream's position is the file's size.
  std::ifstream chart(svg, std::ios::binary | std::ios::ate);
  if (chart) w.chart_bytes = static_cast<long>(chart.tellg());
  // rmdir removes only an empty folder, so the files have to go first.
  unlink(csv.c_str());
  unlink(svg.c_str());
  rmdir(folder);
  return w;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s path/to/zellora\n", argv[0]);
    return 2;
  }
  g_binary = argv[1];

  std::printf("Screens in-process on the simulator, virtual clock (own work: best of 5)\n");
  std::printf("  %-28s %10s %12s %11s\n", "screen", "own ms", "virtual ms", "own/virtual");
  for (const Screen& s : kScreens) {
    InProc r = measure_in_process(s, 5);
    // A screen that took no virtual time, as after a failed start, shows 0 instead of dividing by
    // zero. Own work of 2 ms in 4000 virtual ms shows as 0.050 %.
    double pct = r.virtual_ms > 0 ? 100.0 * r.own_ms / r.virtual_ms : 0;
    std::printf("  %-28s %10.3f %12.0f %10.3f %%\n", s.name, r.own_ms, r.virtual_ms, pct);
  }

  std::printf("\nReal-time simulator (ZELLORA_SIM_REALTIME=1): whole program run against the\n"
              "same run on the virtual clock (last trace stamp: pauses, beeps, time-outs)\n");
  struct Whole {
    const char* name;
    const char* sim;
    const char* keys;
  };
  const Whole kRealtime[] = {{"bq40z50 report (3)", "bq40z50", "3\n0\n"},
                             {"word sweep from 00 (Z)", "bq40z50", "z\n00\n0\n"}};
  for (const Whole& w : kRealtime) {
    // The same keys run twice: the virtual run supplies the expected length, the real-time run the
    // wall time. 2020 ms against a last stamp of 2000 gives a ratio of 1.0100.
    Run v = run(w.sim, w.keys, false);
    Run r = run(w.sim, w.keys, true);
    std::printf("  %-26s wall %8.1f ms  virtual %8.0f ms  ratio %.4f\n", w.name, r.wall_ms, v.final_stamp,
                v.final_stamp > 0 ? r.wall_ms / v.final_stamp : 0);
  }

  std::printf("\nReal pauses in-process: each of 1, 2, 5 and 20 ms, 200 times\n");
  {
    // The pauses below have to pass in real time, so the virtual clock is switched off in this
    // process first; child runs choose theirs through the environment.
    zl::clock_use_virtual(false);
    for (unsigned ms : {1u, 2u, 5u, 20u}) {
      const auto t0 = std::chrono::steady_clock::now();
      for (int i = 0; i < 200; ++i) zl::clock_wait_ms(ms);
      const double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      std::printf("  %2u ms: wall %8.1f ms for %6u ms asked, ratio %.4f\n", ms, wall, 200 * ms, wall / (200.0 * ms));
    }
    std::printf("  largest overrun of a pause %.1f us; no pause ended early (the clock waits out its end)\n",
                static_cast<double>(zl::clock_longest_overrun_ns()) / 1000.0);
  }

  std::printf("\nBridge traffic per access (HID reports through the transport)\n");
  count_reports(1);
  count_reports(0);

  std::printf("\nMemory: a whole session (menu, four reports, four sweeps)\n");
  {
    // The exit code is printed beside the peak because a run that broke off early would show a
    // figure for less than the whole session.
    Run r = run("bq40z50", "1\n2\n3\n4\nz\n00\ny\n00\nx\n00\nb\n00\n0\n", false);
    std::printf("  peak resident size %ld kB (exit code %d)\n", r.max_rss_kb, r.exit_code);
  }

  std::printf("\nCPU while the presence check waits (real time, 5 unanswered attempts)\n");
  {
    char scn[] = "/tmp/zellora-bench-scn-XXXXXX";
    int fd = mkstemp(scn);
    const char text[] = "gauge bq40z50\nabsent-for 5\n";
    // The terminating zero of the text is not written to the scenario file.
    if (fd >= 0 && write(fd, text, sizeof text - 1) > 0) {
      close(fd);
      // Real time is essential here: on the virtual clock the wait would take hardly any wall time
      // and the CPU share would mean nothing.
      Run r = run(scn, "0\n", true);
      std::printf("  wall %.0f ms, CPU %.1f ms (%.3f %% of the wait)\n", r.wall_ms, r.cpu_ms,
                  r.wall_ms > 0 ? 100.0 * r.cpu_ms / r.wall_ms : 0);
    }
    unlink(scn);
  }

  std::printf("\nA watch against its length: the simulated learning cycle, a sample a second\n"
              "on the virtual clock, with --csv and --chart (the chart drawn from the log)\n");
  // At a sample a second these are 10800, 86400 and 604800 samples, which shows whether memory and
  // chart size grow with the length of the watch.
  for (const char* length : {"3h", "24h", "168h"}) {
    const WatchCost w = watch_cost(length);
    std::printf("  %-5s peak RSS %6ld KB  chart %7ld bytes  wall %6.1f s\n", length, w.max_rss_kb, w.chart_bytes,
                w.wall_s);
  }
  return 0;
}

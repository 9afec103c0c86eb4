// A service action interrupted at every point of its run: a real signal
// raised in the middle of each bus transaction in turn (the scenario's
// signal-after), a pipe on standard output closed after so many bytes,
// Ctrl-C typed on a terminal. The action finishes the step it is in (a
// key's two words, a data-flash row written and read back, a PF data reset
// with its device reset) and stops before the next; its account names the
// step and the backup of the pack as it was, on the page and in the record.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/child.h"
#include "tests/support/pty.h"
#include "tests/support/run.h"

namespace zl::test {
namespace {

namespace fs = std::filesystem;

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
  std::string trace;
  std::string log;
};

// Runs zellora in `folder` with the simulated pack, a trace and a --log
// record there; standard output is read until `out_limit` bytes have come
// (then its pipe is closed), or whole; no file grows past file_limit.
Outcome run_in(const fs::path& folder, const std::string& pack, std::vector<std::string> args, size_t out_limit = 0,
               uint64_t file_limit = 0) {
  const std::string scenario = (folder / "pack.scn").string();
  const std::string trace = (folder / "trace.txt").string();
  const std::string log = (folder / "record.txt").string();
  std::ofstream(scenario, std::ios::binary) << pack;
  fs::remove(trace);
  fs::remove(log);
  args.push_back("--log=" + log);
  ChildRun run;
  run.args = args;
  run.env = {{"ZELLORA_SIM", scenario}, {"ZELLORA_TRACE", trace}, {"ZELLORA_KEYS", "/nonexistent/zellora/keys"}};
  run.folder = folder.string();
  run.out_limit = out_limit;
  run.file_limit = file_limit;
  const ChildResult c = run_child(run);
  Outcome r;
  r.status = c.status;
  r.out = c.out;
  r.err = c.err;
  r.trace = read_file(trace);
  r.log = read_file(log);
  return r;
}

int exit_code(const Outcome& r) { return WIFEXITED(r.status) ? WEXITSTATUS(r.status) : -1; }

// The data of each write on the bus, in order.
std::vector<std::string> writes(const std::string& trace) {
  std::vector<std::string> out;
  for (const std::string& line : trace_events(trace, "HidSmbus_WriteRequest")) {
    const size_t at = line.find("data=");
    out.push_back(line.substr(at + 5, line.find(" -> ") - at - 5));
  }
  return out;
}

bool is_transaction(const std::string& line) {
  for (const char* call : {"HidSmbus_WriteRequest ", "HidSmbus_AddressReadRequest ", "HidSmbus_ReadRequest "})
    if (line.find(call) != std::string::npos) return true;
  return false;
}

size_t bus_transactions(const std::string& trace) {
  size_t n = 0;
  for (size_t at = 0; at < trace.size();) {
    const size_t end = trace.find('\n', at);
    n += is_transaction(trace.substr(at, end - at));
    at = end == std::string::npos ? trace.size() : end + 1;
  }
  return n;
}

// The bus transaction (from 1) that begins the action's last step: a key's
// first word, a row's write, a PF data reset, a seal or reset command.
size_t last_step_start(const std::string& trace) {
  size_t n = 0;
  size_t start = 0;
  std::string previous;
  for (size_t at = 0; at < trace.size();) {
    const size_t end = trace.find('\n', at);
    const std::string line = trace.substr(at, end - at);
    at = end == std::string::npos ? trace.size() : end + 1;
    if (!is_transaction(line)) continue;
    ++n;
    const size_t data = line.find("data=");
    if (line.find("HidSmbus_WriteRequest ") == std::string::npos || data == std::string::npos) continue;
    const std::string w = line.substr(data + 5, line.find(" -> ") - data - 5);
    const bool action = w == "00 ** **" || w.rfind("44 22 ", 0) == 0 || w == "00 29 00" || w == "00 41 00";
    if (!action) continue;
    const bool continues = (w == "00 ** **" && previous == "00 ** **") || (w == "00 41 00" && previous == "00 29 00");
    if (!continues) start = n;
    previous = w;
  }
  return start;
}

// No step cut in two on the bus: a key's words come in pairs, every
// data-flash row written is selected again to be read back, and a PF data
// reset is followed by its device reset.
void expect_whole_steps(const std::vector<std::string>& w) {
  size_t key_words = 0;
  for (size_t i = 0; i < w.size(); ++i) {
    if (w[i] == "00 ** **") ++key_words;
    if (w[i].rfind("44 22 ", 0) == 0) {
      const std::string select = "44 02 " + w[i].substr(6, 5);
      bool read_back = false;
      for (size_t j = i + 1; j < w.size() && !read_back; ++j) read_back = w[j] == select;
      EXPECT_TRUE(read_back) << "row " << w[i].substr(6, 5) << " written, not read back";
    }
    if (w[i] == "00 29 00") {
      bool reset = false;
      for (size_t j = i + 1; j < w.size() && !reset; ++j) reset = w[j] == "00 41 00";
      EXPECT_TRUE(reset) << "a PF data reset without its device reset";
    }
  }
  EXPECT_EQ(key_words % 2, 0u) << "half a key sent";
}

// What follows `label` on its line of the output ("" when not there).
std::string after(const std::string& text, const std::string& label) {
  const size_t at = text.find(label);
  if (at == std::string::npos) return "";
  const size_t from = at + label.size();
  return text.substr(from, text.find('\n', from) - from);
}

// The account of a stop: on the page and in the record, with the cause,
// and with the backup of the pack as it was when one had been written.
void expect_account(const Outcome& r, const char* cause, const std::string& page) {
  const bool stopped = page.find(" Stopped at a safe point, before \"") != std::string::npos;
  const bool after_last = page.find(" After the last write: ") != std::string::npos ||
                          page.find(" While it only read: ") != std::string::npos;
  EXPECT_TRUE(stopped || after_last) << page;
  EXPECT_NE(page.find(cause), std::string::npos) << page;
  const std::string account = stopped ? after(page, " Stopped at a safe point, before \"")
                              : page.find(" After the last write: ") != std::string::npos
                                  ? after(page, " After the last write: ")
                                  : after(page, " While it only read: ");
  EXPECT_NE(r.log.find(account), std::string::npos) << "not in the record: " << account << "\n" << r.log;
  std::string kept = after(page, " Backup of the pack as it was: ");
  if (kept.empty()) kept = after(page, " Backup written: ").substr(0, after(page, " Backup written: ").find(" ("));
  if (!kept.empty()) {
    EXPECT_EQ(after(page, " The backup of the pack as it was: "), kept) << page;
    EXPECT_NE(r.log.find(" The backup of the pack as it was: " + kept), std::string::npos) << r.log;
  }
}

struct Job {
  const char* name;
  std::string pack;
  std::vector<std::string> args;
  size_t every;  // the points tried: every transaction of the last 80, and every n-th before
};

constexpr char kUnsealed[] = "gauge bq40z50\nseal unsealed\n";

// A backup of the simulated bq40z50 with three rows changed, to restore.
std::string changed_backup(const fs::path& folder) {
  const fs::path source = folder / "source";
  fs::create_directories(source);
  const Outcome made = run_in(source, std::string(kUnsealed) + "df 0x4020 01 02 03\ndf 0x4C80 04\ndf 0x5900 05\n",
                          {"--backup", "changed.txt"});
  EXPECT_EQ(exit_code(made), 0) << made.out << made.err;
  return (source / "changed.txt").string();
}

TEST(ServiceInterrupt, ASignalAtEveryPointStopsBetweenSteps) {
  const fs::path folder = fs::path(write_scenario("") + ".d");
  fs::create_directories(folder);
  const std::string backup = changed_backup(folder);
  const Job jobs[] = {
      {"unseal, bq40z50", "gauge bq40z50\nseal sealed\n", {"--unseal", "--yes"}, 1},
      {"clear PF, bq20z", "gauge bq20z\nseal unsealed\nsub 0x00 0x0053 word 0x0040\n", {"--clear-pf", "--yes"}, 1},
      {"PF data reset, bq40z50", std::string(kUnsealed) + "sub 0x44 0x0053 00 00 02 00\n", {"--pf-data-reset", "--yes"}, 41},
      {"restore, bq40z50", kUnsealed, {"--restore", backup, "--yes"}, 37},
  };
  constexpr const char* kSignals[][2] = {
      {"INT", "Ctrl-C (SIGINT) asked to stop"},
      {"TERM", "SIGTERM asked to stop"},
      {"HUP", "SIGHUP: the terminal or the session went away"},
  };
  for (const Job& job : jobs) {
    SCOPED_TRACE(job.name);
    const Outcome whole = run_in(folder, job.pack, job.args);
    ASSERT_EQ(exit_code(whole), 0) << whole.out << whole.err;
    const size_t total = bus_transactions(whole.trace);
    const size_t last_step = last_step_start(whole.trace);
    ASSERT_GT(last_step, 0u);
    size_t tried = 0;
    for (size_t n = 1; n <= total; n += (n + 80 >= total ? 1 : job.every)) {
      const auto& signal = kSignals[tried++ % 3];
      SCOPED_TRACE("signal " + std::string(signal[0]) + " at transaction " + std::to_string(n));
      for (const fs::directory_entry& e : fs::directory_iterator(folder))
        if (e.path().filename().string().rfind("zellora-", 0) == 0) fs::remove(e.path());
      const Outcome r = run_in(folder, job.pack + "signal-after " + std::to_string(n) + " " + signal[0] + "\n", job.args);
      EXPECT_EQ(exit_code(r), 6) << r.out << r.err;
      expect_whole_steps(writes(r.trace));
      expect_account(r, signal[1], r.out);
      // Asked before the last step began: that step was never begun.
      if (n < last_step) {
        EXPECT_NE(r.out.find(" Stopped at a safe point, before \""), std::string::npos) << r.out;
        EXPECT_LT(writes(r.trace).size(), writes(whole.trace).size());
      }
      for (const fs::directory_entry& e : fs::directory_iterator(folder))
        EXPECT_NE(e.path().filename().string().rfind(".zellora-", 0), 0u) << "a temporary file left: " << e.path();
    }
    EXPECT_GT(tried, 10u);
  }
  fs::remove_all(folder);
}

TEST(ServiceInterrupt, AClosedPipeStopsARestoreBetweenRows) {
  const fs::path folder = fs::path(write_scenario("") + ".d");
  const fs::path source = folder / "source";
  fs::create_directories(source);
  // 96 rows to restore: a page longer than the pipe holds.
  std::string changed = kUnsealed;
  for (unsigned row = 0; row < 96; ++row) changed += "df " + std::to_string(0x4000 + 64 * row) + " 01\n";
  const Outcome made = run_in(source, changed, {"--backup", "changed.txt"});
  ASSERT_EQ(exit_code(made), 0) << made.out << made.err;
  const std::string backup = (source / "changed.txt").string();
  const Outcome whole = run_in(folder, kUnsealed, {"--restore", backup, "--yes"});
  ASSERT_EQ(exit_code(whole), 0) << whole.out << whole.err;
  const size_t first_write = whole.out.find(" write block 0x44");
  ASSERT_NE(first_write, std::string::npos);
  ASSERT_GT(whole.out.size(), first_write + 8192);
  for (size_t limit : {size_t{1}, first_write + 40, first_write + 3000, first_write + 5000}) {
    SCOPED_TRACE("output closed after " + std::to_string(limit) + " bytes");
    for (const fs::directory_entry& e : fs::directory_iterator(folder))
      if (e.path().filename().string().rfind("zellora-", 0) == 0) fs::remove(e.path());
    const Outcome r = run_in(folder, kUnsealed, {"--restore", backup, "--yes"}, limit);
    EXPECT_EQ(exit_code(r), 6) << r.err;
    EXPECT_NE(r.err.find("zellora: cannot write to standard output: Broken pipe\n"), std::string::npos) << r.err;
    expect_whole_steps(writes(r.trace));
    EXPECT_LT(writes(r.trace).size(), writes(whole.trace).size());  // stopped before the end
    // The page that could not be written goes on on standard error: the account is there too.
    expect_account(r, "an output could no longer be written", r.log);
    EXPECT_NE(r.err.find(after(r.log, " The gauge is: ")), std::string::npos) << r.err;
  }
  fs::remove_all(folder);
}

// A disk that fills: under the backup taken before an irreversible step,
// nothing is sent and no file is left, cut or whole, under any name; under
// the --log record in the middle of a key action, the action stops at a
// safe point with its account on the page.
TEST(ServiceInterrupt, AFullDiskLosesNothingAndWritesNothingHalf) {
  const fs::path folder = fs::path(write_scenario("") + ".d");
  fs::create_directories(folder);
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--lifetime-reset", "--yes"},
                                               std::vector<std::string>{"--backup=kept.txt"}}) {
    SCOPED_TRACE(args[0]);
    const Outcome r = run_in(folder, kUnsealed, args, 0, 8192);  // a backup is some 26 kB
    EXPECT_EQ(exit_code(r), 2) << r.out << r.err;
    EXPECT_NE(r.out.find("could not be written: File too large"), std::string::npos) << r.out;
    for (const std::string& w : writes(r.trace)) EXPECT_NE(w, "00 28 00") << r.out;
    for (const fs::directory_entry& e : fs::directory_iterator(folder)) {
      const std::string name = e.path().filename().string();
      EXPECT_TRUE(name.rfind("zellora-", 0) != 0 && name.rfind(".zellora-", 0) != 0 && name != "kept.txt") << name;
    }
  }
  // The record fills after its first lines: the key already begun goes out
  // whole and is read back; the page tells the stop, standard error the log.
  const Outcome whole = run_in(folder, "gauge bq40z50\nseal sealed\n", {"--unseal", "--yes"});
  ASSERT_EQ(exit_code(whole), 0) << whole.out << whole.err;
  for (uint64_t limit : {uint64_t{400}, uint64_t{700}, static_cast<uint64_t>(whole.log.size() - 80)}) {
    SCOPED_TRACE("the log stops at " + std::to_string(limit) + " bytes");
    const Outcome r = run_in(folder, "gauge bq40z50\nseal sealed\n", {"--unseal", "--yes"}, 0, limit);
    EXPECT_EQ(exit_code(r), 6) << r.out << r.err;
    EXPECT_NE(r.err.find("/record.txt: File too large\n"), std::string::npos) << r.err;
    EXPECT_LE(r.log.size(), limit);
    expect_whole_steps(writes(r.trace));
    EXPECT_TRUE(r.out.find(" Stopped at a safe point, before \"") != std::string::npos ||
                r.out.find(" After the last write: an output could no longer be written") != std::string::npos)
        << r.out;
  }
  fs::remove_all(folder);
}

// Ctrl-C typed on the terminal: at the question, and twice during the
// 4-s wait before a key (the second is told it is not needed).
TEST(ServiceInterrupt, CtrlCOnATerminal) {
  const std::string trace = write_scenario("") + ".trace";
  {
    PtyRun run;
    ASSERT_TRUE(pty_start(run, write_scenario("gauge bq40z50\nseal unsealed\n"),
                          {{"ZELLORA_KEYS", "/nonexistent/zellora/keys"}, {"ZELLORA_TRACE", trace}}, {"--seal"}));
    ASSERT_TRUE(pty_wait_for(run, "Type y and Enter to go on: ")) << run.out;
    pty_send(run, "\x03");
    const int status = pty_wait_exit(run);
    pty_finish(run);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 6) << run.out;
    EXPECT_NE(run.out.find(" Stopped at the question: Ctrl-C (SIGINT) asked to stop. Nothing was written."),
              std::string::npos)
        << run.out;
    for (const std::string& w : writes(read_file(trace))) EXPECT_NE(w, "00 30 00") << run.out;  // no seal sent
  }
  {
    std::remove(trace.c_str());
    PtyRun run;
    ASSERT_TRUE(pty_start(run, write_scenario("gauge bq40z50\nseal sealed\n"),
                          {{"ZELLORA_KEYS", "/nonexistent/zellora/keys"}, {"ZELLORA_TRACE", trace},
                           {"ZELLORA_SIM_REALTIME", "1"}},
                          {"--unseal", "--yes"}));
    ASSERT_TRUE(pty_wait_for(run, "Waiting 4 s")) << run.out;
    pty_send(run, "\x03");
    usleep(200 * 1000);
    pty_send(run, "\x03");
    const int status = pty_wait_exit(run);
    pty_finish(run);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 6) << run.out;
    EXPECT_NE(run.out.find("stopping after the step under way, at a safe point: no need to ask again"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find(" Stopped at a safe point, before \"sending the key\": Ctrl-C (SIGINT) asked to stop."),
              std::string::npos)
        << run.out;
    for (const std::string& w : writes(read_file(trace))) EXPECT_NE(w, "00 ** **") << run.out;
  }
}

}  // namespace
}  // namespace zl::test

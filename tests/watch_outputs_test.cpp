// A watch's outputs on a Linux system that fails them: a folder that is
// not there and a device that takes no bytes refused before the first
// sample, a log that fills up (RLIMIT_FSIZE, SIGXFSZ ignored: a write then
// fails with EFBIG at the size chosen) shown at once while the watch goes
// on, never a row cut in the middle nor a chart cut or empty under its
// name; and SIGTERM, SIGHUP and SIGINT, really raised in the middle of a
// bus transaction, ending a watch as q does, the summary saying where each
// file went.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "monitor/csv.h"
#include "tests/support/run.h"
#include "tests/support/child.h"

namespace zl::test {
namespace {

namespace fs = std::filesystem;

// Runs the program on the scenario with standard input empty, its output
// and errors read whole; with file_limit, every file it writes stops at
// that many bytes (no trace is kept: it would stop there too).
ChildResult run_limited(const std::vector<std::string>& args, const std::string& scenario, uint64_t file_limit = 0) {
  ChildRun run;
  run.args = args;
  run.env = {{"ZELLORA_SIM", scenario}};
  run.file_limit = file_limit;
  return run_child(run);
}

fs::path fresh_folder(const std::string& name) {
  const fs::path folder = fs::path(::testing::TempDir()) / name;
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

size_t commas(const std::string& line) {
  size_t n = 0;
  bool quoted = false;
  for (char c : line) {
    if (c == '"') quoted = !quoted;
    if (c == ',' && !quoted) ++n;
  }
  return n;
}

// The names in a folder but the ones given.
std::vector<std::string> other_files(const fs::path& folder, const std::vector<std::string>& known) {
  std::vector<std::string> others;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    bool listed = false;
    for (const std::string& k : known) listed = listed || k == name;
    if (!listed) others.push_back(name);
  }
  return others;
}

// A chart whose folder is missing, and a log or a record that takes no
// byte, are refused with exit code 2 before the first sample; nothing is
// left.
TEST(WatchOutputs, AnOutputThatCannotBeWrittenIsRefusedBeforeAnySample) {
  const fs::path folder = fresh_folder("watch_refused");
  const std::string missing = (folder / "no-such-folder" / "cycle.svg").string();
  const std::string chart = (folder / "cycle.svg").string();
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"--watch", "--for", "1m", "--chart", missing},
       "zellora: --chart: cannot write " + missing + ": " + std::strerror(ENOENT) + "\n"},
      {{"--watch", "--for", "1m", "--csv", (folder / "no-such-folder" / "cycle.csv").string()},
       "zellora: --chart: cannot write " + missing + ": " + std::strerror(ENOENT) + "\n"},
      {{"--watch", "--for", "1m", "--csv", "/dev/full", "--chart", chart},
       "zellora: --csv: cannot write /dev/full: " + std::string(std::strerror(ENOSPC)) + "\n"},
      {{"--watch", "--for", "1m", "--log", "/dev/full", "--chart", chart},
       "zellora: --log: cannot write /dev/full: " + std::string(std::strerror(ENOSPC)) + "; the watch does not begin\n"},
  };
  for (const Case& c : cases) {
    const RunResult r = run_command(c.args, "bq40z50-cycle", "");
    EXPECT_EQ(r.exit_code, 2) << c.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out.find("Watch summary"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("voltage="), std::string::npos) << "a sample was taken: " << r.out;
    EXPECT_TRUE(other_files(folder, {}).empty()) << other_files(folder, {}).front();
  }
  // The missing chart folder is found before the bridge is looked for.
  const RunResult r = run_command(cases[0].args, "bq40z50-cycle", "");
  EXPECT_TRUE(trace_events(r.trace, "HidSmbus_AddressReadRequest").empty()) << r.trace;
}

// A log that stops taking bytes after three rows: the failure is told as it
// happens, the watch takes every sample to its end, the log keeps three
// whole rows (the fourth's start cut off again), the end says when the log
// stopped, and the chart, too big for the limit, is not left at all.
TEST(WatchOutputs, ALogThatFillsUpIsToldAtOnceAndTheWatchGoesOn) {
  const fs::path folder = fresh_folder("watch_full");
  const std::string whole = (folder / "whole.csv").string();
  const std::vector<std::string> watch = {"--watch", "2", "--for", "20s"};
  std::vector<std::string> args = watch;
  args.insert(args.end(), {"--csv", whole});
  const ChildResult first = run_limited(args, "bq40z50");
  ASSERT_EQ(first.exit_code, 0) << first.err;
  const std::vector<std::string> rows = lines_of(read_file(whole));
  ASSERT_EQ(rows.size(), 1u + 11u);  // 0 to 20 s every 2 s
  size_t three_rows = 0;
  for (size_t i = 0; i < 4; ++i) three_rows += rows[i].size() + 1;

  const std::string csv = (folder / "full.csv").string();
  const std::string svg = (folder / "full.svg").string();
  args = watch;
  args.insert(args.end(), {"--csv", csv});
  const ChildResult r = run_limited(args, "bq40z50", three_rows + 10);
  EXPECT_EQ(r.exit_code, 2);
  const std::string efbig = std::strerror(EFBIG);
  // Told when it happened: after the lines of the samples at 0, 2 and 4 s,
  // before the line of the sample at 6 s whose row failed.
  const std::vector<std::string> out = lines_of(r.out);
  size_t told = out.size(), samples = 0, samples_before = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    if (out[i].find(" voltage=") != std::string::npos) ++samples;
    if (out[i].find(" CSV log stopped at 0:00:06: " + efbig +
                    "; the watch goes on, trying it again each sample") != std::string::npos) {
      told = i;
      samples_before = samples;
    }
  }
  ASSERT_LT(told, out.size()) << r.out;
  EXPECT_EQ(samples_before, 3u) << "told with the sample at 6 s, at once";
  EXPECT_EQ(samples, 11u) << "the watch went on to its end";
  // Three whole rows, as the whole log's first three (the times aside).
  const std::string kept = read_file(csv);
  EXPECT_EQ(kept.size(), three_rows);
  const std::vector<std::string> kept_rows = lines_of(kept);
  ASSERT_EQ(kept_rows.size(), 4u);
  EXPECT_EQ(kept_rows[0], rows[0]);
  for (const std::string& row : kept_rows) EXPECT_EQ(commas(row), commas(rows[0])) << row;
  EXPECT_EQ(r.err.find("zellora: --csv: the log stopped at 0:00:06 ("), 0u) << r.err;
  EXPECT_NE(r.err.find(") and was not written again: " + efbig + "\n"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find(" Log                 " + csv + ": 3 rows written, 8 lost from 0:00:06 (" + efbig + ")\n"),
            std::string::npos)
      << r.out;
  // The chart could not be written whole: nothing under its name, no
  // temporary file left.
  EXPECT_NE(r.err.find("zellora: --chart: cannot write " + svg + ": "), std::string::npos) << r.err;
  EXPECT_EQ(other_files(folder, {"whole.csv", "whole.svg", "full.csv"}), std::vector<std::string>{});
}

// A failed write leaves no part of its row: the next one that can be
// written starts where the last whole row ended.
TEST(WatchOutputs, ARowAfterAFailedOneStartsOnItsOwnLine) {
  const fs::path folder = fresh_folder("watch_retry");
  const std::string path = (folder / "log.csv").string();
  CsvLog log;
  ASSERT_EQ(csv_open(log, path.c_str(), "a,b"), CsvOpen::Ok);
  ASSERT_TRUE(csv_write(log, "1,2"));
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  void (*xfsz)(int) = signal(SIGXFSZ, SIG_IGN);
  rlimit tight = before;
  tight.rlim_cur = 12;  // "a,b\n1,2\n" and four bytes of the next row
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);
  const std::string long_row(4000, 'x');
  const bool written = csv_write(log, long_row.c_str());
  const int err = errno;
  setrlimit(RLIMIT_FSIZE, &before);
  signal(SIGXFSZ, xfsz);
  EXPECT_FALSE(written);
  EXPECT_EQ(err, EFBIG);
  EXPECT_TRUE(csv_write(log, "3,4"));
  csv_close(log);
  EXPECT_EQ(read_file(path), "a,b\n1,2\n3,4\n");
}

// SIGTERM, SIGHUP and SIGINT in the middle of a three-hour watch end it as
// q does: the summary with the cause and the files, the log's rows whole,
// the chart complete, the record with the summary; exit code 0.
TEST(WatchOutputs, TermHupAndIntEndAWatchWithItsSummaryAndFiles) {
  struct Case {
    const char* signal;
    const char* cause;
  } cases[] = {
      {"TERM", "SIGTERM asked to stop"},
      {"HUP", "SIGHUP: the terminal or the session went away"},
      {"INT", "Ctrl-C (SIGINT) asked to stop"},
  };
  for (const Case& c : cases) {
    const fs::path folder = fresh_folder(std::string("watch_signal_") + c.signal);
    const std::string scenario = (folder / "pack.scn").string();
    std::ofstream(scenario) << "gauge bq40z50-cycle\nsignal-after 400 " << c.signal << "\n";
    const std::string csv = (folder / "cycle.csv").string();
    const std::string svg = (folder / "cycle.svg").string();
    const std::string record = (folder / "record.txt").string();
    const ChildResult r = run_limited({"--watch", "10", "--for", "3h", "--csv", csv, "--log", record}, scenario);
    EXPECT_EQ(r.exit_code, 0) << c.signal << r.err;
    EXPECT_NE(r.out.find(" Watch summary\n"), std::string::npos) << c.signal << r.out;
    EXPECT_NE(r.out.find(std::string(" Ended by            ") + c.cause + "\n"), std::string::npos) << r.out;
    const std::vector<std::string> rows = lines_of(read_file(csv));
    ASSERT_GE(rows.size(), 3u) << c.signal;
    const size_t written = rows.size() - 1;
    EXPECT_LT(written, 1081u) << "ended before its three hours";  // 0 to 3 h every 10 s
    for (const std::string& row : rows) EXPECT_EQ(commas(row), commas(rows[0])) << row;
    EXPECT_EQ(read_file(csv).back(), '\n');
    EXPECT_NE(r.out.find(" Log                 " + csv + ": " + std::to_string(written) + " rows written\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(" Chart               " + svg + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" Record              " + record + "\n"), std::string::npos) << r.out;
    const std::string chart = read_file(svg);
    EXPECT_EQ(chart.rfind("<?xml", 0), 0u) << c.signal;
    EXPECT_NE(chart.find("</svg>"), std::string::npos) << c.signal;
    EXPECT_NE(read_file(record).find(std::string(" Ended by            ") + c.cause), std::string::npos);
    EXPECT_EQ(other_files(folder, {"pack.scn", "cycle.csv", "cycle.svg", "record.txt"}), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace zl::test

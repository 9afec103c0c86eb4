// --watch on the simulator without a terminal: its options, the CSV log of a
// pack going through its profile (columns, units, rows, gaps, the header
// check when appending), the summary's charge against the profile's, the
// chart beside the log and from it, and that a watch writes nothing to the
// gauge but the sub-commands its family's report and --identify write.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/options.h"
#include "monitor/chart.h"
#include "tests/support/pattern.h"
#include "tests/support/run.h"

namespace zl::test {
namespace {

// The columns a watch log of a bq40z50 pack has, each named with its unit.
const std::vector<std::string> kBq40z50Columns = {
    "time_utc",           "elapsed_s",          "voltage_mV",           "current_mA",
    "average_current_mA", "temperature_degC",   "rsoc_pct",             "remaining_capacity_mAh",
    "full_charge_capacity_mAh", "cell_1_mV",    "cell_2_mV",            "cell_3_mV",
    "cell_4_mV",          "cell_spread_mV",     "cycle_count",          "battery_status_hex",
    "battery_status_flags", "gauging_status_hex", "gauging_status_flags", "seal_state",
    "error",              "pack"};

std::vector<std::string> split_csv(const std::string& line) {
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
        fields.back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        fields.back() += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string temp_path(const std::string& name) {
  const std::string dir = ::testing::TempDir();
  const std::string path = dir + (dir.empty() || dir.back() == '/' || dir.back() == '\\' ? "" : "/") + name;
  std::remove(path.c_str());
  return path;
}

int column(const std::string& name) {
  for (size_t i = 0; i < kBq40z50Columns.size(); ++i) {
    if (kBq40z50Columns[i] == name) return static_cast<int>(i);
  }
  return -1;
}

// A summary line's value in mAh ("Charge in ... 400,0 mAh").
double summary_mah(const std::string& out, const std::string& label) {
  const size_t at = out.find("\n " + label + " ");
  if (at == std::string::npos) return -1;
  const std::string line = out.substr(at + 1, out.find('\n', at + 1) - at - 1);
  std::vector<std::string> m;
  if (!full_match(line, " " + label + " +([0-9]+),([0-9]) mAh.*", &m)) return -1;
  return std::stod(m[0] + "." + m[1]);
}

Options parsed(std::vector<const char*> args, std::string* err = nullptr) {
  args.insert(args.begin(), "zellora");
  Options o;
  char message[256] = {};
  const bool ok = parse_options(static_cast<int>(args.size()), args.data(), o, message, sizeof message);
  if (err) *err = ok ? "" : message;
  return o;
}

TEST(WatchOptions, IntervalDurationAndCompanions) {
  struct Case {
    std::vector<const char*> args;
    Command command;
    unsigned watch_ms;
    uint64_t for_ms;
    const char* error;
  } cases[] = {
      {{"--watch"}, Command::Watch, 2000, 0, ""},
      {{"--watch=0.25"}, Command::Watch, 250, 0, ""},
      {{"--watch", "10", "--for", "3h"}, Command::Watch, 10000, 3 * 3600000ull, ""},
      {{"--watch", "--for=90s"}, Command::Watch, 2000, 90000, ""},
      {{"--for", "20m", "--watch", "1.5"}, Command::Watch, 1500, 20 * 60000ull, ""},
      {{"--watch", "--csv", "log.csv", "--chart", "x.svg"}, Command::Watch, 2000, 0, ""},
      {{"--chart", "x.svg", "--from", "log.csv"}, Command::Chart, 2000, 0, ""},
      {{"--watch=0.2"}, Command::Menu, 0, 0,
       "--watch: '0.2' is no interval in seconds of at least 0.25 (the gauge measures every 250 ms)"},
      {{"--watch", "0"}, Command::Menu, 0, 0,
       "--watch: '0' is no interval in seconds of at least 0.25 (the gauge measures every 250 ms)"},
      {{"--watch", "2x"}, Command::Menu, 0, 0,
       "--watch: '2x' is no interval in seconds of at least 0.25 (the gauge measures every 250 ms)"},
      {{"--watch", "--for", "soon"}, Command::Menu, 0, 0, "--for: 'soon' is no duration (as 90s, 20m or 3h)"},
      {{"--for", "3h"}, Command::Menu, 0, 0, "--for goes with --watch"},
      {{"--csv", "log.csv"}, Command::Menu, 0, 0, "--csv goes with --watch"},
      {{"--run", "3", "--chart", "x.svg"}, Command::Menu, 0, 0, "--chart goes with --watch, or with --from FILE.csv"},
      {{"--from", "log.csv"}, Command::Menu, 0, 0, "--from needs --chart FILE.svg to draw into"},
      {{"--watch", "--identify"}, Command::Menu, 0, 0, "--watch and --identify cannot be used together"},
      {{"--watch", "--from", "a.csv", "--chart", "b.svg"}, Command::Menu, 0, 0,
       "--watch and --from cannot be used together"},
      {{"--watch", "--json"}, Command::Watch, 2000, 0, ""},
      {{"--chart", "x.svg", "--from", "log.csv", "--json"}, Command::Menu, 0, 0,
       "--json goes with --run, --identify, --watch, --list or a service action"},
      {{"--watch", "--help"}, Command::Menu, 0, 0, "--watch and --help cannot be used together"},
      {{"--watch", "extra"}, Command::Menu, 0, 0, "unexpected argument 'extra'"},
  };
  for (const Case& c : cases) {
    std::string err;
    const Options o = parsed(c.args, &err);
    std::string shown;
    for (const char* a : c.args) shown += std::string(a) + " ";
    EXPECT_EQ(err, c.error) << shown;
    EXPECT_EQ(o.command, c.command) << shown;
    if (!*c.error) {
      EXPECT_EQ(o.watch_ms, c.watch_ms) << shown;
      EXPECT_EQ(o.for_ms, c.for_ms) << shown;
    }
  }
}

// A pack resting, then at a constant current: the log's columns, one row
// per interval with its time, and the current of each step.
TEST(WatchCsv, EachSampleIsARowWithItsUnits) {
  const std::string csv = temp_path("watch_rows.csv");
  const std::string scenario = write_scenario(
      "gauge bq40z50\n"
      "pack cells 4 capacity 3000 soc 80 resistance 50\n"
      "profile rest 2m\n"
      "profile discharge 1200mA to 9000mV\n");
  const RunResult r = run_command({"--watch", "10", "--for", "5m", "--csv", csv}, scenario, "");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::vector<std::string> lines = lines_of(read_file(csv));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(split_csv(lines[0]), kBq40z50Columns);
  // 0 s to 300 s every 10 s.
  ASSERT_EQ(lines.size(), 1u + 31u);
  int64_t first_second = -1;
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::vector<std::string> f = split_csv(lines[i]);
    ASSERT_EQ(f.size(), kBq40z50Columns.size()) << lines[i];
    const double elapsed = std::stod(f[column("elapsed_s")]);
    EXPECT_DOUBLE_EQ(elapsed, 10.0 * static_cast<double>(i - 1)) << lines[i];
    // ISO 8601 UTC, 10 s apart: the simulated clock's time.
    std::vector<std::string> m;
    const std::string& when = f[column("time_utc")];
    ASSERT_TRUE(full_match(when, R"(\d{4}-\d\d-\d\dT(\d\d):(\d\d):(\d\d)\.\d{3}Z)", &m)) << when;
    const int64_t second = std::stoi(m[0]) * 3600 + std::stoi(m[1]) * 60 + std::stoi(m[2]);
    if (first_second < 0) first_second = second;
    EXPECT_EQ((second - first_second + 86400) % 86400, static_cast<int64_t>(elapsed)) << when;
    const int current = std::stoi(f[column("current_mA")]);
    EXPECT_EQ(current, elapsed < 120 ? 0 : -1200) << lines[i];
    EXPECT_EQ(f[column("error")], "");
    EXPECT_EQ(f[column("pack")], "LGC PK4S1P-35, serial 1F3C");
    EXPECT_EQ(f[column("seal_state")], "full access");
    // The cells add up to the pack's voltage (but when the load comes on
    // between the two reads); the spread is theirs.
    int sum = 0, lo = 1 << 30, hi = 0;
    for (const char* cell : {"cell_1_mV", "cell_2_mV", "cell_3_mV", "cell_4_mV"}) {
      const int mv = std::stoi(f[column(cell)]);
      sum += mv;
      lo = std::min(lo, mv);
      hi = std::max(hi, mv);
    }
    if (elapsed != 120) {
      EXPECT_NEAR(sum, std::stoi(f[column("voltage_mV")]), 4) << lines[i];
    }
    EXPECT_EQ(std::stoi(f[column("cell_spread_mV")]), hi - lo);
  }
  // The chart beside the log.
  const std::string svg = read_file(csv.substr(0, csv.size() - 4) + ".svg");
  EXPECT_NE(svg.find("<svg"), std::string::npos);
  EXPECT_NE(svg.find("LGC PK4S1P-35, serial 1F3C"), std::string::npos);
}

// The summary's charge in and out is the profile's current times the time
// it flowed, worked out from the profile lines: to within one interval's
// worth at the change of step.
TEST(WatchSummary, ChargeInAndOutFollowTheProfile) {
  struct Case {
    const char* step;
    double current_ma;  // + in, - out
  } cases[] = {{"profile discharge 1200mA to 9000mV\n", -1200}, {"profile charge 900mA to 20000mV\n", 900}};
  constexpr double kRestS = 180, kForS = 23 * 60, kIntervalS = 10;
  for (const Case& c : cases) {
    const std::string scenario = write_scenario(std::string("gauge bq40z50\npack cells 4 capacity 3000 soc 50\n") +
                                                "profile rest 3m\n" + c.step);
    const RunResult r = run_command({"--watch", "10", "--for", "23m"}, scenario, "");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const double expected = std::fabs(c.current_ma) * (kForS - kRestS) / 3600;
    const double slack = std::fabs(c.current_ma) * kIntervalS / 3600;
    const double in = summary_mah(r.out, "Charge in"), out = summary_mah(r.out, "Charge out");
    EXPECT_NEAR(c.current_ma > 0 ? in : out, expected, slack) << c.step << r.out;
    EXPECT_EQ(c.current_ma > 0 ? out : in, 0.0) << c.step;
    EXPECT_NE(r.out.find(" Samples             139\n"), std::string::npos) << r.out;  // 0 to 23 min, every 10 s
    EXPECT_NE(r.out.find(" Duration            0:23:00 "), std::string::npos) << r.out;
  }
}

// A value whose read fails is an empty cell, never a leftover, and the
// error column names it with its status; the other values of the sample
// stand.
TEST(WatchCsv, FailedReadsAreEmptyCellsNamedInTheError) {
  const std::string csv = temp_path("watch_failed.csv");
  const std::string scenario = write_scenario("gauge bq40z50\nnack 0x0A\nnack 0x3E\n");
  const RunResult r = run_command({"--watch", "--for", "4s", "--csv", csv}, scenario, "");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::vector<std::string> lines = lines_of(read_file(csv));
  // The reads that are not answered wait out the bridge's time-out: fewer
  // samples than intervals.
  ASSERT_GE(lines.size(), 3u);
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::vector<std::string> f = split_csv(lines[i]);
    ASSERT_EQ(f.size(), kBq40z50Columns.size());
    EXPECT_EQ(f[column("current_mA")], "");
    // Cell 2 does not answer: no source gives all four, none is shown.
    for (const char* cell : {"cell_1_mV", "cell_2_mV", "cell_3_mV", "cell_4_mV", "cell_spread_mV"})
      EXPECT_EQ(f[column(cell)], "") << cell;
    // Each failed read named with its own call and status.
    EXPECT_TRUE(full_match(f[column("error")], R"(current \(\w+ status 0x[0-9A-F]{2}\), cells \(\w+ status 0x[0-9A-F]{2}\))"))
        << f[column("error")];
    // What the model answers stands: its Voltage and AverageCurrent.
    EXPECT_EQ(f[column("voltage_mV")], "16480");
    EXPECT_EQ(f[column("average_current_mA")], "-395");
  }
}

// A pack whose name reads as a spreadsheet formula is logged as text.
TEST(WatchCsv, APackNamedLikeAFormulaIsText) {
  const std::string csv = temp_path("watch_formula.csv");
  const std::string scenario = write_scenario("gauge bq40z50\nblock 0x20 \"=1+1\"\n");
  ASSERT_EQ(run_command({"--watch", "--for", "2s", "--csv", csv}, scenario, "").exit_code, 0);
  const std::vector<std::string> lines = lines_of(read_file(csv));
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(split_csv(lines[1])[column("pack")], "'=1+1 PK4S1P-35, serial 1F3C");
}

// A log is appended to only when its header is the same; another header is
// refused with exit code 2 and the file left as it was.
TEST(WatchCsv, AppendsOnlyUnderTheSameHeader) {
  const std::string csv = temp_path("watch_append.csv");
  const RunResult first = run_command({"--watch", "--for", "10s", "--csv", csv}, "bq40z50-cycle", "");
  ASSERT_EQ(first.exit_code, 0) << first.err;
  const RunResult second = run_command({"--watch", "--for", "10s", "--csv", csv}, "bq40z50-cycle", "");
  ASSERT_EQ(second.exit_code, 0) << second.err;
  std::vector<std::string> lines = lines_of(read_file(csv));
  ASSERT_EQ(lines.size(), 1u + 6u + 6u);  // one header; 0, 2, ..., 10 s twice
  for (size_t i = 1; i < lines.size(); ++i) EXPECT_NE(lines[i], lines[0]);

  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"another family", "time_utc,elapsed_s,voltage_mV\n1,2,3\n"},
      {"a header without its last column", lines[0].substr(0, lines[0].rfind(',')) + "\n"},
      {"no log at all", "just some notes\n"},
  };
  for (const Case& c : cases) {
    const std::string other = temp_path("watch_other.csv");
    FILE* f = std::fopen(other.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs(c.text.c_str(), f);
    std::fclose(f);
    const RunResult r = run_command({"--watch", "--for", "10s", "--csv", other}, "bq40z50-cycle", "");
    EXPECT_EQ(r.exit_code, 2) << c.name;
    EXPECT_EQ(r.err, "zellora: --csv: " + other +
                         " begins with another header (another family, capacity unit or program); give a new file name\n")
        << c.name;
    EXPECT_EQ(read_file(other), c.text) << c.name;
  }
}

// The bridge vanishes mid-watch and comes back: one gap row with its time
// and the error alone, rows again after it, and the summary counts the gap.
TEST(WatchGap, UnplugAndReturnLeaveOneGapRow) {
  const std::string csv = temp_path("watch_gap.csv");
  const std::string scenario = write_scenario("gauge bq40z50-cycle\nunplug-after 800\nreplug-after 2m\n");
  const RunResult r = run_command({"--watch", "10", "--for", "10m", "--csv", csv}, scenario, "");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::vector<std::string> lines = lines_of(read_file(csv));
  std::vector<size_t> gaps;
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::vector<std::string> f = split_csv(lines[i]);
    ASSERT_EQ(f.size(), kBq40z50Columns.size());
    bool empty = true;
    for (int c = column("voltage_mV"); c < column("error"); ++c) empty = empty && f[c].empty();
    if (empty) {
      gaps.push_back(i);
      EXPECT_EQ(f[column("error")].rfind("bridge lost during the reads of ", 0), 0u) << lines[i];
      EXPECT_NE(f[column("time_utc")], "");
    }
  }
  ASSERT_EQ(gaps.size(), 1u);
  ASSERT_LT(gaps[0] + 1, lines.size());  // rows again after the gap
  const double lost_at = std::stod(split_csv(lines[gaps[0]])[column("elapsed_s")]);
  const double back_at = std::stod(split_csv(lines[gaps[0] + 1])[column("elapsed_s")]);
  // Back at the first search after two minutes.
  EXPECT_GE(back_at - lost_at, 120);
  EXPECT_LE(back_at - lost_at, 130);
  EXPECT_NE(r.out.find(" 1 gap: 0:02:"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Bridge back, gone since"), std::string::npos) << r.out;
}

// A bridge that never comes back: the watch ends at its time with exit
// code 3, saying the bridge was lost.
TEST(WatchGap, ABridgeStillGoneAtTheEndIsTold) {
  const std::string scenario = write_scenario("gauge bq40z50\nunplug-after 200\n");
  const RunResult r = run_command({"--watch", "10", "--for", "2m"}, scenario, "");
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_NE(r.out.find("the bridge still gone at the end"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("--watch: the bridge was lost during the run"), std::string::npos) << r.err;
}

// A watch started before the bridge or the pack is there looks for them
// every interval, says so once on its line output, and ends at its time
// with exit code 3 when none came, or watches what came for the rest of
// its time. The simulator's clock runs the minutes at once.
TEST(WatchWaits, ForTheBridgeAndThePackWithinItsTime) {
  struct Case {
    const char* name;
    const char* scenario;
    int exit_code;
    std::vector<std::string> said;  // on standard output, in this order
    const char* err;                // on standard error ("": nothing)
  } cases[] = {
      {"no bridge", "gauge bq40z50\nbridge absent\n", 3,
       {"No bridge found: looking for the bridge every 10 s"}, "--watch: no CP2112 bridge could be opened"},
      {"a pack that never answers", "gauge bq40z50\nabsent-for 100000\n", 3,
       {"No pack answers: looking for the pack every 10 s"}, "--watch: no gauge answers at SMBus address 0x16"},
      {"a bridge gone at once, back after a minute", "gauge bq40z50\nunplug-after 0\nreplug-after 1m\n", 0,
       {"No pack answers: looking for the pack every 10 s", "No bridge found: looking for the bridge every 10 s",
        " voltage=", " Watch summary"},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = run_command({"--watch", "10", "--for", "3m"}, write_scenario(c.scenario), "");
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
    size_t at = 0;
    for (const std::string& text : c.said) {
      const size_t found = r.out.find(text, at);
      ASSERT_NE(found, std::string::npos) << text << "\n" << r.out;
      at = found + text.size();
    }
    // Each state is said once, not at every look.
    EXPECT_EQ(r.out.find(c.said[0], r.out.find(c.said[0]) + 1), std::string::npos) << r.out;
    if (*c.err) {
      EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
      EXPECT_EQ(r.out.find("Watch summary"), std::string::npos) << "no pack was ever watched";
    } else {
      EXPECT_EQ(r.err, "");
    }
  }
}

// The wait counts in the watch's time: a pack that answers after a minute
// of a 3-minute watch is watched for the two minutes left.
TEST(WatchWaits, TheWaitCountsInTheWatchsTime) {
  const std::string scenario = write_scenario("gauge bq40z50\nunplug-after 0\nreplug-after 1m\n");
  const RunResult r = run_command({"--watch", "10", "--for", "3m"}, scenario, "");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  size_t samples = 0;
  for (size_t at = r.out.find(" voltage="); at != std::string::npos; at = r.out.find(" voltage=", at + 1)) ++samples;
  // Found at the look after the replug (1:00 or 1:10); then one sample
  // every 10 s for the rest of 3 minutes, the first at once.
  EXPECT_GE(samples, 11u) << r.out;
  EXPECT_LE(samples, 13u) << r.out;
}

// --watch --json: standard output is the one document of the watch at its
// end, nothing of the line output; its figures are the summary's, worked
// out from the profile: a 23-minute watch every 10 s, 3 minutes at rest
// then 1200 mA out.
TEST(WatchJson, TheSummaryIsOneDocumentAtTheEnd) {
  const std::string csv = temp_path("watch_json.csv");
  const std::string scenario = write_scenario(
      "gauge bq40z50\npack cells 4 capacity 3000 soc 50\nprofile rest 3m\nprofile discharge 1200mA to 9000mV\n");
  const RunResult r = run_command({"--watch", "10", "--for", "23m", "--csv", csv, "--json"}, scenario, "");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  ASSERT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << "one line: " << r.out;
  const nlohmann::json doc = nlohmann::json::parse(r.out);
  EXPECT_EQ(doc["item"], "watch");
  EXPECT_EQ(doc["family"], "bq40z50");
  EXPECT_EQ(doc["bridge_serial"], "SIM0001");
  EXPECT_EQ(doc["pack"].get<std::string>().find("serial "), doc["pack"].get<std::string>().size() - 11) << doc["pack"];
  const nlohmann::json& w = doc["watch"];
  EXPECT_EQ(w["samples"], 139);  // 0 to 23 min, every 10 s
  EXPECT_EQ(w["duration_s"], 1380.0);
  EXPECT_EQ(w["interval_s"], 10.0);
  EXPECT_EQ(w["gaps"], 0);
  EXPECT_TRUE(w["incomplete"].is_null());
  EXPECT_EQ(w["end"], "done");
  EXPECT_TRUE(w["ended_by"].is_null());
  EXPECT_EQ(w["capacity_unit"], "mAh");
  EXPECT_EQ(w["rsoc_first_pct"], 50.0);
  EXPECT_EQ(w["charge_in_mAh"], 0.0);
  EXPECT_NEAR(w["charge_out_mAh"].get<double>(), 1200.0 * (1380 - 180) / 3600, 1200.0 * 10 / 3600);
  ASSERT_EQ(doc["files"].size(), 2u) << doc["files"];
  EXPECT_EQ(doc["files"][0]["role"], "csv");
  EXPECT_EQ(doc["files"][0]["path"], csv);
  EXPECT_EQ(doc["files"][0]["rows"], 139);
  EXPECT_EQ(lines_of(read_file(csv)).size(), 140u) << "the header and every row";
  EXPECT_EQ(doc["files"][1]["role"], "chart");
  EXPECT_TRUE(doc["files"][1]["error"].is_null());
  EXPECT_TRUE(doc["flag_changes"].is_array());
  std::remove(csv.c_str());
  std::remove(doc["files"][1]["path"].get<std::string>().c_str());
}

// The document tells a watch with a gap, and one that ended with the
// bridge gone (exit code 3, the document still written); a watch that
// never found its pack writes none.
TEST(WatchJson, GapsAndTheBridgeGoneAreInTheDocument) {
  struct Case {
    const char* scenario;
    int exit_code;
    const char* end;  // nullptr: no document
    bool gone;
  } cases[] = {{"gauge bq40z50-cycle\nunplug-after 800\nreplug-after 2m\n", 0, "done", false},
               {"gauge bq40z50\nunplug-after 200\n", 3, "bridge_gone", true},
               {"gauge bq40z50\nbridge absent\n", 3, nullptr, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    const RunResult r = run_command({"--watch", "10", "--for", "10m", "--json"}, write_scenario(c.scenario), "");
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    if (!c.end) {
      EXPECT_EQ(r.out, "");
      continue;
    }
    const nlohmann::json doc = nlohmann::json::parse(r.out);
    const nlohmann::json& w = doc["watch"];
    EXPECT_EQ(w["end"], c.end);
    EXPECT_EQ(w["gaps"], 1);
    EXPECT_GT(w["gap_s"].get<double>(), 0.0);
    EXPECT_EQ(w["bridge_gone_at_end"], c.gone);
    EXPECT_EQ(w["incomplete"].get<std::string>().rfind("bridge lost during the reads of ", 0), 0u) << w["incomplete"];
  }
}

// --list --json: the bridges as one document, each with what opening it
// told; the exit code as --list's.
TEST(ListJson, TheBridgesAsOneDocument) {
  struct Case {
    const char* scenario;
    int exit_code;
    std::vector<bool> cp2112;  // each bridge listed, in order
  } cases[] = {{"gauge bq40z50\n", 0, {true}},
               {"gauge bq40z50\nbridge parts 0x0D 0x0C\n", 0, {false, true}},
               {"gauge bq40z50\nbridge absent\n", 3, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    const std::string scenario = write_scenario(c.scenario);
    const RunResult r = run_command({"--list", "--json"}, scenario, "");
    const RunResult lines = run_command({"--list"}, scenario, "");
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(lines.exit_code, c.exit_code);
    ASSERT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    const nlohmann::json doc = nlohmann::json::parse(r.out);
    EXPECT_EQ(doc["item"], "list");
    EXPECT_EQ(doc["hid_listed"], true);
    ASSERT_EQ(doc["bridges"].size(), c.cp2112.size()) << doc;
    for (size_t i = 0; i < c.cp2112.size(); ++i) {
      const nlohmann::json& b = doc["bridges"][i];
      EXPECT_EQ(b["cp2112"], c.cp2112[i]) << b;
      EXPECT_EQ(b["opens"], true) << b;
      // The same bridge, said the same way, as the line of --list.
      const std::string line = b["path"].get<std::string>() + "  serial " + b["serial"].get<std::string>() + "  release 0x0100  " + b["state"].get<std::string>() + "\n";
      EXPECT_NE(lines.out.find(line), std::string::npos) << line << lines.out;
    }
  }
}

// Writes in a trace: their bytes ("44 02 56 00").
std::set<std::string> writes_of(const std::string& trace) {
  std::set<std::string> writes;
  for (const std::string& line : trace_events(trace, "HidSmbus_WriteRequest")) {
    const size_t at = line.find("data=");
    writes.insert(line.substr(at + 5, line.find(" ->") - at - 5));
  }
  return writes;
}

TEST(WatchReads, WritesOnlyWhatTheReportAndIdentifyWrite) {
  for (const char* model : {"bq40z50-cycle", "bq30z55", "bq20z", "bq9000"}) {
    const RunResult watch = run_command({"--watch", "--for", "1m"}, model, "");
    ASSERT_EQ(watch.exit_code, 0) << model << watch.err;
    const char* key = std::string(model) == "bq40z50-cycle" ? "3"
                      : std::string(model) == "bq30z55"    ? "2"
                      : std::string(model) == "bq20z"      ? "1"
                                                           : "4";
    std::set<std::string> allowed = writes_of(run_command({"--run", key}, model, "").trace);
    const std::set<std::string> identify = writes_of(run_command({"--identify"}, model, "").trace);
    allowed.insert(identify.begin(), identify.end());
    const std::set<std::string> writes = writes_of(watch.trace);
    for (const std::string& w : writes) EXPECT_TRUE(allowed.count(w)) << model << ": " << w;
    EXPECT_FALSE(trace_events(watch.trace, "HidSmbus_AddressReadRequest").empty()) << model;
  }
}

// Every number of the watch's records (its line, the CSV) against the JSON
// of the same pack: the same value in the same unit, for every family, with
// capacities in mAh and in capacity mode (BatteryMode CapM: the gauge counts
// in 10 mWh, the JSON gives mWh). AverageCurrent, which the JSON does not
// give, is left out.
TEST(WatchUnits, EveryRecordFieldAgreesWithTheJson) {
  struct Field {
    const char* key;  // the watch's
    const char* section;
    const char* json;
  };
  constexpr Field kFields[] = {
      {"voltage", "standard", "voltage"},
      {"current", "standard", "current"},
      {"temperature", "standard", "temperature"},
      {"rsoc", "standard", "relative_state_of_charge"},
      {"remaining_capacity", "standard", "remaining_capacity"},
      {"full_charge_capacity", "standard", "full_charge_capacity"},
      {"cell_1", "cells", "cell_1"},
      {"cell_2", "cells", "cell_2"},
      {"cell_3", "cells", "cell_3"},
      {"cell_4", "cells", "cell_4"},
      {"cycle_count", "standard", "cycle_count"},
  };
  // The JSON's unit as the line and the CSV header name it.
  const std::map<std::string, std::pair<std::string, std::string>> kUnits = {
      {"mV", {"mV", "mV"}},     {"mA", {"mA", "mA"}},       {"mAh", {"mAh", "mAh"}},
      {"mWh", {"mWh", "mWh"}},  {"°C", {"degC", "degC"}},   {"%", {"%", "pct"}},
      {"", {"", ""}},
  };
  struct Family {
    const char* model;
    const char* item;
  } families[] = {{"bq20z", "1"}, {"bq30z55", "2"}, {"bq40z50", "3"}, {"bq9000", "4"}};
  for (const Family& family : families) {
    for (const bool capacity_mode : {false, true}) {
      const std::string pack = std::string("gauge ") + family.model + "\n" + (capacity_mode ? "word 0x03 0x8000\n" : "");
      const std::string name = std::string(family.model) + (capacity_mode ? " in capacity mode" : " in mAh");
      const std::string scenario = write_scenario(pack);
      const RunResult json = run_command({"--run", family.item, "--json"}, scenario, "");
      ASSERT_EQ(json.exit_code, 0) << name << json.err;
      const nlohmann::json doc = nlohmann::json::parse(json.out);
      const std::string csv = temp_path("watch_units.csv");
      const RunResult watch = run_command({"--watch", "--for", "1s", "--csv", csv}, scenario, "");
      ASSERT_EQ(watch.exit_code, 0) << name << watch.err;
      const std::vector<std::string> rows = lines_of(read_file(csv));
      ASSERT_EQ(rows.size(), 2u) << name;
      const std::vector<std::string> header = split_csv(rows[0]), row = split_csv(rows[1]);
      const std::string line = lines_of(watch.out).at(0);
      for (const Field& f : kFields) {
        const nlohmann::json& expected = doc["sections"][f.section][f.json];
        ASSERT_TRUE(expected.is_object()) << name << ": " << f.json;
        const std::string unit = expected.value("unit", "");
        ASSERT_TRUE(kUnits.count(unit)) << name << ": " << f.json << " in " << unit;
        const double value = expected["value"].get<double>();
        const double slack = unit == "°C" ? 0.05 + 1e-9 : 0;  // shown to a tenth
        // The line: key=VALUEUNIT (the page's decimal comma).
        std::vector<std::string> m;
        const std::string number = R"((-?[0-9]+(?:[.,][0-9]+)?))";
        ASSERT_TRUE(full_match(line, ".* " + std::string(f.key) + "=" + number + "([^ 0-9]*) .*", &m))
            << name << ": " << f.key << " in " << line;
        std::replace(m[0].begin(), m[0].end(), ',', '.');
        EXPECT_NEAR(std::stod(m[0]), value, slack) << name << ": " << f.key << " in " << line;
        EXPECT_EQ(m[1], kUnits.at(unit).first) << name << ": " << f.key;
        // The CSV: the column named with its unit.
        const std::string& csv_unit = kUnits.at(unit).second;
        const std::string column_name = std::string(f.key) + (csv_unit.empty() ? "" : "_" + csv_unit);
        const auto at = std::find(header.begin(), header.end(), column_name);
        ASSERT_NE(at, header.end()) << name << ": no column " << column_name << " in " << rows[0];
        EXPECT_NEAR(std::stod(row.at(static_cast<size_t>(at - header.begin()))), value, slack)
            << name << ": " << column_name;
      }
    }
  }
}

// The status bits the family's report names, named by the watch too, on
// the line and in the CSV; a register the family does not have is "n/a" in
// the CSV, one whose read failed an empty cell named in the error column.
TEST(WatchStatus, TheFamilyRegisterIsNamedAndNotApplicableIsNotFailed) {
  struct Case {
    const char* pack;
    const char* line_part;  // on the line
    const char* hex_column;
    const char* hex;
    const char* flags;
    const char* seal;
    const char* error_start;
  } cases[] = {
      // bq20zXX OperationStatus 0x8443: PRES (0x8000), LDMD (0x0400),
      // DSG (0x0040), VOK (0x0002), QEN (0x0001).
      {"gauge bq20z\n", " OperationStatus=8443[PRES LDMD DSG VOK QEN] ", "operation_status_hex", "8443",
       "PRES LDMD DSG VOK QEN", "full access (unconfirmed)", ""},
      {"gauge bq20z\nsub 0x00 0x0054 nack\n", " OperationStatus=not read[] ", "operation_status_hex", "", "", "",
       "operation_status ("},
      {"gauge bq9000\n", "", "status_register_hex", "n/a", "n/a", "n/a", ""},
  };
  for (const Case& c : cases) {
    const std::string csv = temp_path("watch_status.csv");
    const RunResult r = run_command({"--watch", "--for", "1s", "--csv", csv}, write_scenario(c.pack), "");
    ASSERT_EQ(r.exit_code, 0) << c.pack << r.err;
    if (*c.line_part) {
      EXPECT_NE(r.out.find(c.line_part), std::string::npos) << c.pack << r.out;
    }
    const std::vector<std::string> rows = lines_of(read_file(csv));
    ASSERT_EQ(rows.size(), 2u);
    const std::vector<std::string> header = split_csv(rows[0]), row = split_csv(rows[1]);
    auto cell = [&](const std::string& name) {
      const auto at = std::find(header.begin(), header.end(), name);
      return at == header.end() ? std::string("<no column " + name + ">") : row.at(static_cast<size_t>(at - header.begin()));
    };
    const std::string flags_column = std::string(c.hex_column).substr(0, std::strlen(c.hex_column) - 3) + "flags";
    EXPECT_EQ(cell(c.hex_column), c.hex) << c.pack;
    EXPECT_EQ(cell(flags_column), c.flags) << c.pack;
    EXPECT_EQ(cell("seal_state"), c.seal) << c.pack;
    EXPECT_EQ(cell("error").rfind(c.error_start, 0), 0u) << c.pack << cell("error");
    if (!*c.error_start) {
      EXPECT_EQ(cell("error"), "") << c.pack;
    }
  }
}

// --chart --from draws a log written before: its pack in the title, and its
// flag changes marked.
TEST(WatchChart, FromAnEarlierLog) {
  const std::string csv = temp_path("watch_from.csv");
  const std::string svg = temp_path("watch_from.svg");
  ASSERT_EQ(run_command({"--watch", "60", "--for", "3h", "--csv", csv}, "bq40z50-cycle", "").exit_code, 0);
  std::remove((csv.substr(0, csv.size() - 4) + ".svg").c_str());
  const RunResult r = run_command({"--chart", svg, "--from", csv}, "", "");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string text = read_file(svg);
  EXPECT_EQ(text.rfind("<?xml", 0), 0u);
  EXPECT_NE(text.find("Zellora watch: LGC PK4S1P-35, serial 1F3C"), std::string::npos);
  // The cycle's learning shows: REST and the Qmax toggle are marked.
  EXPECT_NE(text.find("GaugingStatus +REST"), std::string::npos);
  EXPECT_NE(text.find("GaugingStatus +QMAX"), std::string::npos);
  for (const char* title : {"Voltage (V)", "Current (A)", "Temperature (C)", "RSOC (%)"})
    EXPECT_NE(text.find(title), std::string::npos) << title;

  const RunResult missing = run_command({"--chart", svg, "--from", csv + ".none"}, "", "");
  EXPECT_EQ(missing.exit_code, 2);
  EXPECT_EQ(missing.err.rfind("zellora: --from: cannot open ", 0), 0u) << missing.err;
}

// The chart's store of a watch of any length: a column per sample while
// they last, then never more columns than it keeps nor a new allocation,
// and a one-sample spike, a dip and the last value still in it.
ChartPoint chart_sample_at(int64_t t_ms, double volts, double amps) {
  ChartPoint p{};
  p.unix_ms = t_ms;
  p.ok[kChartVoltage] = p.ok[kChartCurrent] = true;
  p.value[kChartVoltage] = volts;
  p.value[kChartCurrent] = amps;
  return p;
}

int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(WatchChart, StoreStaysWithinItsColumnsWhateverTheLength) {
  static ChartSeries series;
  const struct {
    uint64_t samples;  // one a second
    bool one_per_sample;
  } kCases[] = {{10, true}, {kChartColumnsKept, true}, {kChartColumnsKept + 1, false}, {3 * 3600, false},
                {7 * 86400ull, false}};
  for (const auto& c : kCases) {
    chart_begin(series);
    const size_t capacity = series.columns.capacity();
    ASSERT_GE(capacity, kChartColumnsKept);
    const uint64_t spike = c.samples / 2, dip = c.samples / 3;
    size_t most = 0;
    for (uint64_t i = 0; i < c.samples; ++i) {
      const double volts = i == spike ? 20.0 : 14.0 + 0.001 * static_cast<double>(i % 1000);
      const double amps = i == dip ? -5.0 : 1.0;
      chart_add(series, chart_sample_at(1'000'000'000'000 + static_cast<int64_t>(i) * 1000, volts, amps));
      most = std::max(most, series.columns.size());
    }
    EXPECT_LE(most, kChartColumnsKept) << c.samples;
    EXPECT_EQ(series.columns.capacity(), capacity) << c.samples;  // never grown
    EXPECT_EQ(series.points, c.samples);
    if (c.one_per_sample) {
      EXPECT_EQ(series.columns.size(), c.samples);
      EXPECT_EQ(series.width_ms, 0);
    } else {
      // At least a column for each pixel of the plot.
      EXPECT_GE(series.columns.size(), static_cast<size_t>(kChartPlotColumns)) << c.samples;
      EXPECT_GT(series.width_ms, 0);
    }
    double high = 0, low = 0;
    for (const ChartColumn& col : series.columns) {
      high = std::max(high, col.trace[kChartVoltage].max);
      low = std::min(low, col.trace[kChartCurrent].min);
    }
    EXPECT_EQ(high, 20.0) << c.samples;
    EXPECT_EQ(low, -5.0) << c.samples;
    EXPECT_EQ(series.columns.back().trace[kChartVoltage].last, 14.0 + 0.001 * static_cast<double>((c.samples - 1) % 1000));
    EXPECT_EQ(series.last_ms - series.first_ms, static_cast<int64_t>(c.samples - 1) * 1000);
  }
}

// A gap breaks the line whether it falls between samples kept one by one or
// inside a merged column: two voltage lines, and one current line for a
// quantity never missing.
TEST(WatchChart, AGapStaysABreakInMergedColumns) {
  static ChartSeries series;
  for (uint64_t samples : {100ull, 100000ull}) {
    chart_begin(series);
    for (uint64_t i = 0; i < samples; ++i) {
      ChartPoint p = chart_sample_at(static_cast<int64_t>(i) * 1000, 15.0, 1.0);
      if (i == samples / 2) p.ok[kChartVoltage] = false;  // a failed read of voltage alone
      chart_add(series, p);
    }
    const std::string svg = chart_svg(series);
    EXPECT_EQ(count_of(svg, "<polyline fill=\"none\" stroke=\"#1f5fbf\""), 2) << samples;
    EXPECT_EQ(count_of(svg, "<polyline fill=\"none\" stroke=\"#c8283c\""), 1) << samples;
  }
}

// Flag changes: names set first, then cleared, each in name order; beyond
// the kept ones only counted, and the chart says how many it drew.
TEST(WatchChart, FlagChangesInOrderAndBounded) {
  static ChartSeries series;
  chart_begin(series);
  chart_flags(series, 0, "BatteryStatus", 1000, "INIT DSG");
  EXPECT_TRUE(series.marks.empty());
  chart_flags(series, 0, "BatteryStatus", 2000, "TCA INIT FC");
  chart_flags(series, 1, "GaugingStatus", 2000, "REST");  // its first: nothing changed
  ASSERT_EQ(series.marks.size(), 3u);
  EXPECT_STREQ(series.marks[0].text, "BatteryStatus +FC");
  EXPECT_STREQ(series.marks[1].text, "BatteryStatus +TCA");
  EXPECT_STREQ(series.marks[2].text, "BatteryStatus -DSG");
  EXPECT_EQ(series.marks[2].unix_ms, 2000);

  chart_begin(series);
  constexpr int kCalls = 5000;  // each after the first changes one flag
  for (int i = 0; i < kCalls; ++i) chart_flags(series, 0, "BatteryStatus", i * 1000, i % 2 ? "FC" : "");
  EXPECT_EQ(series.marks.size(), kChartMarksKept);
  EXPECT_EQ(series.marks_lost, kCalls - 1 - kChartMarksKept);
  chart_add(series, chart_sample_at(0, 15.0, 1.0));
  EXPECT_NE(chart_svg(series).find("4999 flag changes (dashed, the first 1024 drawn)"), std::string::npos);
}

// A week watched by the program itself: every sample counted, the chart
// under 1 MB. One sample every 10 s here (a line each on the output, which
// the test reads whole); the store's own test above takes a week at one
// sample a second. No bus trace: a week of it would be gigabytes.
TEST(WatchChart, AWeekLongWatchHasAChartUnderOneMegabyte) {
  const std::string svg = temp_path("watch_week.svg");
  const RunResult r =
      run_command({"--watch", "10", "--for", "168h", "--chart", svg}, "bq40z50-cycle", "", false, {{"ZELLORA_TRACE", ""}});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string text = read_file(svg);
  EXPECT_GT(text.size(), 10000u);
  EXPECT_LT(text.size(), 1000000u);
  // 0 s to 604800 s inclusive, every 10 s.
  EXPECT_NE(text.find(" 60481 samples, "), std::string::npos) << text.substr(0, 600);
  EXPECT_NE(text.find("GaugingStatus +REST"), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 7), "</svg>\n");
}

}  // namespace
}  // namespace zl::test
